#pragma once
// Stand-ins for the desktop's helper programs (xdg-open, xdg-email, zenity,
// kdialog): small shell scripts in a temporary folder that becomes the whole
// PATH while the object lives. Each records its argument vector, prints a
// given text and exits with a given code, so a test sees exactly what the
// program would have been asked, and never runs a real desktop tool.
//
// The desktop's entries are made up too: the XDG data and configuration
// folders point into the same temporary folder, so only the mail programs
// a test declares (AddMailProgram) exist.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/common/scoped_env.h"

class StandInPrograms {
 public:
  StandInPrograms() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tonmesh-standin-XXXXXX").string();
    folder_ = mkdtemp(pattern.data()) ? pattern : std::string();
    path_ = std::make_unique<ScopedEnv>("PATH", folder_);
    const char* kXdg[][2] = {{"XDG_DATA_HOME", "/xdg/data"},
                             {"XDG_DATA_DIRS", "/xdg/system"},
                             {"XDG_CONFIG_HOME", "/xdg/config"},
                             {"XDG_CONFIG_DIRS", "/xdg/systemconfig"}};
    for (const auto& x : kXdg) {
      std::filesystem::create_directories(folder_ + x[1]);
      xdg_.push_back(std::make_unique<ScopedEnv>(x[0], folder_ + x[1]));
    }
  }
  ~StandInPrograms() {
    xdg_.clear();
    path_.reset();
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  StandInPrograms(const StandInPrograms&) = delete;
  StandInPrograms& operator=(const StandInPrograms&) = delete;

  // Installs a stand-in called name that prints output and exits with code.
  // waitFor: a file whose appearance the stand-in waits for before exiting
  // (empty: it exits at once).
  void Add(const std::string& name, int code = 0, const std::string& output = std::string(),
           const std::string& waitFor = std::string()) {
    const std::string calls = folder_ + "/" + name + ".calls";
    std::string script = "#!/bin/sh\n";
    script += "for a in \"$@\"; do printf '%s\\0' \"$a\" >> " + Quote(calls) + "; done\n";
    script += "printf '%s\\0' " + Quote(kEnd) + " >> " + Quote(calls) + "\n";
    if (!waitFor.empty())
      script += "while [ ! -e " + Quote(waitFor) + " ]; do /bin/sleep 0.02; done\n";
    if (!output.empty()) script += "printf '%s' " + Quote(output) + "\n";
    script += "exit " + std::to_string(code) + "\n";
    const std::string file = folder_ + "/" + name;
    std::ofstream(file, std::ios::binary) << script;
    chmod(file.c_str(), 0755);
  }

  // Every call of name so far, oldest first: its arguments after the name.
  std::vector<std::vector<std::string>> Calls(const std::string& name) const {
    std::ifstream in(folder_ + "/" + name + ".calls", std::ios::binary);
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::vector<std::string>> calls;
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t nul = all.find('\0'); nul != std::string::npos; nul = all.find('\0', start)) {
      std::string arg = all.substr(start, nul - start);
      start = nul + 1;
      if (arg == kEnd) {
        calls.push_back(args);
        args.clear();
      } else {
        args.push_back(arg);
      }
    }
    return calls;
  }

  // Waits (at most about a minute: a loaded machine may take its time to
  // start a script) until name was called count times.
  bool WaitForCalls(const std::string& name, size_t count) const {
    for (int i = 0; i < 6000; ++i) {
      if (Calls(name).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  const std::string& Folder() const { return folder_; }

  // Declares a mail program: a desktop entry id ("mailer.desktop") named
  // name whose Exec line is exec, in the user's applications folder (or the
  // system's); isDefault makes it the user's choice for "mailto:".
  void AddMailProgram(const std::string& id, const std::string& name, const std::string& exec,
                      bool isDefault = false, bool system = false) {
    const std::string folder = folder_ + (system ? "/xdg/system" : "/xdg/data") + "/applications";
    std::filesystem::create_directories(folder);
    std::ofstream(folder + "/" + id, std::ios::binary)
        << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec
        << "\nMimeType=text/html;x-scheme-handler/mailto;\n";
    if (isDefault) {
      std::ofstream(folder_ + "/xdg/config/mimeapps.list", std::ios::binary | std::ios::app)
          << "[Default Applications]\nx-scheme-handler/mailto=" << id << ";\n";
    }
  }

 private:
  static constexpr const char* kEnd = "--stand-in-call-end--";

  static std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }

  std::string folder_;
  std::unique_ptr<ScopedEnv> path_;
  std::vector<std::unique_ptr<ScopedEnv>> xdg_;
};
