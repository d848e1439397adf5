// tonmesh-play playing the demo mix with a huge effect chain on its first
// track: the units past a chain's limit are never made, so its peak memory
// is that of a chain at the limit, the mix sounds (sox), and one line says
// what was left out. Memory is measured by the kernel, never a clock.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "mixer/mix_document.h"
#include "tests/audio/command_helper.h"
#include "tests/common/tool_run.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

const std::string kPlay = std::string(TONMESH_BINARY_DIR) + "/bin/tonmesh-play";
const std::string kDemo =
    std::string(TONMESH_SOURCE_DIR) + "/content/corvastrelle/tonmesh/paks/demo/demo.tonmesh";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The demo mix with fx as the chain of its first track.
std::string DemoWithChain(const std::string& fx) {
  std::string mix = ReadAll(kDemo);
  const std::string track = "<track id=\"0\" midivol=\"88\"";
  const size_t at = mix.find(track);
  EXPECT_NE(at, std::string::npos);
  mix.insert(at + track.size(), " fx=\"" + TonmeshFxText_Escape(fx) + "\"");
  return mix;
}

std::string Reverbs(int n) {
  std::string fx = "<fxm>";
  for (int i = 0; i < n; ++i) fx += "<unit t=\"reverb\"/>";
  return fx + "</fxm>";
}

double Rms(const std::string& wav) {
  const CommandRun r = RunCommand("/usr/bin/sox " + wav + " -n stat 2>&1");
  const size_t at = r.out.find("RMS     amplitude:");
  return at == std::string::npos ? -1.0 : std::atof(r.out.c_str() + at + 18);
}

TEST(ChainBoundsExternal, TonmeshPlayMakesNoMoreOfAHugeChainThanItsLimit) {
  struct Case {
    const char* name;
    std::string fx;
    const char* said;  // in the one line; "" for none
  };
  const Case cases[] = {
      {"256 reverbs: the limit", Reverbs(256), ""},
      {"4000 reverbs", Reverbs(4000), "3744 units past the first 256 of a graph"},
      {"20000 reverbs", Reverbs(20000), "19744 units past the first 256 of a graph"},
  };
  ZvTempFolder tmp;
  long limitKb = -1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tmp.Write("big.tonmesh", DemoWithChain(c.fx));
    const std::string log = tmp / "log.txt";
    const pid_t pid = ToolRun_Start({kPlay, "--wav", tmp / "o.wav", "--seconds", "2",
                                     tmp / "big.tonmesh"},
                                    {"TONMESH_STORAGE_ROOT=" + (tmp / ".")}, log);
    ASSERT_GT(pid, 0);
    long kb = 0;
    // A generous deadline only so that a test never hangs: the bound is
    // judged by memory.
    const int status = ToolRun_Wait(pid, 900, &kb);
    const std::string said = ReadAll(log);
    ASSERT_EQ(status, 0) << said;
    EXPECT_GT(Rms(tmp / "o.wav"), 0.05) << "the mix sounds";
    if (*c.said == '\0') {
      EXPECT_EQ(said, "");
      limitKb = kb;
      continue;
    }
    EXPECT_NE(said.find("big.tonmesh asks more than an effect chain may hold (left out: the "
                        "effect chain of track 1: " +
                        std::string(c.said) + "); only part of it was read"),
              std::string::npos)
        << said;
    ASSERT_GT(limitKb, 0);
    // Reverbs past the limit would hold some 50 kB each.
    EXPECT_LT(kb, limitKb + 16 * 1024) << "at the limit " << limitKb << " kB";
  }
}

}  // namespace
