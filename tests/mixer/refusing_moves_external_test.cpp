// tonmesh-text import as a person runs it on a storage folder whose file
// system offers neither RENAME_NOREPLACE nor hard links (SMB without unix
// extensions, VirtualBox shared folders, many FUSE mounts): a small library
// put before the C library (LD_PRELOAD, built here with the system's C
// compiler) answers renameat2 with EINVAL and link with EPERM, as those file
// systems do. Every kind of import is still kept, under a free name beside
// the user's file of its name, and the user's file stays byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "tests/common/tool_run.h"
#include "tests/common/window_test_support.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

const char kRefusingMoves[] =
    "#define _GNU_SOURCE\n"
    "#include <errno.h>\n"
    "int renameat2(int a, const char* b, int c, const char* d, unsigned int f) {\n"
    "  (void)a; (void)b; (void)c; (void)d; (void)f; errno = EINVAL; return -1;\n"
    "}\n"
    "int link(const char* a, const char* b) { (void)a; (void)b; errno = EPERM; return -1; }\n"
    "int linkat(int a, const char* b, int c, const char* d, int f) {\n"
    "  (void)a; (void)b; (void)c; (void)d; (void)f; errno = EPERM; return -1;\n"
    "}\n";

const std::string kTool = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh-text";
const std::string kDemo =
    std::string(TONMESH_SOURCE_DIR) + "/content/corvastrelle/tonmesh/paks/demo/demo.tonmesh";

// tonmesh-text with the storage root and settings; its status and output.
int Text(const ZvTempFolder& root, const std::vector<std::string>& args,
         const std::vector<std::string>& settings, std::string* out) {
  std::vector<std::string> command = {kTool};
  command.insert(command.end(), args.begin(), args.end());
  std::vector<std::string> env = {"TONMESH_STORAGE_ROOT=" + root.path()};
  env.insert(env.end(), settings.begin(), settings.end());
  const pid_t pid = ToolRun_Start(command, env, root / "log.txt");
  const int status = pid > 0 ? ToolRun_Wait(pid, 120) : -1;
  *out = root.Read("log.txt");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(RefusingMovesExternal, TonmeshTextImportKeepsEveryImportBesideTheUsersFile) {
  if (!HaveProgram("cc")) GTEST_SKIP() << "no C compiler for the stand-in file system";
  ZvTempFolder work;
  work.Write("refusing.c", kRefusingMoves);
  ASSERT_EQ(RunShellCommand("cc -shared -fPIC -o '" + work / "refusing.so" + "' '" +
                            work / "refusing.c" + "' 2>&1"),
            0);
  // The sanitizer's own library need not come first for this stand-in.
  const std::vector<std::string> refusing = {
      "LD_PRELOAD=" + work / "refusing.so",
      "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"};
  const std::string own = "the user's own file, byte for byte";
  struct Case {
    const char* what;
    const char* exported;  // the text tonmesh-text export gives of the demo mix; null: a piece
    std::string there;     // the user's file, below the root
    std::string kept;      // where the import is kept
  };
  const Case cases[] = {
      {"a micro mix", "micro", "corvastrelle/tonmesh/mixes/micromix.tonmesh",
       "corvastrelle/tonmesh/mixes/micromix-2.tonmesh"},
      {"a mail text", "mail", "corvastrelle/tonmesh/mixes/demo.tonmesh",
       "corvastrelle/tonmesh/mixes/demo-2.tonmesh"},
      {"a handed-over piece", nullptr, "corvastrelle/media/web/Song.synvale",
       "corvastrelle/media/web/Song-2.synvale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZvTempFolder root;
    std::string out;
    if (c.exported) {
      ASSERT_EQ(Text(root, {"export", c.exported, kDemo}, {}, &out), 0) << out;
      root.Write("text.txt", out);
    } else {
      root.Write("text.txt",
                 "TonmeshPlugin.loadFile(\"Song.synvale\", \"U1lWMgEAAABhIHBpZWNl\");");
    }
    root.Write(c.there, own);
    EXPECT_EQ(Text(root, {"import", root / "text.txt"}, refusing, &out), 0) << out;
    EXPECT_EQ(out.find("cannot be written"), std::string::npos) << out;
    EXPECT_NE(out.find(root / c.kept), std::string::npos) << out;
    EXPECT_EQ(root.Read(c.there), own);
    EXPECT_TRUE(root.Exists(c.kept));
  }
}

}  // namespace
