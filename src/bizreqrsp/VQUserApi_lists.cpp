// List requests of the request client to the servant "QuotePCSort": a ranked
// list of one kind (the plates), the constituents of an index and the members
// of a plate. Each reply row becomes a customer symbol and, for the first
// two, a name in GBK.
#include <exception>
#include <string>

#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/result_alloc.h"
#include "cutil/encoder.h"
#include "cutil/vqapi.h"
#include "loghelper/access_log.h"

namespace VQApi {

namespace {

// The GBK form of a row's UTF-8 name; a name that does not convert keeps its
// row with an empty name.
std::string RowName(const QUOTE::VJQuoteSortDesc& row) {
  try {
    return vqbase::Encoder::utf82gbk(row.name);
  } catch (const std::exception& e) {
    AccessLog(kLogInfo, "name of " + row.code + " does not convert: " + e.what());
    return std::string();
  }
}

// One list request whose rows fill a data set with "symbol" and "name".
template <class Rsp, class Pack>
MyDataSet* NamedList(VQUserApi& api, const char* name, Pack pack) {
  MyDataSet* rows = NewResult<MyDataSet>(name);
  if (rows == nullptr) return nullptr;
  RequestPlan plan;
  plan.name = name;
  const int status = api.RunRequest(plan, pack, [&](envelope::Packet& reply) {
    // Decoded whole before the first row is added, so a reply that does not
    // decode leaves the set empty.
    Rsp rsp;
    reply.get("rsp", rsp);
    for (const QUOTE::VJQuoteSortDesc& row : rsp.rows) {
      rows->NextPutRow();
      rows->put("symbol", StandardCodeToCustomerType2(row.code).c_str());
      rows->put("name", RowName(row).c_str());
    }
    rows->rewind();
  });
  rows->set_status(status);
  return rows;
}

}  // namespace

MyDataSet* VQUserApi::ReqQuotePCSortGetQuoteSort(Strategy* /*strategy*/, int plate_type) {
  return NamedList<QUOTE::VJQuoteSortRsp>(*this, "ReqQuotePCSortGetQuoteSort",
                                          [&](int id) { return PackGetQuoteSet(id, plate_type); });
}

MyDataSet* VQUserApi::ReqQuotePCSortGetConstituents(Strategy* /*strategy*/, const std::string& code,
                                                    int sec_type) {
  return NamedList<QUOTE::VJQuoteIndexStockListRsp>(*this, "ReqQuotePCSortGetConstituents", [&](int id) {
    return PackGetIndexConstituents(id, code, sec_type);
  });
}

MyDataArray<Symbol>* VQUserApi::ReqQuotePCSortGetPlateStocklist(Strategy* /*strategy*/,
                                                                const std::string& code, int sec_type) {
  MyDataArray<Symbol>* symbols = NewResult<MyDataArray<Symbol> >("ReqQuotePCSortGetPlateStocklist");
  if (symbols == nullptr) return nullptr;
  RequestPlan plan;
  plan.name = "ReqQuotePCSortGetPlateStocklist";
  const int status = RunRequest(
      plan, [&](int id) { return PackGetPlateStockList(id, code, sec_type); },
      [&](envelope::Packet& reply) {
        QUOTE::VJQuotePlateStockListRsp rsp;
        reply.get("rsp", rsp);
        Symbol symbol;
        for (const QUOTE::VJQuoteSortDesc& row : rsp.rows) {
          CopyText(symbol.symbol, StandardCodeToCustomerType2(row.code));
          symbols->push(symbol);
        }
      });
  symbols->set_status(status);
  return symbols;
}

}  // namespace VQApi
