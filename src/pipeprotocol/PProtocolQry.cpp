#include "pipeprotocol/PProtocolQry.h"

#include <nng/compat/nanomsg/nn.h>
#include <nng/compat/nanomsg/reqrep.h>
#include <nng/nng.h>
#include <nng/protocol/reqrep0/req.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>

#include "cutil/log_sink.h"
#include "loghelper/access_log.h"
#include "pipeprotocol/pipeHelper.h"
#include "wire/frame.h"
#include "wire/result_bound.h"

namespace VQApi {

const char* const kTermUrl = "ipc:///yy/quant.ipc";
const char* const kClientPipeUrl = "ipc:///tmp/pipeline-client.ipc";
const char* const kMasterPipeUrl = "ipc:///run/pipelines/quant_master_pipe";

namespace pp_internal {

namespace {
std::mutex g_endpointsMtx;
Endpoints& EndpointsRef() {
  static Endpoints endpoints;
  return endpoints;
}
}  // namespace

void SetEndpoints(const Endpoints& endpoints) {
  std::lock_guard<std::mutex> lock(g_endpointsMtx);
  EndpointsRef() = endpoints;
}

Endpoints GetEndpoints() {
  std::lock_guard<std::mutex> lock(g_endpointsMtx);
  return EndpointsRef();
}

}  // namespace pp_internal

void fatal(const char* text, int rv) {
  BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "%s: %s\n", text, nng_strerror(rv));
}

namespace {

const char* const kServant = "pp";
// Room reserved for an encoded request frame.
constexpr std::size_t kFrameReserve = 1024;

// A req0 socket for one exchange, closed when it goes out of scope. Its
// receive and send time-outs bound every wait; replies are bounded by
// kMaxFrameLength.
class ReqSocket {
 public:
  ReqSocket() = default;
  ReqSocket(const ReqSocket&) = delete;
  ReqSocket& operator=(const ReqSocket&) = delete;
  ~ReqSocket() {
    if (nng_socket_id(m_sock) > 0) nng_close(m_sock);
  }

  int Open() {
    const int rv = nng_req0_open(&m_sock);
    if (rv != 0) m_sock = NNG_SOCKET_INITIALIZER;
    return rv;
  }
  // Sets the receive and send time-outs; 0 or nng's error code.
  int Bound(int timeout_ms) {
    nng_socket_set_size(m_sock, NNG_OPT_RECVMAXSZ, kMaxFrameLength);
    // req0 would send an unanswered request again after its resend time:
    // keep that beyond the time-out, so each request goes out once.
    nng_socket_set_ms(m_sock, NNG_OPT_REQ_RESENDTIME, 2 * timeout_ms);
    const int rv = nng_socket_set_ms(m_sock, NNG_OPT_RECVTIMEO, timeout_ms);
    return rv != 0 ? rv : nng_socket_set_ms(m_sock, NNG_OPT_SENDTIMEO, timeout_ms);
  }
  // Dials synchronously: fails at once when nobody listens.
  int Dial(const std::string& url) { return nng_dial(m_sock, url.c_str(), nullptr, 0); }
  int Send(const std::string& frame) {
    return nng_send(m_sock, const_cast<char*>(frame.data()), frame.size(), 0);
  }
  int Receive(std::string& reply) {
    nng_msg* msg = nullptr;
    const int rv = nng_recvmsg(m_sock, &msg, 0);
    if (rv != 0) return rv;
    reply.assign(static_cast<const char*>(nng_msg_body(msg)), nng_msg_len(msg));
    nng_msg_free(msg);
    return 0;
  }

