#pragma once
// What the window and tool tests share: a file's whole text, whether an
// outside program is installed, a shell command's exit status, and the
// centre of a skin's cell bounds.

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

// The whole file; empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool HaveProgram(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The command's exit status; -1 when it did not exit by itself.
inline int RunShellCommand(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The centre of the n-th "a,b" pair of key="a,b:c,d:..." in the text.
inline int BoundsCentre(const std::string& text, const std::string& key, int n) {
  size_t p = text.find(key + "=\"");
  if (p == std::string::npos) return 0;
  p += key.size() + 2;
  for (int i = 0; i < n; ++i) p = text.find(':', p) + 1;
  return (std::atoi(text.c_str() + p) + std::atoi(text.c_str() + text.find(',', p) + 1)) / 2;
}
