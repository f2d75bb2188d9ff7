// The bar store of the local data server: a cache of K-line bars that
// clients fetched remotely, kept per series with one recorded range.
//
// Keys: the series prefix P is the series number (request cache_group), "_",
// the frequency text of kline_type ("1d"; empty for an unknown code), "_",
// the security code. P + "_index" holds the range record "START;END";
// P + "_" + the local time text of a bar's begin (whole seconds) holds the
// bar as an encoded frame (servant "nimeio", function "nimei", the bar under
// "data").
//
// qry_bar answers which sub-ranges of [begin_time, end_time] the store lacks
// (the case table of kline_range.h) and returns the stored bars of the part
// it covers: day bars (kline_type 4) in `bars`, minute bars (kline_type 7)
// as a frame holding a BarVec in `minute_packet`. insert_bar stores the bars
// sent and widens the recorded range to include [begin_time, end_time].
//
// Errors: a reversed range (either handler), a range boundary that the range
// record cannot hold (years outside 1900 to 9999), a bar whose begin is not
// a usable instant, and a failed write are answered with error 1 and logged;
// an insert refused this way stores nothing. A range record that does not
// parse counts as absent and is rewritten by the next insert. A stored bar
// that does not decode makes the query throw std::runtime_error naming its
// key, and the request gets the empty reply.
//
// A query walks the store one probe per weekday (day bars) or per trading
// minute (minute bars) of the part it reads. So that no request holds the
// store for long, the part read may span at most kMaxDayWalkDays local
// calendar days for day bars and kMaxMinuteWalkDays for minute bars; a
// query past that is answered with error 1 and logged, without probing.
//
// Answers are remembered encoded in `cache` (kline_cache.h) and served from
// it until the series takes an insert.
//
// Threads: any thread. A handler holds store.mutex() only while it reads or
// writes the store: decoding the bars found, encoding the answer and writing
// the reply happen outside it, and a remembered answer is served without it.
// The request packet and structure are the caller's; the reply frame goes to
// `reply`.
#pragma once

#include <string>

#include "dataserver/kline_cache.h"
#include "dataserver/reply_buffer.h"
#include "dataserver/term_store.h"
#include "wire/BaseStreamO.h"
#include "wire/BaseStreamO_pprotocol.h"

namespace vqterm {

// About 800 years of days (some 214,000 probes), and a year of minutes
// (some 190,000 probes): each walk then holds the store for well under a
// second, and a whole answer stays below about 20 MB.
constexpr long long kMaxDayWalkDays = 300000;
constexpr long long kMaxMinuteWalkDays = 366;

// P for a request.
std::string SeriesPrefix(const PProtocol::QueryReq& req);

// The key suffix of a bar: the local time text of its begin in whole
// seconds. False when bob is not a usable instant.
bool BarKeyText(double bob, std::string* text);

void qry_bar(Store& store, QueryCache& cache, const PProtocol::QueryReq& req, const envelope::Packet& request,
             ReplyBuffer& reply);
void insert_bar(Store& store, QueryCache& cache, const PProtocol::QueryReq& req,
                const envelope::Packet& request, ReplyBuffer& reply);

}  // namespace vqterm