 private:
  nng_socket m_sock = NNG_SOCKET_INITIALIZER;
};

std::string NngText(int rv) { return nng_strerror(rv); }

// Decodes a reply frame into packet; throws what the decoder throws.
void DecodeFrame(const std::string& frame, envelope::Packet& packet) {
  if (frame.empty()) throw std::runtime_error("empty reply");
  std::size_t used = frame.size();
  packet.decode(frame.data(), used);
}

// The function whose reply gives stored backtest results back.
const char* const kQueryBack = "qryback";

// How much memory a reply's "rsp" may decode into: the streams' default
// bound, or, for a reply that gives stored results back, the bound those
// results were stored under (wire/result_bound.h), as densely as they were
// sent.
enum class ReplyBound { kDefault, kResults };

ReplyBound BoundOf(const char* func) {
  return std::strcmp(func, kQueryBack) == 0 ? ReplyBound::kResults : ReplyBound::kDefault;
}

// Reads "rsp" of a reply frame, under `bound`, into a fresh structure and
// moves it into out.
template <class Rsp>
void ReadRsp(const std::string& frame, Rsp& out, ReplyBound bound = ReplyBound::kDefault) {
  envelope::Packet packet;
  DecodeFrame(frame, packet);
  Rsp rsp;
  if (bound == ReplyBound::kDefault) {
    packet.get("rsp", rsp);
  } else {
    const auto found = packet.attributes.find("rsp");
    if (found == packet.attributes.end()) throw std::runtime_error("Attribute not found key:rsp");
    // The value lies within the frame, of at most kMaxFrameLength bytes.
    Orvex::protocol::BaseBufferR view(found->second.data(), static_cast<unsigned>(found->second.size()));
    Orvex::protocol::SetResultBound(view);
    Orvex::protocol::BaseInputStream in(&view);
    in.read(0, rsp, true);
  }
  out = std::move(rsp);
}

// How an operation reports that it could not open or dial its socket.
enum class Step { kOpen, kDial };
using ConnectReport = void (*)(Step step, int rv);

void ReportQueryTerm(Step step, int rv) { fatal(step == Step::kOpen ? " req open" : " dial::", rv); }

void ReportInsertTerm(Step step, int rv) {
  if (step == Step::kOpen) {
    fatal("nng_req0_open", rv);
    AccessLog(kLogInfo, " InsertTerm");
  } else {
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kOut, "%s\n", nng_strerror(rv));
    fatal("\n  dial", rv);
  }
}

void ReportBackResult(Step, int rv) { AccessLog(kLogError, NngText(rv)); }

// One exchange with the local data server: request structure req under
// "req" of a "pp"/func envelope, reply structure "rsp" into rsp. False, after
// a report, when the server cannot be reached, stays silent past the
// time-out, or answers with anything but a frame carrying "rsp".
template <class Req, class Rsp>
bool AskTerm(const char* func, int request_id, const Req& req, const char* log_text, ConnectReport report,
             Rsp& rsp) {
  const pp_internal::Endpoints endpoints = pp_internal::GetEndpoints();
  ReqSocket sock;
  int rv = sock.Open();
  if (rv != 0) {
    report(Step::kOpen, rv);
    return false;
  }
  rv = sock.Bound(endpoints.term_timeout_ms);
  if (rv == 0) rv = sock.Dial(endpoints.term);
  if (rv != 0) {
    report(Step::kDial, rv);
    return false;
  }
  try {
    envelope::Packet packet;
    packet.setRequestId(request_id);
    packet.setServantName(kServant);
    packet.setFuncName(func);
    packet.put("req", req);
    std::string frame;
    frame.reserve(kFrameReserve);
    packet.encode(frame);
    AccessLog(kLogInfo, log_text);
    rv = sock.Send(frame);
    if (rv != 0) {
      AccessLog(kLogError, NngText(rv));
      return false;
    }
    std::string reply;
    rv = sock.Receive(reply);
    if (rv != 0) {
      AccessLog(kLogError, std::string(func) + ": " + NngText(rv));
      return false;
    }
    ReadRsp(reply, rsp, BoundOf(func));
    return true;
  } catch (const std::exception& e) {
    AccessLog(kLogError, std::string(func) + ": " + e.what());
    return false;
  }
}

PProtocol::QueryReq KlineRequest(int seq, int req_type, const std::string& symbol, long long begin_time,
                                 long long end_time, int kline_type, int cache_group,
                                 const std::string& token) {
  PProtocol::QueryReq req;
  req.seq = seq;
  req.req_type = req_type;
  req.kline_type = kline_type;
  req.symbol = symbol;
  req.begin_time = begin_time;
  req.end_time = end_time;
  req.flag = false;
  req.user_token = token;
  req.cache_group = cache_group;
  return req;
}

