// The options' synthesiser settings (<dls reverb= chorus= poly=>) reach
// the application context, from which every synthesiser the program makes
// (cells, previews, the synth editor's player) takes them.

#include <gtest/gtest.h>

#include <string>

#include "app/tonmesh_app.h"
#include "sound/synth_engine.h"
#include "tests/app/tonmesh_app_rig_helper.h"

namespace {

TEST(TonmeshSynthOptions, TheOptionsFileSetsEverySynthesisersFlagsAndVoices) {
  REQUIRE_CONTENT();
  struct Case {
    const char* dls;
    int32_t flags, voices;
  };
  const Case cases[] = {
      {"reverb=\"1\" chorus=\"0\" poly=\"24\"", KSYNTH_OPTION_REVERB, 24},
      {"reverb=\"0\" chorus=\"1\" poly=\"0\"", KSYNTH_OPTION_CHORUS, 0},
      {"reverb=\"1\" chorus=\"1\" poly=\"5000\"", KSYNTH_OPTION_REVERB | KSYNTH_OPTION_CHORUS, 256},
      {"reverb=\"0\" chorus=\"0\" poly=\"-3\"", 0, 0},
      {"reverb=\"0\" chorus=\"0\" poly=\"0\" filter=\"1\"", KSYNTH_OPTION_ARTICULATION_FILTER, 0},
      {"reverb=\"1\" chorus=\"0\" poly=\"0\" filter=\"0\"", KSYNTH_OPTION_REVERB, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dls);
    TonmeshAppHarness h;
    h.rig.folder.Write("corvastrelle/tonmesh/configuration/options.xml",
                       std::string("<options><dls defred=\"0\" file=\"\" red=\"0\" ") + c.dls +
                           " boost=\"0\" spmidi=\"0\"> </dls></options>\n");
    ASSERT_TRUE(h.Start());
    EXPECT_EQ(h.Core()->Context()->synthFlags, c.flags);
    EXPECT_EQ(h.Core()->Context()->synthVoices, c.voices);
    h.Stop();
  }
}

}  // namespace
