// The text of a result code, as the native API's get_error hands it out.
//
// A pure look-up in the constant result-code table: any thread may call it.
// The text is returned as this build stores it (UTF-8 on Linux, GBK on
// Windows), lives for the whole process and is never null.
#pragma once

namespace VQApi {

// The code's text, or "未知错误" for a code without a row.
const char* ResultText(int code);

}  // namespace VQApi
