#pragma once
// The German UTF-8 locale for tests that show that number text never follows
// the user's locale. The system's own is used when it is installed; without
// it one is compiled from the locale sources with localedef into the build
// folder, and LOCPATH (set for this process and every program it starts)
// makes it found. Nothing outside the build folder changes.
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace test_locale {

inline bool GermanWorks() {
  const char* was = std::setlocale(LC_ALL, nullptr);
  const std::string saved = was ? was : "C";
  const bool works = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  std::setlocale(LC_ALL, saved.c_str());
  return works;
}

inline bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Compiles the locale into folder/de_DE.UTF-8 unless it is there; processes
// running at once each build their own copy and the first rename wins.
inline void Compile(const std::string& folder) {
  const std::string target = folder + "/de_DE.UTF-8";
  if (Exists(target + "/LC_CTYPE")) return;
  ::mkdir(folder.c_str(), 0755);
  const std::string scratch = folder + "/build." + std::to_string(::getpid());
  // -c: the sources' harmless warnings give a non-zero status; the files
  // are judged by their presence instead.
  const std::string command =
      "localedef -c -i de_DE -f UTF-8 '" + scratch + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) == -1) return;
  if (!Exists(scratch + "/LC_CTYPE") || std::rename(scratch.c_str(), target.c_str()) != 0)
    std::system(("rm -rf '" + scratch + "'").c_str());
}

}  // namespace test_locale

// True when "de_DE.UTF-8" can be set; callers skip their German case
// otherwise.
inline bool TestLocale_EnsureGerman() {
  static const bool available = [] {
    if (test_locale::GermanWorks()) return true;
    const std::string folder = std::string(TONMESH_BINARY_DIR) + "/tests/locale";
    test_locale::Compile(folder);
    ::setenv("LOCPATH", folder.c_str(), 1);
    return test_locale::GermanWorks();
  }();
  return available;
}
