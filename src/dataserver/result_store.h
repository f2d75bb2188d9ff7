// The backtest-result store of the local data server: finished results kept
// under a pair of key texts, numbered in the order they arrived.
//
// Keys: the prefix Q is owner + "_" + strategy_id + "_". Q + "_index" holds
// the count of results ever inserted under Q, in decimal; Q + n (n = 1, 2,
// ...) holds result n as an encoded frame (servant "pp", function "insert",
// the result under "data"). A result's id is its finish_time. Deleting a
// result leaves a gap; numbers are never reused.
//
// insert_hisback appends the request's results with synchronous writes,
// then the count; it empties each result of the request once it has made
// its record (and hands the memory of a large one back to the system), so
// a large result is not held twice while it is stored.
// qry_hisback returns every stored result in number order (finish_time 0)
// or the first whose finish_time matches. del_hisback deletes the first
// whose finish_time matches.
//
// Errors: a count record that is not a plain decimal number, or one that
// lags behind the stored results (a run that died between a result and its
// count), is recovered from the numbers of the stored keys, so an insert
// never overwrites a stored result. A stored result that does not decode is
// skipped and logged; the others are answered. A failed write or delete is
// answered with code 1 and logged.
//
// Threads: any thread; each handler holds store.mutex() while it works in
// the store. The request packet and structure are the caller's; the reply
// frame goes to `reply`.
#pragma once

#include <string>

#include "dataserver/reply_buffer.h"
#include "dataserver/term_store.h"
#include "wire/BaseStreamO.h"
#include "wire/BaseStreamO_backresult.h"

namespace vqterm {

// Q for a request.
std::string ResultPrefix(const PProtocol::QueryReqBackResult& req);

void insert_hisback(Store& store, PProtocol::QueryReqBackResult& req, const envelope::Packet& request,
                    ReplyBuffer& reply);
void qry_hisback(Store& store, const PProtocol::QueryReqBackResult& req, const envelope::Packet& request,
                 ReplyBuffer& reply);
void del_hisback(Store& store, const PProtocol::QueryReqBackResult& req, const envelope::Packet& request,
                 ReplyBuffer& reply);

}  // namespace vqterm