PProtocol::QueryReqBackResult BackRequest(int seq, int req_type, const std::string& owner,
                                          const std::string& strategy_id, long long finish_time) {
  PProtocol::QueryReqBackResult req;
  req.seq = seq;
  req.req_type = req_type;
  req.owner = owner;
  req.strategy_id = strategy_id;
  req.flag = false;
  req.flag2 = false;
  req.finish_time = finish_time;
  return req;
}

// The status field in which each reply of the local data server reports
// success (0) or failure, and the reason it gives for a failure (the K-line
// reply has no text for one).
int Status(const PProtocol::QueryRsp& rsp) { return rsp.error; }
int Status(const PProtocol::QueryRspBackResult& rsp) { return rsp.code; }
void SetStatus(PProtocol::QueryRsp& rsp, int status) { rsp.error = status; }
void SetStatus(PProtocol::QueryRspBackResult& rsp, int status) { rsp.code = status; }
std::string Reason(const PProtocol::QueryRsp&) { return std::string(); }
std::string Reason(const PProtocol::QueryRspBackResult& rsp) { return rsp.text; }

template <class Rsp>
void LogRefusal(const char* func, const Rsp& rsp) {
  std::string text =
      std::string(func) + " refused by the local data server, error " + std::to_string(Status(rsp));
  const std::string reason = Reason(rsp);
  if (!reason.empty()) text += ": " + reason;
  AccessLog(kLogError, std::move(text));
}

// One exchange with the local data server and the check of its reply: the
// reply when its status reports success, else nothing, after a log line
// (AskTerm's report, or the server's refusal with its status and reason).
template <class Rsp, class Req>
std::unique_ptr<Rsp> AskTermChecked(const char* func, int request_id, const Req& req, const char* log_text,
                                    ConnectReport report) {
  auto rsp = std::make_unique<Rsp>();
  if (!AskTerm(func, request_id, req, log_text, report, *rsp)) return nullptr;
  if (Status(*rsp) != 0) {
    LogRefusal(func, *rsp);
    return nullptr;
  }
  return rsp;
}

// The reply, or for none a default reply whose status is 1.
template <class Rsp>
Rsp* OrFailure(std::unique_ptr<Rsp> rsp) {
  if (rsp == nullptr) {
    rsp = std::make_unique<Rsp>();
    SetStatus(*rsp, 1);
  }
  return rsp.release();
}

}  // namespace

std::string PProtocolDeal::PipeAddress(const char* fallback) const {
  return m_caller.pipe.empty() ? std::string(fallback) : m_caller.pipe;
}

PProtocolDeal::TermIds PProtocolDeal::NextTermIds() {
  const int seq = m_reqId.fetch_add(2) + 2;
  return TermIds{seq - 1, seq};
}

// --- local data server ------------------------------------------------------

PProtocol::QueryRsp* PProtocolDeal::QueryTerm(const std::string& symbol, long long begin_time,
                                              long long end_time, int kline_type, int cache_group) {
  const TermIds ids = NextTermIds();
  const PProtocol::QueryReq req =
      KlineRequest(ids.seq, 1, symbol, begin_time, end_time, kline_type, cache_group, m_caller.user_token);
  return AskTermChecked<PProtocol::QueryRsp>("qrykline", ids.request_id, req,
                                             " coded data len:", ReportQueryTerm)
      .release();
}

PProtocol::QueryRsp* PProtocolDeal::InsertTerm(const std::string& symbol,
                                               const std::vector<PProtocol::Bar>& bars, long long begin_time,
                                               long long end_time, int kline_type, int cache_group) {
  const TermIds ids = NextTermIds();
  PProtocol::QueryReq req =
      KlineRequest(ids.seq, 2, symbol, begin_time, end_time, kline_type, cache_group, m_caller.user_token);
  req.bars = bars;
  return OrFailure(AskTermChecked<PProtocol::QueryRsp>("insertkline", ids.request_id, req,
                                                       " coded data len:", ReportInsertTerm));
}

