// Stands in for vqserver-term and Halvorn in the tests of their start: writes
// the arguments it was started with, as the C library split them, one per
// line, to the file "<own file name>.args" in the folder named by the
// environment variable VQ_STANDIN_OUT, then exits. The file appears whole
// (written under another name, then renamed). Exit status 2 when it cannot.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
  const char* out = std::getenv("VQ_STANDIN_OUT");
  char own[MAX_PATH];
  const DWORD length = ::GetModuleFileNameA(nullptr, own, MAX_PATH);
  if (out == nullptr || length == 0 || length >= MAX_PATH) return 2;
  std::string name(own, length);
  name = name.substr(name.rfind('\\') + 1);

  const std::string path = std::string(out) + "\\" + name + ".args";
  const std::string partial = path + ".part";
  std::FILE* file = std::fopen(partial.c_str(), "wb");
  if (file == nullptr) return 2;
  for (int i = 0; i < argc; ++i) std::fprintf(file, "%s\n", argv[i]);
  if (std::fclose(file) != 0) return 2;
  return ::MoveFileExA(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 2;
}
