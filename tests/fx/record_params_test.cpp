// Parameter ids whose value is a pointer to a record are never set from
// parameter text: a graph or unit text from a file or the clipboard must not
// make a unit read a number as an address.
#include <gtest/gtest.h>

#include <string>

#include "fx/fx_factory.h"
#include "fx/fx_graph.h"
#include "fx/qel_fx.h"

TEST(QelFxP, RecordIdsAreRefusedFromText) {
  QelFxRegisterCoreUnits();
  ZvAudioFormat format{};
  ASSERT_EQ(ZvAudioFormat_Make(22050, 2, 256, &format), ZV_OK);
  const char* const texts[] = {
      "tg 512=28;513=4;1025=7;",
      "tg/osc 512=28;1025=7;",
      "tg/particle 512=28;",
      "tg/dsynth 512=28;",
      "filter 512=28;",
      "<fxm><unit t=\"tg\" p=\"512=28;1025=9;\"/><unit t=\"amplifier\" p=\"131=5;132=5;133=5;\"/></fxm>",
      "<fxms l=\"0\" p=\"2\"><fxm><unit t=\"tg/osc\" p=\"512=28;\"/></fxm></fxms>",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    ZvPtrResult<QelFxP> made = QelFxP_CreateFromText(text, -1, &format);
    ASSERT_TRUE(made.ok());
    ZvRef<QelFxP> unit = ZvRef<QelFxP>::Adopt(made.ptr);
    EXPECT_EQ(unit->SetParamString(QEL_FX_PARAM_NOTE_ON, "28", -1), ZV_ERR_ARG);
    EXPECT_EQ(unit->SetParamsString("512=28;513=1;131=5;132=5;133=5;", -1), ZV_OK);
    std::vector<int32_t> block(size_t(format.samplesPerBlock), 0);
    EXPECT_GE(unit->Process(block.data(), nullptr), ZV_ERR_NOMEM);
  }
  // Plain numbers still reach every unit.
  ZvRef<QelFxP> amp = ZvRef<QelFxP>::Adopt(QelFxP_CreateFromText("amplifier", -1, &format).ptr);
  EXPECT_FALSE(amp->TakesRecord(1025));
  QelFxM graph;
  EXPECT_TRUE(graph.TakesRecord(QEL_FXM_JUNCTION_INPUT));
  EXPECT_FALSE(graph.TakesRecord(1024));
}
