#include "dataserver/term_service.h"

#include <cstring>

#include "dataserver/kline_store.h"
#include "dataserver/result_store.h"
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

}  // namespace

void TermService::deal_qry2(vqpipe::Request& request, ReplyBuffer& reply) {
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
