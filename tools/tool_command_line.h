// The command-line rules every tool keeps before it reads or writes
// anything: --help (or -h) prints the usage on standard output and ends with
// status 0; an option the tool does not know prints it on standard error and
// ends with status 2. An argument after "--" is never an option.
#ifndef TONMESH_TOOLS_TOOL_COMMAND_LINE_H_
#define TONMESH_TOOLS_TOOL_COMMAND_LINE_H_

#include <cstdio>
#include <cstring>
#include <initializer_list>

// True when the line asks for help ("--help" or "-h" before any "--"), for
// a tool that refuses unknown options itself.
inline bool TonmeshTool_AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) return false;
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  }
  return false;
}

// An option a tool knows; with a value, the next argument is its value and
// never read as an option.
struct TonmeshToolOption {
  const char* name;
  bool takesValue;
};

// -1 when the tool goes on with its own parsing; else the status to end
// with, the usage printed.
inline int TonmeshTool_CheckCommandLine(int argc, char** argv, const char* usage,
                                        std::initializer_list<TonmeshToolOption> options = {}) {
  int refused = -1;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--") == 0) break;
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      std::fputs(usage, stdout);
      return 0;
    }
    if (a[0] != '-' || a[1] == '\0') continue;
    const TonmeshToolOption* known = nullptr;
    for (const TonmeshToolOption& o : options)
      if (std::strcmp(a, o.name) == 0) known = &o;
    if (!known) {
      // Help asked for later on the line still wins.
      if (refused < 0) refused = i;
      continue;
    }
    if (known->takesValue) ++i;
  }
  if (refused < 0) return -1;
  std::fputs(usage, stderr);
  return 2;
}

#endif  // TONMESH_TOOLS_TOOL_COMMAND_LINE_H_
