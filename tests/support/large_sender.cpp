// vq_large_sender URL COUNT FILE: COUNT clients, each on a thread and a req0
// socket of its own, send the bytes of FILE to URL as one request, wait for
// the reply (or a second) and send again, until the process is killed. A
// line "sent" goes to standard output for each request handed to nng. See
// peers/large_senders.h.
#include <nng/nng.h>
#include <nng/protocol/reqrep0/req.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex out_mutex;

void Send(nng_socket sock, const std::string& url, const std::string& request) {
  nng_socket_set_ms(sock, NNG_OPT_SENDTIMEO, 1000);
  nng_socket_set_ms(sock, NNG_OPT_RECVTIMEO, 1000);
  nng_socket_set_ms(sock, NNG_OPT_RECONNMINT, 50);
  nng_socket_set_ms(sock, NNG_OPT_RECONNMAXT, 200);
  nng_dial(sock, url.c_str(), nullptr, NNG_FLAG_NONBLOCK);
  nng_msg* msg = nullptr;  // kept for the next try when a send fails
  for (;;) {
    if (msg == nullptr) {
      if (nng_msg_alloc(&msg, request.size()) != 0) {
        return;
      }
      std::memcpy(nng_msg_body(msg), request.data(), request.size());
    }
    if (nng_sendmsg(sock, msg, 0) != 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    msg = nullptr;
    {
      std::lock_guard<std::mutex> lock(out_mutex);
      std::fputs("sent\n", stdout);
      std::fflush(stdout);
    }
    nng_msg* reply = nullptr;
    if (nng_recvmsg(sock, &reply, 0) == 0) {
      nng_msg_free(reply);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: vq_large_sender URL COUNT FILE\n");
    return 2;
  }
  std::ifstream in(argv[3], std::ios::binary);
  const std::string request((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::thread> clients;
  for (int i = 0; i < std::atoi(argv[2]); ++i) {
    // Opened here, one after another: nng sets itself up at the first open,
    // which is not safe to race.
    nng_socket sock;
    if (nng_req0_open(&sock) != 0) {
      return 1;
    }
    clients.emplace_back(Send, sock, std::string(argv[1]), request);
  }
  for (std::thread& t : clients) {
    t.join();
  }
  return 0;
}
