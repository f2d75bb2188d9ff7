// What the example's market-data peer serves, shared by the peer program
// (market_peer.cpp) and the Windows run of the native example, whose quote
// relay asks it over loopback TCP in place of the vendor's servers:
// - LoadBars reads the bar file, lines "symbol,date,open,high,low,close,
//   pre_close,volume,amount" (date yyyymmdd; lines starting with "#" are
//   comments), into each symbol's bars in date order; false with `error`
//   set on the first line that does not read (or dates not ascending).
// - ServeMarket makes a script answer holidays of the mainland exchanges of
//   2019 to 2021 for every market type the kit asks for them with (0: "SZ"
//   and the futures exchanges' names, 1: "SH", 3: "IC"; an empty list for
//   another type or year); daily K-lines by date for any symbol of the bars,
//   all fields, from the requested range; every other request at once with
//   a failure code. The script keeps a reference to `bars`, which must
//   outlive it.
//
// Threads: the script's answers may run on several threads at once; they
// only read the bars.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "peers/packet_script.h"
#include "wire/BaseStreamO.h"

namespace vqexample {

using Bars = std::map<std::string, std::vector<BEC::KLineDesc>>;

bool LoadBars(const std::string& path, Bars& bars, std::string& error);

void ServeMarket(vqtest::PacketScript& script, const Bars& bars);

}  // namespace vqexample
