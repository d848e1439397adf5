#pragma once
// What the tests of the program's window share: files read whole, outside
// programs looked for and run through the shell, their output read back.

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

inline std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// The command's exit status, -1 when it did not exit. (Not RunCommand: the
// external tests' RunCommand, which returns the output too, shares the
// executable, and two inline functions of one name and parameters are one
// function to the linker.)
inline int CommandStatus(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The command's stdout and stderr, kept in file.
inline std::string Output(const std::string& command, const std::string& file) {
  CommandStatus(command + " > '" + file + "' 2>&1");
  return Read(file);
}