PProtocol::QueryRspBackResult* PProtocolDeal::QueryBackResult(const std::string& owner,
                                                              const std::string& strategy_id,
                                                              long long finish_time) {
  const TermIds ids = NextTermIds();
  const PProtocol::QueryReqBackResult req = BackRequest(ids.seq, 5, owner, strategy_id, finish_time);
  return OrFailure(AskTermChecked<PProtocol::QueryRspBackResult>(
      kQueryBack, ids.request_id, req, "coded qry his back data len:", ReportBackResult));
}

PProtocol::QueryRspBackResult* PProtocolDeal::InsertBackResult(const std::string& owner,
                                                               const std::string& strategy_id,
                                                               const PProtocol::BackResult& result) {
  const TermIds ids = NextTermIds();
  PProtocol::QueryReqBackResult req = BackRequest(ids.seq, 7, owner, strategy_id, result.finish_time);
  req.results.push_back(result);
  return AskTermChecked<PProtocol::QueryRspBackResult>("insertback", ids.request_id, req,
                                                       "coded insert his back data len", ReportBackResult)
      .release();
}

PProtocol::QueryRspBackResult* PProtocolDeal::DelBackResult(const std::string& owner,
                                                            const std::string& strategy_id,
                                                            long long finish_time) {
  const TermIds ids = NextTermIds();
  const PProtocol::QueryReqBackResult req = BackRequest(ids.seq, 6, owner, strategy_id, finish_time);
  return AskTermChecked<PProtocol::QueryRspBackResult>("delback", ids.request_id, req,
                                                       " coded qry his back data len:", ReportBackResult)
      .release();
}

PProtocol::QueryRspBackResult* PProtocolDeal::QueryBackResult_raw(const std::string& owner,
                                                                  const std::string& strategy_id,
                                                                  long long finish_time) {
  auto result = std::make_unique<PProtocol::QueryRspBackResult>();
  result->code = 1;
  const pp_internal::Endpoints endpoints = pp_internal::GetEndpoints();
  std::string frame;
  try {
    envelope::Packet packet;
    const TermIds ids = NextTermIds();
    packet.setRequestId(ids.request_id);
    packet.setServantName(kServant);
    packet.setFuncName(kQueryBack);
    packet.put("req", BackRequest(ids.seq, 5, owner, strategy_id, finish_time));
    frame.reserve(kFrameReserve);
    packet.encode(frame);
  } catch (const std::exception& e) {
    AccessLog(kLogError, std::string("qryback: ") + e.what());
    return nullptr;
  }
  const int sock = nn_socket(AF_SP, NN_REQ);
  if (sock < 0) {
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "nn_socket: %s\n", nn_strerror(nn_errno()));
    return nullptr;
  }
  // Closes the socket on every way out.
  struct Closer {
    int sock;
    ~Closer() { nn_close(sock); }
  } closer{sock};
  const int timeout = endpoints.term_timeout_ms;
  const int max_size = static_cast<int>(kMaxFrameLength);
  nn_setsockopt(sock, NN_SOL_SOCKET, NN_RCVTIMEO, &timeout, sizeof timeout);
  nn_setsockopt(sock, NN_SOL_SOCKET, NN_SNDTIMEO, &timeout, sizeof timeout);
  nn_setsockopt(sock, NN_SOL_SOCKET, NN_RCVMAXSIZE, &max_size, sizeof max_size);
  if (nn_connect(sock, endpoints.term.c_str()) < 0) return nullptr;
  if (nn_send(sock, frame.data(), frame.size(), 0) < 0) {
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "nn_send: %s\n", nn_strerror(nn_errno()));
    return nullptr;
  }
  void* buffer = nullptr;
  const int length = nn_recv(sock, &buffer, NN_MSG, 0);
  if (length < 0) {
    BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kErr, "nn_recv: %s\n", nn_strerror(nn_errno()));
    return nullptr;
  }
  const std::string reply(static_cast<const char*>(buffer), static_cast<std::size_t>(length));
  nn_freemsg(buffer);
  try {
    ReadRsp(reply, *result, ReplyBound::kResults);
  } catch (const std::exception& e) {
    AccessLog(kLogError, std::string("qryback: ") + e.what());
    return nullptr;
  }
  if (result->code != 0) {
    LogRefusal("qryback", *result);
    return nullptr;
  }
  BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kOut, "nn release shared result num: %d\n",
                          static_cast<int>(result->results.size()));
  return result.release();
}

