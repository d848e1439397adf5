// Before SDL is loaded its file is found as the dynamic loader would find
// it and checked: a file cut short would be mapped past its end, and the
// first page touched there ends the process (SIGBUS) inside the loader.
#include "platform/pf_sdl_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/common/scoped_env.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The SDL library this test program is linked with.
std::string LinkedSdl() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&SDL_GetTicks), &info) || !info.dli_fname) return "";
  return info.dli_fname;
}

std::string Head(const std::string& path, size_t bytes) {
  std::ifstream in(path, std::ios::binary);
  std::string s(bytes, '\0');
  in.read(&s[0], static_cast<std::streamsize>(bytes));
  s.resize(static_cast<size_t>(in.gcount()));
  return s;
}

TEST(PfSdlLibrary, AFileCutShortIsToldBeforeTheLoaderMapsIt) {
  const std::string sdl = LinkedSdl();
  ASSERT_FALSE(sdl.empty());
  const std::string whole = Head(sdl, size_t(fs::file_size(sdl)));
  ZvTempFolder dir;
  struct Case {
    const char* what;
    std::string bytes;
    const char* why;  // in the answer; null: no answer (the loader says what it finds wrong)
  };
  const Case cases[] = {
      {"the library", whole, nullptr},
      {"cut to a sixth", whole.substr(0, whole.size() / 6), " is cut short: "},
      {"cut after its first header", whole.substr(0, 64), " is cut short: "},
      {"empty", "", nullptr},
      {"random bytes", std::string(4096, '\x5a'), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir.Write("lib.so", c.bytes);
    const std::string why = PfSdl_CheckLibraryFile((dir / "lib.so").c_str());
    if (c.why) {
      EXPECT_EQ(why.rfind(dir / "lib.so", 0), 0u) << why;
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
    } else {
      EXPECT_EQ(why, "");
    }
  }
  // Opening a FIFO would wait for a writer.
  ASSERT_EQ(::mkfifo((dir / "fifo.so").c_str(), 0600), 0);
  EXPECT_EQ(PfSdl_CheckLibraryFile((dir / "fifo.so").c_str()),
            dir / "fifo.so" + " is not a regular file");
}

TEST(PfSdlLibrary, TheFileCheckedIsTheOneTheLoaderWouldTake) {
  const std::string sdl = LinkedSdl();
  ASSERT_FALSE(sdl.empty());
  ZvTempFolder dir;
  const std::string name = fs::path(sdl).filename().string();
  // An ELF file for another class of machine, which the loader passes by,
  // in the first folder; the library itself in the second.
  std::string other = Head(sdl, 64);
  other[4] = other[4] == 2 ? 1 : 2;  // EI_CLASS
  dir.Write("first/" + name, other);
  dir.Write("second/" + name, Head(sdl, size_t(fs::file_size(sdl))));
  {
    ScopedEnv path("LD_LIBRARY_PATH", (dir / "missing") + ":" + (dir / "first") + ":" +
                                          (dir / "second"));
    EXPECT_EQ(PfSdl_LibraryFile(name.c_str()), dir / "second" + "/" + name);
    EXPECT_EQ(PfSdl_LibraryFile("libnothing-of-that-name.so.9"), "");
  }
  ScopedEnv none("LD_LIBRARY_PATH", "");
  // Without a path of the caller's: the system's copy, as linked here.
  const std::string found = PfSdl_LibraryFile(name.c_str());
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(fs::canonical(found), fs::canonical(sdl));
}

}  // namespace
