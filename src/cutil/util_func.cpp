/*
 * Builds lookup keys, hashes C strings and rounds doubles, by arithmetic in Round and through
 * decimal text in round.
 */
#include "cutil/util_func.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

std::string get_servant_func(const char* servant, const char* func) {
  std::string key = servant != nullptr ? servant : "";
  key.push_back('/');
  key.append(func != nullptr ? func : "");
  return key;
}

uint64_t hash_(const char* text) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  if (text == nullptr) return hash;
  for (const char* p = text; *p != '\0'; ++p) {
    // Sign extension is part of the hash value: byte 0x80 is mixed in as 0xFFFFFFFFFFFFFF80.
    hash ^= static_cast<uint64_t>(static_cast<int64_t>(static_cast<signed char>(*p)));
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

double Round(double a, short n) {
  double scale = std::pow(10.0, n);
  double e = a >= 0 ? 0.0000001 : -0.0000001;
  // With n = 1, 1.25 becomes 1.30, then 13, then 1.3; -1.25 becomes -12, which e pushes just
  // below, so floor gives -13 and the result is -1.3.
  return std::floor((a + 5 / std::pow(10.0, n + 1)) * scale + e) / scale;
}

double round(double a, short n) {
  // Sized by a first pass: a large value with many decimals can need
  // hundreds of characters.
  int size = std::snprintf(nullptr, 0, "%.*lf", n, a);
  if (size < 0) return a;
  std::vector<char> text(static_cast<size_t>(size) + 1);
  std::snprintf(text.data(), text.size(), "%.*lf", n, a);
  return std::strtod(text.data(), nullptr);
}
