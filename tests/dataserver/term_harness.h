// The local data server's units assembled in the test process: the store
// in the running test case's own folder (CaseFolder) under the test's HOME, the
// request handling and the reply loop on a pipe of the test's own, reached
// by a real req0 client. Lets a test reach into the store (to damage a
// record) or give it a failing leveldb Env.
//
// Every harness of one test case opens the same store (a later harness sees
// what an earlier one wrote, as a restarted server would); harnesses of
// different cases never share one, so a program's cases may run in one
// process, in any order.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "dataserver/rep_server.h"
#include "dataserver/term_service.h"
#include "dataserver/term_store.h"
#include "term_test_client.h"
#include "test_env.h"

namespace vqtest {

class TermHarness {
 public:
  explicit TermHarness(std::size_t max_request = vqterm::ONE_G, leveldb::Env* env = nullptr)
      : url_(UniqueIpcAddress("term")) {
    std::string error;
    store_ = vqterm::Store::Open(CaseFolder() + "/" + vqterm::db_file_name, &error, env);
    EXPECT_NE(store_, nullptr) << error;
    if (store_ == nullptr) return;
    service_ = std::make_unique<vqterm::TermService>(*store_);
    vqterm::ReplyServer::Config config;
    config.url = url_;
    config.max_request = max_request;
    server_ = std::make_unique<vqterm::ReplyServer>(
        config, [this](vqpipe::Request& request, vqpipe::ReplyBuffer& reply) {
          service_->deal_qry2(request, reply);
        });
    const char* failed = "";
    const int rv = server_->Start(&failed);
    EXPECT_EQ(rv, 0) << failed << " " << nng_strerror(rv);
  }
  ~TermHarness() {
    if (server_) server_->Stop();
  }

  vqterm::Store& store() { return *store_; }
  const std::string& url() const { return url_; }

  // The raw reply to raw request bytes; nothing when none came.
  std::optional<std::string> Send(const std::string& bytes) { return TermRequest(url_, bytes); }

  // Sends `req` to `func` and decodes the reply into Rsp.
  template <class Rsp, class Req>
  Rsp Call(const std::string& func, const Req& req) {
    Rsp rsp;
    const std::optional<std::string> reply = Send(RequestFrame(func, req));
    EXPECT_TRUE(reply.has_value()) << func << ": no reply";
    if (reply.has_value()) {
      EXPECT_TRUE(DecodeReply(*reply, &rsp)) << func;
    }
    return rsp;
  }

 private:
  std::string url_;
  std::unique_ptr<vqterm::Store> store_;
  std::unique_ptr<vqterm::TermService> service_;
  std::unique_ptr<vqterm::ReplyServer> server_;
};

}  // namespace vqtest
