// Small pure helpers: the key of an event topic or response handler, a
// string hash and two ways of rounding to a number of decimals.
//
// Pure functions without shared state: any thread may call them. Nothing
// throws except what std::string throws.
#pragma once

#include <cstdint>
#include <string>

// servant + "/" + func, for example quote/getKLine: the topic of an event and
// the key of the handler of a reply. A null argument counts as empty.
std::string get_servant_func(const char* servant, const char* func);

// 64-bit FNV-1a of the text up to its terminator, each byte taken as a signed
// char (so bytes 0x80-0xFF also set the upper bits). Null hashes like "".
uint64_t hash_(const char* text);

// `a` rounded to `n` decimals, halves away from zero:
// floor((a + 5 / 10^(n+1)) * 10^n + e) / 10^n with e = 1e-7 for a >= 0 and
// -1e-7 for a < 0 (1.25 gives 1.3, -1.25 gives -1.3, 2.675 gives 2.68).
double Round(double a, short n);

// `a` written with `n` decimals ("%.*lf") and read back.
double round(double a, short n);
