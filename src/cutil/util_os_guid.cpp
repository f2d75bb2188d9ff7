// The GUID text layout, shared by the Linux and the Windows forms of
// GuidString.
#include <cstdio>

#include "cutil/util_os.h"

namespace BaseUtilT {

std::string GuidText(const unsigned char b[16]) {
  unsigned int data1 = static_cast<unsigned int>(b[0]) | static_cast<unsigned int>(b[1]) << 8 |
                       static_cast<unsigned int>(b[2]) << 16 | static_cast<unsigned int>(b[3]) << 24;
  unsigned int data2 = static_cast<unsigned int>(b[4]) | static_cast<unsigned int>(b[5]) << 8;
  unsigned int data3 = static_cast<unsigned int>(b[6]) | static_cast<unsigned int>(b[7]) << 8;
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", data1, data2, data3,
                b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return text;
}

}  // namespace BaseUtilT
