// A mix whose effect chain asks more than a chain may hold (units of a
// graph, parameters of a unit, voices of a set past their limits) opens
// with the part within them playing, and is read in part as any damaged
// mix is: one line names what was left out, the "Mix read in part" box
// shows, and a save over the file asks first. The units made are counted.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fx/fx_graph.h"
#include "mixer/mix_document.h"
#include "mixer/tonmesh_core_glue.h"
#include "tests/mixer/glue_rig_helper.h"

namespace {

std::string Units(int32_t n, const std::string& params = "") {
  std::string units;
  for (int32_t i = 0; i < n; ++i)
    units += "<unit t=\"amplifier\"" + (params.empty() ? "" : " p=\"" + params + "\"") + "/>";
  return units;
}

std::string Pairs(int32_t n) {
  std::string text;
  for (int32_t i = 0; i < n; ++i) text += "0=1.;";
  return text;
}

std::string MixWith(const std::string& mainFx, const std::string& trackFx) {
  auto fx = [](const std::string& text) {
    return text.empty() ? std::string() : " fx=\"" + TonmeshFxText_Escape(text) + "\"";
  };
  return "<?xml version=\"1.0\"?>\n<tonmesh>\n  <version value=\"2\"> </version>\n<global tempo=\"100\"" +
         fx(mainFx) + ">\n</global>\n  <track id=\"1\" pan=\"10\"" + fx(trackFx) +
         ">\n  </track>\n</tonmesh>\n";
}

// Units of the chain installed at index (0 main, 1 + t track t); -1 without one.
intptr_t UnitsOf(GlueRig* g, int32_t chain) {
  QelFxP* unit = g->core.GetChain(chain);
  return unit ? unit->GetParam(QEL_FXM_NODE_COUNT) - 1 : -1;
}

TEST(ChainBoundsInMixes, AChainPastItsLimitsPlaysInPartAndTheMixIsReadInPart) {
  struct Case {
    const char* name;
    std::string mainFx;
    std::string trackFx;
    intptr_t mainUnits;
    intptr_t trackUnits;
    const char* said;  // the words of the line; "" when the mix is read whole
  };
  const Case cases[] = {
      {"256 units: the limit", "", "<fxm>" + Units(256) + "</fxm>", -1, 256, ""},
      {"257 units", "", "<fxm>" + Units(257) + "</fxm>", -1, 256,
       "the effect chain of track 2: 1 unit past the first 256 of a graph"},
      {"20000 units in the main chain", "<fxm>" + Units(20000) + "</fxm>", "", 256, -1,
       "the main effect chain: 19744 units past the first 256 of a graph"},
      {"4096 parameters: the limit", "", "<fxm>" + Units(1, Pairs(4096)) + "</fxm>", -1, 1, ""},
      {"a unit of 200000 parameters", "", "<fxm>" + Units(1, Pairs(200000)) + "</fxm>", -1, 1,
       "the effect chain of track 2: 195904 parameters past the first 4096 of a unit"},
      {"both chains", "<fxm>" + Units(300) + "</fxm>", "<fxm>" + Units(2, Pairs(5000)) + "</fxm>",
       256, 2,
       "the main effect chain: 44 units past the first 256 of a graph; the effect chain of "
       "track 2: 1808 parameters past the first 4096 of a unit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlueRig g;
    g.glue.mixesFolder = "mixes";
    const std::string text = MixWith(c.mainFx, c.trackFx);
    g.root.Write("mixes/big.tonmesh", text);
    testing::internal::CaptureStderr();
    ASSERT_EQ(g.glue.OpenMix("mixes/big", 0, nullptr, 0, 0), ZV_OK);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(UnitsOf(&g, 0), c.mainUnits);
    EXPECT_EQ(UnitsOf(&g, 2), c.trackUnits);
    EXPECT_EQ(g.core.trackPan[1], 10) << "the rest of the mix is read";
    const std::vector<std::string> shown = g.TakeMessages();
    if (*c.said == '\0') {
      EXPECT_EQ(said, "");
      EXPECT_TRUE(shown.empty());
      EXPECT_EQ(g.glue.partialMixPath, "");
      continue;
    }
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("mixes/big.tonmesh asks more than an effect chain may hold (left out: " +
                        std::string(c.said) + "); only part of it was read"),
              std::string::npos)
        << said;
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].rfind("Mix read in part: big.tonmesh\n", 0), 0u) << shown[0];
    EXPECT_EQ(g.glue.partialMixPath, g.glue.MakeDataPath("mixes/big.tonmesh"));
    EXPECT_EQ(g.Stored("mixes/big.tonmesh"), text) << "the file is kept";
  }
}

// An imported mix (no file of ours to keep) says the same in its one line.
TEST(ChainBoundsInMixes, AnImportedMixNamesWhatItsChainLeftOut) {
  GlueRig g;
  g.glue.mixesFolder = "mixes";
  const std::string text = MixWith("", "<fxm>" + Units(260) + "</fxm>");
  testing::internal::CaptureStderr();
  ASSERT_EQ(g.glue.OpenMix("imported", 0, reinterpret_cast<const uint8_t*>(text.data()),
                           static_cast<uint32_t>(text.size()), 0),
            ZV_OK);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(UnitsOf(&g, 2), 256);
  EXPECT_EQ(said,
            "Tonmesh: the mix asks more than an effect chain may hold (left out: the effect chain "
            "of track 2: 4 units past the first 256 of a graph); only the part within the limits "
            "plays.\n");
}

// A chain set outside a mix (a chain file chosen for a cell) says it alone.
TEST(ChainBoundsInMixes, AChainChosenForACellNamesWhatItLeftOut) {
  GlueRig g;
  const std::string text = "<fxm>" + Units(1, Pairs(4100)) + "</fxm>";
  ASSERT_EQ(g.glue.LoadFxText(3, text.data(), static_cast<int32_t>(text.size()), 1), ZV_OK);
  testing::internal::CaptureStderr();
  EXPECT_EQ(g.glue.ApplyFxCell(3), ZV_OK);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(UnitsOf(&g, 3), 1);
  EXPECT_EQ(said,
            "Tonmesh: the effect chain of track 3 asks more than a chain may hold; left out: 4 "
            "parameters past the first 4096 of a unit.\n");
}

}  // namespace