// --- local client program ---------------------------------------------------

namespace {

// How a hand-over to the local client program reports its failures.
struct ClientCall {
  const char* func;
  bool verify;  // VerifyClient: nng's error texts at 300
};

// The header of a hand-over to the client program: the caller's token and
// strategy in the context, beside the key the client checks.
envelope::Packet ClientPacket(int id, const ClientCall& call, const TermCaller& caller) {
  envelope::Packet packet;
  packet.setRequestId(id);
  packet.setServantName(kServant);
  packet.setFuncName(call.func);
  packet.messageType = -3;
  packet.context["token"] = caller.user_token;
  packet.context["strategy_id"] = caller.strategy_id;
  packet.context["nimei2"] = "kuzpo8";
  return packet;
}

// Opens, bounds and dials a socket to the client pipe; false after the
// call's report.
bool ConnectClient(ReqSocket& sock, const std::string& url, const ClientCall& call) {
  int rv = sock.Open();
  if (rv != 0) {
    if (call.verify) {
      AccessLog(kLogError, NngText(rv));
    } else {
      fatal("PushBackresultToClient req open", rv);
      AccessLog(kLogInfo, "PushBackresultToClient:");
    }
    return false;
  }
  rv = sock.Bound(kPipeRequestTimeoutMs);
  if (rv != 0) {
    // Without a time-out the call could wait for ever: give up instead.
    if (call.verify) {
      AccessLog(kLogError, NngText(rv));
    } else {
      AccessLog(kLogInfo, " cant set recv time out ");
      BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kOut, "cant set recv time out\n");
    }
    return false;
  }
  rv = sock.Dial(url);
  if (rv != 0) {
    if (call.verify) {
      AccessLog(kLogError, NngText(rv));
    } else {
      BaseUtilT::ConsoleWrite(BaseUtilT::ConsoleStream::kOut, "%s\n", nng_strerror(rv));
      AccessLog(kLogInfo, " PushBackresultToClient dial ");
    }
    return false;
  }
  return true;
}

// Sends a "pp"/func request carrying payload under "req", after reading the
// encoded frame back, and receives the reply into reply. False after a log
// line; throws what the codec throws.
template <class Payload>
bool ExchangeWithClient(ReqSocket& sock, envelope::Packet& packet, const Payload& payload,
                        const ClientCall& call, std::string& reply) {
  packet.put("req", payload);
  std::string frame;
  frame.reserve(kFrameReserve);
  packet.encode(frame);
  AccessLog(kLogInfo, " coded data len:");
  {
    // A frame that does not read back is not sent.
    envelope::Packet check;
    std::size_t used = frame.size();
    check.decode(frame.data(), used);
    Payload back{};
    check.get("req", back);
  }
  int rv = sock.Send(frame);
  if (rv != 0) {
    AccessLog(kLogError, NngText(rv));
    return false;
  }
  rv = sock.Receive(reply);
  if (rv == NNG_ETIMEDOUT) {
    AccessLog(kLogError, call.verify ? NngText(rv) : std::string("time out "));
    return false;
  }
  if (rv != 0) {
    AccessLog(kLogError, NngText(rv));
    return false;
  }
  return true;
}

}  // namespace

PProtocol::BackResultRsp* PProtocolDeal::PushBackresultToClient(const PProtocol::BackResult& result) {
  auto rsp = std::make_unique<PProtocol::BackResultRsp>();
  rsp->code = 1;
  const ClientCall call{"pushclient_backresult", false};
  ReqSocket sock;
  if (!ConnectClient(sock, PipeAddress(pp_internal::GetEndpoints().client.c_str()), call))
    return rsp.release();
  try {
    envelope::Packet packet = ClientPacket(NextId(), call, m_caller);
    std::string reply;
    if (!ExchangeWithClient(sock, packet, result, call, reply)) return rsp.release();
    try {
      ReadRsp(reply, *rsp);
    } catch (const std::exception& e) {
      AccessLog(kLogError, e.what());
    }
  } catch (const std::exception& e) {
    AccessLog(kLogError, e.what());
  }
  return rsp.release();
}

