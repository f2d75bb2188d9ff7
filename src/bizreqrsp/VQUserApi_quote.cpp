// Market-data requests of the request client.
#include <new>

#include "bizreqrsp/QuoteTick.h"
#include "bizreqrsp/VQUserApi.h"
#include "cutil/vqapi.h"
#include "loghelper/access_log.h"

namespace VQApi {

MyDataArray<Tick>* VQUserApi::ReqQuoteGetQuote(Strategy* strategy,
                                               const std::vector<std::string>& customer_codes) {
  const std::vector<std::string> codes = ToStandardCodes(customer_codes);
  MyDataArray<Tick>* ticks = new (std::nothrow) MyDataArray<Tick>();
  if (ticks == nullptr) {
    AccessLog(kLogError, "ReqQuoteGetQuote some allocate error happened ");
    return nullptr;
  }
  ticks->set_status(0);

  RequestPlan plan;
  plan.name = "ReqQuoteGetQuote";
  const int status = RunRequest(
      plan, [&](int id) { return PackGetQuote(codes, id); },
      [&](envelope::Packet& reply) {
        // Decoded whole before the first tick is pushed, so a reply that
        // fails to decode leaves the array empty.
        BEC::QuoteRsp rsp;
        reply.get("rsp", rsp);
        Tick tick;
        for (const BEC::SecQuote& quote : rsp.quotes) {
          SecQuoteToTick(quote, tick);
          ticks->push(tick);
        }
      });
  ticks->set_status(status);
  return ticks;
}

}  // namespace VQApi
