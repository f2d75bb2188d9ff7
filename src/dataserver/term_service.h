// The request handling of the local data server (servant "pp"): decodes one
// request frame, reads the request structure under "req" and calls the
// store handler that the function name and the request type select.
//
//   "qrykline", "insertkline"  QueryReq            type 1 qry_bar, 2 insert_bar
//   "qryback"                  QueryReqBackResult  type 5 qry_hisback
//   "insertback"               QueryReqBackResult  type 7 insert_hisback
//   "delback"                  QueryReqBackResult  type 6 del_hisback
//
// Any other function name, or a request type that does not match, leaves the
// reply empty (the zero-byte reply). The servant name is not examined.
//
// A request that would take more memory than its size allows (see
// term_request.h) is answered as a failure under its id and names, so that
// the client learns why: a K-line function's reply has error 1 and nothing
// to fetch, a result function's reply code 1 and the refusal's text (which
// names the function and the request's size); the refusal is logged.
//
// Errors: a frame that does not decode, a missing or undecodable "req", or
// a stored bar that does not decode throws std::runtime_error; the reply
// loop logs it and sends the zero-byte reply.
//
// Threads: deal_qry2 may run on several threads at once; decoding happens
// outside the store lock, each handler takes it. The Store must outlive the
// service.
#pragma once

#include <cstddef>
#include <string>

#include "dataserver/kline_cache.h"
#include "dataserver/reply_buffer.h"
#include "dataserver/term_store.h"

namespace vqterm {

// Servant and function names of the protocol.
extern const char* const S_PipePrototol;   // "pp"
extern const char* const F_QRYKLINE;       // "qrykline"
extern const char* const F_INSERTKLINE;    // "insertkline"
extern const char* const F_QRYHISBACK;     // "qryback"
extern const char* const F_INSERTHISBACK;  // "insertback"
extern const char* const F_DELHISBACK;     // "delback"

class TermService {
 public:
  explicit TermService(Store& store) : store_(store) {}

  // Handles one request frame; writes the reply frame into `reply`, or
  // leaves it empty. The request's bytes are given back once decoded.
  void deal_qry2(vqpipe::Request& request, ReplyBuffer& reply);

 private:
  // deal_qry2 but for the answer to a refusal.
  void Serve(vqpipe::Request& request, ReplyBuffer& reply);

  Store& store_;
  QueryCache cache_;
};

}  // namespace vqterm
