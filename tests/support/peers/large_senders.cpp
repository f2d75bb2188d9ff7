#include "peers/large_senders.h"

#include <fstream>
#include <vector>

#include "test_env.h"

namespace vqtest {

LargeSenders::LargeSenders(const std::string& url, int count, const std::string& request) {
  const std::string file = TempHome() + "/" + UniqueName("request") + ".bin";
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
  if (m_process) {
    m_process->Kill();
    m_process.reset();
  }
}

}  // namespace vqtest
