#include "dataserver/term_service.h"

#include <cstring>

#include "dataserver/kline_store.h"
#include "dataserver/result_store.h"
#include "dataserver/term_envelope.h"
#include "dataserver/term_request.h"
#include "loghelper/LogHelp.h"
#include "wire/BaseStreamO.h"
#include "wire/BaseStreamO_backresult.h"
#include "wire/BaseStreamO_pprotocol.h"

namespace vqterm {

const char* const S_PipePrototol = "pp";
const char* const F_QRYKLINE = "qrykline";
const char* const F_INSERTKLINE = "insertkline";
const char* const F_QRYHISBACK = "qryback";
const char* const F_INSERTHISBACK = "insertback";
const char* const F_DELHISBACK = "delback";

namespace {

constexpr int kQueryBars = 1;
constexpr int kInsertBars = 2;
constexpr int kQueryResults = 5;
constexpr int kDeleteResults = 6;
constexpr int kInsertResults = 7;

// The answer to a request refused for its memory: the reply structure of
// its function reporting the failure (a K-line reply with error 1 and
// nothing to fetch, a result reply with code 1 and the reason as its text),
// under the request's id and names. Left empty for a function outside the
// table, which gets the zero-byte reply as any such request does.
void AnswerRefusal(const RequestRefused& refused, ReplyBuffer& reply) {
  envelope::Packet header;
  header.setRequestId(refused.request_id);
  header.setServantName(refused.servant);
  header.setFuncName(refused.func);
  if (refused.func == F_QRYKLINE || refused.func == F_INSERTKLINE) {
    PProtocol::QueryRsp rsp;
    rsp.error = 1;
    rsp.need_fetch = false;
    AppendReply(header, rsp, reply);
  } else if (refused.func == F_QRYHISBACK || refused.func == F_INSERTHISBACK ||
             refused.func == F_DELHISBACK) {
    PProtocol::QueryRspBackResult rsp;
    rsp.code = 1;
    rsp.text = refused.what();
    AppendReply(header, rsp, reply);
  }
}

}  // namespace

void TermService::deal_qry2(vqpipe::Request& request, ReplyBuffer& reply) {
  try {
    Serve(request, reply);
  } catch (const RequestRefused& refused) {
    log_printf("%s; answered as a failure\n", refused.what());
    AnswerRefusal(refused, reply);
  }
}

void TermService::Serve(vqpipe::Request& request, ReplyBuffer& reply) {
  // The request is read in place from the received frame, which goes as
  // soon as the request structure is read: a large insert is then held in
  // memory once, decoded, while it is stored.
  RequestReader reader(request);
  const envelope::Packet& packet = reader.packet();
  log_printf("deal_qry2 decode data:%lld\n", static_cast<long long>(reader.used()));
  const std::string& func = packet.getFuncName();
  if (func == F_QRYKLINE || func == F_INSERTKLINE) {
    PProtocol::QueryReq req;
    reader.Read(req);
    log_printf("\n----------------%s\n", req.symbol.c_str());
    if (req.req_type == kQueryBars) qry_bar(store_, cache_, req, packet, reply);
    if (req.req_type == kInsertBars) insert_bar(store_, cache_, req, packet, reply);
    return;
  }
  if (func == F_QRYHISBACK || func == F_INSERTHISBACK || func == F_DELHISBACK) {
    PProtocol::QueryReqBackResult req;
    reader.Read(req);
    if (func != F_DELHISBACK) log_printf("\n----------------%s\n", req.owner.c_str());
    if (func == F_QRYHISBACK && req.req_type == kQueryResults) qry_hisback(store_, req, packet, reply);
    if (func == F_INSERTHISBACK && req.req_type == kInsertResults) insert_hisback(store_, req, packet, reply);
    if (func == F_DELHISBACK && req.req_type == kDeleteResults) del_hisback(store_, req, packet, reply);
  }
}

}  // namespace vqterm
