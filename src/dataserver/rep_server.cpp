#include "dataserver/rep_server.h"

#include <nng/protocol/reqrep0/rep.h>
#include <nng/protocol/reqrep0/req.h>

#include <cstdio>
#include <exception>

#include "loghelper/LogHelp.h"

namespace vqterm {

const char* const ipcurl = "ipc:///yy/quant.ipc";

std::atomic<bool> bstop{false};

namespace {

// Pause before a context receives again after an unexpected receive error,
// so that an error that repeats cannot spin a thread.
constexpr nng_duration kRetryPauseMs = 100;

bool Closing(int rv) { return rv == NNG_ECLOSED || rv == NNG_ECANCELED; }

// Whether a server already answers at an ipc address. nng's listener, when
// it finds the address taken, leaves the server that holds it unable to
// serve new clients; a plain dial does no harm, so the address is checked
// with one before listening.
bool LiveIpcServer(const std::string& url) {
  if (url.compare(0, 6, "ipc://") != 0) return false;
  nng_socket probe;
  if (nng_req0_open(&probe) != 0) return false;
  const bool live = nng_dial(probe, url.c_str(), nullptr, 0) == 0;
  nng_close(probe);
  return live;
}

}  // namespace

int fatal(const char* label, int code) {
  std::fprintf(stderr, "%s: %s\n", label, nng_strerror(code));
  bstop = true;
  return code;
}

std::string PipeFolder(const std::string& url) {
  static const std::string kScheme = "ipc://";
  if (url.compare(0, kScheme.size(), kScheme) != 0) return {};
  const std::string path = url.substr(kScheme.size());
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return {};
  return path.substr(0, slash);
}

// One receive context. `state` and `msg` are touched only by the callback of
// its own aio, which nng never runs twice at once.
struct ReplyServer::Work {
  enum State { INIT, RECV, WAIT, SEND };
  State state = INIT;
  nng_aio* aio = nullptr;
  nng_msg* msg = nullptr;
  nng_ctx ctx = NNG_CTX_INITIALIZER;
  bool ctx_open = false;
  ReplyServer* server = nullptr;
};

ReplyServer::ReplyServer(Config config, Handler handler)
    : config_(std::move(config)), handler_(std::move(handler)) {}

ReplyServer::~ReplyServer() { Stop(); }

int ReplyServer::Start(const char** failed) {
  std::fprintf(stderr, "sockid=%u\n", sock_.id);
  int rv = nng_rep0_open(&sock_);
  if (rv != 0) {
    *failed = "connect failed";
    return rv;
  }
  open_ = true;
  for (int i = 0; i < config_.contexts; ++i) {
    auto work = std::make_unique<Work>();
    work->server = this;
    if ((rv = nng_aio_alloc(&work->aio, server_cb, work.get())) != 0) {
      *failed = "nng_aio_alloc";
      Stop();
      return rv;
    }
    works_.push_back(std::move(work));
    if ((rv = nng_ctx_open(&works_.back()->ctx, sock_)) != 0) {
      *failed = "nng_ctx_open";
      Stop();
      return rv;
    }
    works_.back()->ctx_open = true;
  }
  if (LiveIpcServer(config_.url)) {
    *failed = "listen start failed:";
    Stop();
    return NNG_EADDRINUSE;
  }
  nng_listener listener;
  if ((rv = nng_listener_create(&listener, sock_, config_.url.c_str())) != 0) {
    *failed = "listener create failed:";
    Stop();
    return rv;
  }
  if ((rv = nng_listener_start(listener, 0)) != 0) {
    *failed = "listen start failed:";
    Stop();
    return rv;
  }
  for (auto& work : works_) server_cb(work.get());
  return 0;
}

void ReplyServer::Stop() {
  if (!open_) return;
  FreeWorks();
  nng_close(sock_);
  open_ = false;
}

void ReplyServer::FreeWorks() {
  // nng's order: first stop every aio (this waits for a running callback and
  // keeps it from starting another operation), then close the contexts, and
  // only then may the socket close. Closing the socket while callbacks still
  // use their contexts makes nng lock the freed socket.
  for (auto& work : works_) {
    if (work->aio != nullptr) nng_aio_stop(work->aio);
  }
  for (auto& work : works_) {
    if (work->ctx_open) nng_ctx_close(work->ctx);
    if (work->msg != nullptr) nng_msg_free(work->msg);
    if (work->aio != nullptr) nng_aio_free(work->aio);
  }
  works_.clear();
}

void ReplyServer::Receive(Work* work) {
  work->state = Work::RECV;
  nng_ctx_recv(work->ctx, work->aio);
}

void ReplyServer::server_cb(void* arg) {
  Work* work = static_cast<Work*>(arg);
  ReplyServer* self = work->server;
  log_printf("current work = %d\n", nng_ctx_id(work->ctx));
  switch (work->state) {
    case Work::INIT:
      self->Receive(work);
      break;
    case Work::RECV: {
      log_printf("in recv &&\n");
      const int rv = nng_aio_result(work->aio);
      if (rv == NNG_ETIMEDOUT) {
        self->Receive(work);
      } else if (Closing(rv)) {
        // The socket is closing: this context is done.
      } else if (rv != 0) {
        log_printf("receive failed: %s; receiving again shortly\n", nng_strerror(rv));
        work->state = Work::WAIT;
        nng_sleep_aio(kRetryPauseMs, work->aio);
      } else {
        self->Handle(work);
      }
      break;
    }
    case Work::WAIT:
      if (!Closing(nng_aio_result(work->aio))) self->Receive(work);
      break;
    case Work::SEND: {
      log_printf("in send ...\n");
      const int rv = nng_aio_result(work->aio);
      if (rv != 0) {
        nng_msg_free(nng_aio_get_msg(work->aio));
        nng_aio_set_msg(work->aio, nullptr);
        if (Closing(rv)) break;
        std::fprintf(stderr, "%s: %s\n", "nng_ctx_send\n", nng_strerror(rv));
        log_printf("reply send failed: %s\n", nng_strerror(rv));
      }
      log_printf("send over ...\n");
      log_printf("in recv now ...\n");
      self->Receive(work);
      break;
    }
    default:
      log_printf("some fatal!\n");
      fatal("bad state!", NNG_ESTATE);
      break;
  }
}

void ReplyServer::Handle(Work* work) {
  nng_msg* msg = nng_aio_get_msg(work->aio);
  nng_aio_set_msg(work->aio, nullptr);
  const std::size_t size = nng_msg_len(msg);
  std::string reply;
  if (size > config_.max_request) {
    log_printf("req is too big not support!!! (%zu bytes); empty reply\n", size);
  } else {
    try {
      handler_(static_cast<const char*>(nng_msg_body(msg)), size, &reply);
    } catch (const std::exception& e) {
      reply.clear();
      log_printf("request of %zu bytes failed: %s; empty reply\n", size, e.what());
    } catch (...) {
      reply.clear();
      log_printf("request of %zu bytes failed; empty reply\n", size);
    }
  }
  // The request's message carries the reply back.
  nng_msg_clear(msg);
  if (!reply.empty() && nng_msg_append(msg, reply.data(), reply.size()) != 0) {
    log_printf("no memory for a reply of %zu bytes; empty reply\n", reply.size());
    nng_msg_clear(msg);
  }
  nng_aio_set_msg(work->aio, msg);
  work->state = Work::SEND;
  nng_ctx_send(work->ctx, work->aio);
}

}  // namespace vqterm
