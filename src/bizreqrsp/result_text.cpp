/*
 * Looks a result code up in err_map and hands out a pointer into the table's own string, or the
 * fallback text for an unlisted code.
 */
#include "bizreqrsp/result_text.h"

#include "cutil/vqapi_tables.h"

namespace VQApi {

namespace {

// "未知错误"
constexpr vqapi_detail::LocalText kUnknownError = {"\xE6\x9C\xAA\xE7\x9F\xA5\xE9\x94\x99\xE8\xAF\xAF",
                                                   "\xCE\xB4\xD6\xAA\xB4\xED\xCE\xF3"};

}  // namespace

const char* ResultText(int code) {
  const auto it = err_map.find(code);
  return it == err_map.end() ? vqapi_detail::Stored(kUnknownError) : it->second.c_str();
}

}  // namespace VQApi
