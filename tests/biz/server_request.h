// Fixture of the request tests that talk to a data server over a real TCP
// link: a registered strategy (its runtime hands the replies to the waiting
// requests), the request client, a framed server on loopback answering from
// a PacketScript, and, for routing statuses, a relay peer on a request pipe.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "biz/Strategy.h"
#include "bizreqrsp/GlobalQueueMgr.h"
#include "bizreqrsp/VQUserApi.h"
#include "bizreqrsp/connectadaptor.h"
#include "bizreqrsp/result_alloc.h"
#include "cutil/util_time.h"
#include "local_time.h"
#include "peers/frame_server.h"
#include "peers/packet_script.h"
#include "peers/relay_peer.h"
#include "test_env.h"

namespace vqtest {

// A container given back with its release operation at the end of scope.
template <class Container>
using Held = std::unique_ptr<Container, VQApi::ReleaseResult>;

// Epoch milliseconds of a local date-time text ("2020-06-05 10:00:00.000").

// The date texts of a calendar answer.
inline std::vector<std::string> DateTexts(DataArray<TradingDate>& dates) {
  std::vector<std::string> texts;
  for (int i = 0; i < dates.count(); ++i) texts.push_back(dates.at(i).date);
  return texts;
}

class ServerRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    strategy.reset(new Strategy());
    api = VQApi::GQueueMgrWrap::GetUserApi();
    ASSERT_NE(api, nullptr);
    server.SetHandler(script.Handler());
  }
  void TearDown() override {
    api.reset();
    strategy.reset();
  }

  void ConnectTcp() {
    ASSERT_EQ(VQApi::GQueueMgrWrap::BaseCon(server.address().c_str(), VQApi::kConnTcp), 0);
  }
  void ConnectRelay() {
    relay.reset(new RelayPeer(relay_url));
    ASSERT_EQ(relay->error(), 0);
    ASSERT_EQ(VQApi::GQueueMgrWrap::BaseCon(relay_url.c_str(), VQApi::kConnReqPipe), 0);
  }

  // The decoded requests of one function that the server received.
  std::vector<envelope::Packet> RequestsOf(const std::string& func) const {
    std::vector<envelope::Packet> found;
    for (const envelope::Packet& request : script.Requests()) {
      if (request.getFuncName() == func) found.push_back(request);
    }
    return found;
  }

  std::unique_ptr<Strategy> strategy;
  std::shared_ptr<VQApi::VQUserApi> api;
  PacketScript script;
  FrameServer server;
  const std::string relay_url = UniqueIpcAddress("relay");
  std::unique_ptr<RelayPeer> relay;
};

}  // namespace vqtest
