// What the example's market-data peer serves, shared by the peer program
// (market_peer.cpp) and the Windows run of the native example, whose quote
// relay asks it over loopback TCP in place of the vendor's servers (the
// peer's --vendor form, the example's test under wine):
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
// - VendorServers plays the vendor's two servers for a quote relay: each a
//   framed TCP server on 127.0.0.1 at a port chosen at run time (what the
//   relay reads from HALVORN_DATA_SERVER and HALVORN_SUB_SERVER), the data
//   server answering from ServeMarket's script over `bars` (which must
//   outlive it), the subscription server answering nothing (a backtest
//   subscribes nothing). Its constructor throws when a port cannot be had.
//
// Threads: the script's answers may run on several threads at once; they
// only read the bars. VendorServers' members may be called from any thread;
// its destructor closes both servers and waits for their threads.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "peers/asio_frame_server.h"
#include "peers/packet_script.h"
#include "wire/BaseStreamO.h"

namespace vqexample {

using Bars = std::map<std::string, std::vector<BEC::KLineDesc>>;

bool LoadBars(const std::string& path, Bars& bars, std::string& error);

void ServeMarket(vqtest::PacketScript& script, const Bars& bars);

class VendorServers {
 public:
  explicit VendorServers(const Bars& bars);

  // "127.0.0.1:<port>" of each server.
  std::string data_address() const { return m_data.address(); }
  std::string sub_address() const { return m_sub.address(); }
  // "servant/function" of every request the data server decoded, in order.
  std::vector<std::string> DataCalls() const { return m_market.Calls(); }

 private:
  vqtest::PacketScript m_market;
  vqtest::PacketScript m_quotes;
  // Last: their threads, which run the scripts' answers, stop first.
  vqtest::AsioFrameServer m_data;
  vqtest::AsioFrameServer m_sub;
};

}  // namespace vqexample
