// The relay's platform seam in the form of the system the test is built for:
// the Linux calls here, the Windows ones in the Windows build (under wine).
#include "quant/windows/relay_os.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "test_env.h"

namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// A connected loopback pair: the relay's end and the server's end.
struct LoopbackPair {
  LoopbackPair() {
    relay.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }
  vqrelay::NativeSocket native() { return relay.native_handle(); }

  asio::io_context io;
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
  tcp::socket relay{io};
  tcp::socket server{io};
};

std::string Path(const std::string& name) { return vqtest::TempHome() + vqrelay::kPathSeparator + name; }

// A peer that reads nothing fills the socket: the send then takes nothing
// and reports no failure, and the wait for room runs out; once the peer has
// read, there is room again.
TEST(RelayPlatform, SendNoWaitStopsAtAFullSocketAndWaitWritableWaitsForRoom) {
  LoopbackPair pair;
  const std::string chunk(64 * 1024, 'x');
  error_code ec;
  std::size_t sent = 0;
  for (int i = 0; i < 100000; ++i) {
    const std::size_t n = vqrelay::SendNoWait(pair.native(), chunk.data(), chunk.size(), ec);
    ASSERT_FALSE(ec) << ec.message();
    if (n == 0) {
      break;
    }
    sent += n;
  }
  ASSERT_GT(sent, 0u);
  EXPECT_EQ(vqrelay::SendNoWait(pair.native(), chunk.data(), chunk.size(), ec), 0u);
  EXPECT_FALSE(ec);
  EXPECT_FALSE(vqrelay::WaitWritable(pair.native(), 50));

  std::vector<char> received(sent);
  asio::read(pair.server, asio::buffer(received));
  EXPECT_EQ(std::string(received.begin(), received.begin() + 16), chunk.substr(0, 16));
  EXPECT_TRUE(vqrelay::WaitWritable(pair.native(), 5000));
  EXPECT_GT(vqrelay::SendNoWait(pair.native(), chunk.data(), chunk.size(), ec), 0u);
  EXPECT_FALSE(ec);
}

// After the shutdown the peer reads the end of the stream, and a send fails
// with an error instead of taking nothing.
TEST(RelayPlatform, ShutdownBothEndsTheConnection) {
  LoopbackPair pair;
  vqrelay::ShutdownBoth(pair.native());
  char byte = 0;
  error_code ec;
  pair.server.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  EXPECT_EQ(vqrelay::SendNoWait(pair.native(), "x", 1, ec), 0u);
  EXPECT_TRUE(ec);
  EXPECT_TRUE(pair.relay.is_open());  // the handle stays for the owner to close
}

TEST(RelayPlatform, MakeFolderMakesOneLevel) {
  const std::string file = Path("file");
  std::ofstream(file) << "x";
  struct Case {
    std::string path;
    bool made;
  };
  for (const Case& c :
       {Case{Path("new"), true}, Case{Path("new"), true},
        Case{Path("missing") + vqrelay::kPathSeparator + "child", false}, Case{file, false}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(vqrelay::MakeFolder(c.path.c_str()), c.made);
  }
}

// The tests pin the time zone to Shanghai's: eight hours east.
TEST(RelayPlatform, LocalTimeIsTheTimeZonesCalendarTime) {
  std::tm local{};
  ASSERT_TRUE(vqrelay::LocalTime(86400 * 365 - 8 * 3600 + 30, local));
  EXPECT_EQ(local.tm_year, 71);
  EXPECT_EQ(local.tm_mon, 0);
  EXPECT_EQ(local.tm_mday, 1);
  EXPECT_EQ(local.tm_hour, 0);
  EXPECT_EQ(local.tm_sec, 30);
  EXPECT_GE(vqrelay::ProcessorCount(), 1u);
}

}  // namespace
