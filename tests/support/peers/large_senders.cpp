/*
 * Makes the large request, chooses how often and when a stop test stops its server, and runs the
 * sending clients as a child process. The request reaches that process through a file, and its
 * standard output is the count of what was sent.
 */
#include "peers/large_senders.h"

#include <cstdlib>
#include <fstream>
#include <vector>

#include "wire/BaseStreamO_envelope.h"

namespace vqtest {

std::string LargeUnknownRequest(std::size_t bytes) {
  envelope::Packet packet;
  packet.setRequestId(9);
  packet.setServantName("pp");
  packet.setFuncName("nosuchfunction");
  packet.attributes["pad"].assign(bytes, 'x');
  std::string frame;
  packet.encode(frame);
  return frame;
}

// A variable that is unset, not a number, zero or negative falls through to the build's own
// default.
int StopRounds(int rounds, int sanitized) {
  const char* text = std::getenv("VQ_STOP_ROUNDS");
  if (text != nullptr && std::atoi(text) > 0) {
    return std::atoi(text);
  }
#if defined(VQ_UNDER_ADDRESS_SANITIZER) || defined(VQ_UNDER_THREAD_SANITIZER)
  static_cast<void>(rounds);
  return sanitized;
#else
  static_cast<void>(sanitized);
  return rounds;
#endif
}

// Rounds 0 to 3 give 300, 767, 1234 and 501 ms. 467 and 1200 share no factor, so no moment repeats
// within 1200 rounds.
std::chrono::milliseconds StopMoment(int round) {
  return std::chrono::milliseconds(300 + (round * 467) % 1200);
}

std::string LogTail(const std::string& text) {
  return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
}

LargeSenders::LargeSenders(const std::string& url, int count, const std::string& request) {
  const std::string file = TempHome() + "/" + UniqueName("request") + ".bin";
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // process starts.
  std::ofstream(file, std::ios::binary).write(request.data(), static_cast<std::streamsize>(request.size()));
  m_process = std::make_unique<ChildProcess>(BuildDir() + "/tests/support/vq_large_sender",
                                             std::vector<std::string>{url, std::to_string(count), file});
}

bool LargeSenders::WaitForSent(std::size_t sent, std::chrono::milliseconds timeout) {
  // The program writes a line for each request sent.
  return Eventually(
      [&] {
        const std::string out = m_process->Stdout();
        std::size_t lines = 0;
        for (const char c : out) lines += c == '\n' ? 1 : 0;
        return lines >= sent;
      },
      timeout);
}

void LargeSenders::End() {
  // The destructor calls this again, so a second call must do nothing.
  if (m_process) {
    m_process->Kill();
    m_process.reset();
  }
}

}  // namespace vqtest