PProtocol::BackResultRsp* PProtocolDeal::VerifyClient() {
  auto rsp = std::make_unique<PProtocol::BackResultRsp>();
  rsp->code = 1;
  const ClientCall call{"pushclient_verify", true};
  ReqSocket sock;
  if (!ConnectClient(sock, PipeAddress(pp_internal::GetEndpoints().client.c_str()), call))
    return rsp.release();
  try {
    envelope::Packet packet = ClientPacket(NextId(), call, m_caller);
    std::string reply;
    if (!ExchangeWithClient(sock, packet, 1, call, reply)) return rsp.release();
    envelope::Packet answer;
    DecodeFrame(reply, answer);
    const auto code = answer.context.find("STATUS_RESULT_CODE");
    const auto desc = answer.context.find("STATUS_RESULT_DESC");
    const std::string code_text = code != answer.context.end() ? code->second : std::string();
    const bool refused = answer.getFuncName() == "error";
    if (refused) AccessLog(kLogError, code_text);
    // Only a code text that reads whole as a number counts: a reply without
    // one, or with one that is no number, is a failure like an "error"
    // answer whose code reads as 0.
    char* rest = nullptr;
    errno = 0;
    const long value = std::strtol(code_text.c_str(), &rest, 10);
    const bool numeric = !code_text.empty() && *rest == '\0' && errno == 0 &&
                         value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max();
    rsp->code = numeric ? static_cast<int>(value) : 1;
    if (refused && rsp->code == 0) rsp->code = 1;
    rsp->desc = desc != answer.context.end() ? desc->second : std::string();
    AccessLog(kLogInfo, rsp->desc);
  } catch (const std::exception& e) {
    AccessLog(kLogError, e.what());
  }
  return rsp.release();
}

// --- result collector -------------------------------------------------------

namespace {

// The routing detail of a hand-over to the collector.
BEC::RequestDetail MasterDetail(const std::string& strategy_id) {
  BEC::RequestDetail detail;
  detail.type = 5;
  detail.subType = 0;
  detail.clientId = strategy_id;
  return detail;
}

}  // namespace

envelope::Packet PProtocolDeal::MasterResultHead() const {
  envelope::Packet packet;
  packet.setRequestId(0);
  packet.setFuncName("master");
  packet.setServantName("master");
  packet.put("", 0);
  packet.put("ipc", MasterDetail(m_caller.strategy_id));
  return packet;
}

int PProtocolDeal::PushBackresultToMaster(const PProtocol::BackResult& result) {
  std::string message;
  if (!packIpcDataMessage(MasterDetail(m_caller.strategy_id), result, "req", 0, "master", "master", message))
    return 1;
  return ExchangeWithMaster(
      [&message](PipeNode& node, std::string& reply) { return node.requestMaster(message, reply); });
}

int PProtocolDeal::PushBackresultToMaster(vqpipe::MsgHolder frame) {
  return ExchangeWithMaster(
      [&frame](PipeNode& node, std::string& reply) { return node.requestMaster(std::move(frame), reply); });
}

int PProtocolDeal::ExchangeWithMaster(const std::function<int(PipeNode& node, std::string& reply)>& request) {
  try {
    PipeNode node;
    int rv = node.startReqMode(PipeAddress(pp_internal::GetEndpoints().master.c_str()));
    if (rv != 0) return rv;
    std::string reply;
    rv = request(node, reply);
    if (rv != 0) return rv;
    if (reply.empty()) return 1;
    BEC::ResponseDetail answer;
    if (!unpackMessage(reply, "ipc", answer, "master", "master")) return 1;
    if (answer.type == 5 && answer.code == 0) return 0;
    AccessLog(kLogError, "PushBackresultToMaster refused: type " + std::to_string(answer.type) + " code " +
                             std::to_string(answer.code) + " " + answer.message);
    return answer.code != 0 ? answer.code : 1;
  } catch (const std::exception& e) {
    AccessLog(kLogError, e.what());
    return 1;
  }
}

}  // namespace VQApi
