// The FX slot editor: the unit scan and the chain text it writes, which
// editor opens, live changes and their cancel (heard again as before), the
// file access of the graph editor, and the effects list.

#include "app/fx_slot_editor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/qel_fx_dialog_callbacks.h"
#include "app/qel_fxm_editor_setup.h"
#include "fx/fx_factory.h"
#include "gui/msmobile/zv_back_buffer565.h"
#include "gui/zv_dialog.h"
#include "tests/app/tonmesh_app_rig_helper.h"
#include "tests/common/linear_work.h"

namespace {


constexpr const char* kReverbJunction =
    "<fxm>\n  <unit t=\"reverb\" p=\"0=1.;1=.3;1027=1.5;1028=.5\"/>\n  <unit t=\"j\" "
    "i=\"0,.7;1,.7\"/>\n</fxm>\n";
constexpr const char* kNoEditors = "<fxm><unit t=\"c/random\" r=\"c\"/><unit t=\"j\" i=\"0,.8\"/></fxm>";

// The editors the program registers, faked: they remember what opened them.
struct FakeFxm : public ZvDialog, public QelFxmEditorView {
  std::string xml;
  char* GetXml() override {
    char* copy = new char[xml.size() + 1];
    std::memcpy(copy, xml.c_str(), xml.size() + 1);
    return copy;
  }
  int32_t GetResult() override { return 1; }
  int32_t OnEngineFormat(const ZvAudioFormat*) override { return 0; }
  void DetachOpener() override { detached = true; }
  bool detached = false;
};

struct Opened {
  std::vector<std::string> unitIds;
  QelFxDialogCallbacks unit;
  std::string unitParams;
  int32_t graphs = 0;
  QelFxmEditorSetup graph;
  std::string graphText;
  ZvHostSurface* host = nullptr;
  std::vector<ZvDialog*> made;
};
Opened* gOpened = nullptr;

ZvPtrResult<ZvDialog> OpenUnit(const char* guiId, ZvWidget*, const QelFxDialogCallbacks* cb,
                               int32_t) {
  gOpened->unitIds.push_back(guiId);
  gOpened->unit = *cb;
  gOpened->unitParams.assign(cb->params ? cb->params : "", cb->params ? cb->paramsLength : 0);
  auto* d = new ZvDialog;
  d->Attach(gOpened->host);
  gOpened->made.push_back(d);
  return ZvPtrResult<ZvDialog>::Ok(d);
}

ZvPtrResult<ZvDialog> OpenGraph(ZvWidget*, const QelFxmEditorSetup* setup) {
  ++gOpened->graphs;
  gOpened->graph = *setup;
  gOpened->graphText.assign(setup->text ? setup->text : "", setup->text ? setup->textLength : 0);
  auto* d = new FakeFxm;
  d->Attach(gOpened->host);
  d->xml = gOpened->graphText;
  gOpened->made.push_back(d);
  return ZvPtrResult<ZvDialog>::Ok(d);
}

struct SlotRig {
  TonmeshAppHarness app;
  Opened opened;
  TonmeshFxHolder holder;

  bool Start() {
    if (!app.Start()) return false;
    app.Advance(6000);
    opened.host = app.rig.host;
    gOpened = &opened;
    QelApp_SetUnitEditorOpener(OpenUnit);
    QelApp_SetFxmEditorOpener(OpenGraph);
    return true;
  }
  ~SlotRig() {
    app.Core()->CloseFxSlotEditor();
    QelApp_SetUnitEditorOpener(nullptr);
    QelApp_SetFxmEditorOpener(nullptr);
    app.Stop();
    for (ZvDialog* d : opened.made) d->Release();
    gOpened = nullptr;
  }
  QelAppTonmeshCoreScreens* Core() { return app.Core(); }
};

// The chain's answer to a few blocks of a decaying tone.
std::vector<int32_t> Render(QelFxP* chain, const ZvAudioFormat& format) {
  std::vector<int32_t> out;
  if (!chain) return out;
  std::vector<int32_t> block(static_cast<size_t>(format.samplesPerBlock));
  for (int b = 0; b < 6; ++b) {
    for (size_t i = 0; i < block.size(); ++i) {
      const double t = static_cast<double>(b * block.size() + i);
      block[i] = b < 2 ? static_cast<int32_t>(std::sin(t * 0.05) * 0x400000) : 0;
    }
    chain->Process(block.data(), nullptr);
    out.insert(out.end(), block.begin(), block.end());
  }
  return out;
}

// A 16-bit stereo WAV at 44100 Hz holding one value.
std::string ConstantWav(uint32_t frames, int16_t value) {
  auto le = [](std::string* s, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s->push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  std::string w = "RIFF";
  le(&w, 36 + frames * 4, 4);
  w += "WAVEfmt ";
  le(&w, 16, 4);
  le(&w, 1, 2);
  le(&w, 2, 2);
  le(&w, 44100, 4);
  le(&w, 44100 * 4, 4);
  le(&w, 4, 2);
  le(&w, 16, 2);
  w += "data";
  le(&w, frames * 4, 4);
  for (uint32_t i = 0; i < 2 * frames; ++i) le(&w, static_cast<uint16_t>(value), 2);
  return w;
}

std::string EditorOf(const std::string& type) { return type == "reverb" || type == "delay" ? "id:" + type : ""; }

}  // namespace

TEST(FxSlotEditor, BuildChainTextEditsOnlyTheTakenUnit) {
  const struct {
    const char* name;
    const char* text;
    const char* params;
    const char* result;
  } cases[] = {
      {"a unit with p", "<fxm><unit t=\"reverb\" p=\"1=.5\"/></fxm>", "1=.7",
       "<fxm><unit t=\"reverb\" p=\"1=.7\"/></fxm>"},
      {"a unit without p", "<fxm><unit t=\"reverb\"/></fxm>", "1=.7",
       "<fxm><unit t=\"reverb\" p=\"1=.7\"/></fxm>"},
      {"the second unit has p, the first is edited",
       "<fxm><unit t=\"delay\"/><unit t=\"reverb\" p=\"9=9\"/></fxm>", "1024=2",
       "<fxm><unit t=\"delay\" p=\"1024=2\"/><unit t=\"reverb\" p=\"9=9\"/></fxm>"},
      {"junctions and units without editors are passed",
       "<fxm><unit t=\"j\" p=\"x\"/><unit t=\"c/random\" p=\"y\"/><unit t=\"delay\" r=\"s\" "
       "p=\"1=1\"/></fxm>",
       "1=2",
       "<fxm><unit t=\"j\" p=\"x\"/><unit t=\"c/random\" p=\"y\"/><unit t=\"delay\" r=\"s\" "
       "p=\"1=2\"/></fxm>"},
      {"a quote in the parameters never closes the value", "<fxm><unit t=\"reverb\"/></fxm>",
       "1=\"><x", "<fxm><unit t=\"reverb\" p=\"1=x\"/></fxm>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FxSlotUnitScan scan = FxSlot_ScanUnits(c.text, EditorOf);
    EXPECT_NE(scan.unit, 0);
    EXPECT_EQ(FxSlot_BuildChainText(c.text, scan, c.params), c.result);
  }
  const FxSlotUnitScan none = FxSlot_ScanUnits(kNoEditors, EditorOf);
  EXPECT_EQ(none.unit, 0);
  EXPECT_EQ(none.scanned, 2);
  EXPECT_EQ(FxSlot_BuildChainText(kNoEditors, none, "1=1"), kNoEditors);
}

// The editors take a chain text apart and make its chain in work linear
// in its length, whatever it holds: the unit the slot edits is found, its
// value replaced and the chain made (as the slot editor makes it). The work
// is the pages of the text, and of every block made on the way, visited.
TEST(FxSlotEditor, AChainTextIsEditedAndMadeInWorkLinearInItsLength) {
  QelFxRegisterCoreUnits();
  // piece again and again, to at least n bytes.
  auto fill = [](const std::string& piece, int32_t n) {
    std::string out;
    while (out.size() < size_t(n)) out += piece;
    return out;
  };
  const std::string reverb = "<unit t=\"reverb\" p=\"1=.5\"/>";
  struct Case {
    const char* name;
    std::function<std::string(int32_t)> text;  // of about n bytes
    int32_t unit;                              // the unit taken, counted from 1
  };
  const Case cases[] = {
      {"stray '<' before the unit",
       [&](int32_t n) { return "<fxm>" + fill("<", n) + reverb + "</fxm>"; }, 1},
      {"unit words without a type",
       [&](int32_t n) { return "<fxm>" + fill("<unit x ", n) + "/>" + reverb + "</fxm>"; }, 1},
      {"the taken unit's element of many attributes",
       [&](int32_t n) { return "<fxm><unit t=\"reverb\"" + fill(" x=\"<\"", n) + "/></fxm>"; },
       1},
      {"quotes to the end after the taken unit",
       [&](int32_t n) { return "<fxm><unit t=\"reverb\" " + fill("\"", n); }, 1},
  };
  ZvAudioFormat format;
  ASSERT_EQ(ZvAudioFormat_Make(44100, 2, 1024, &format), ZV_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> taken;
    const LinearWork w = LinearWork_Measure(
        c.text, 160 << 10,
        [&](const char* text, size_t length) {
          const std::string chain(text, length);
          const FxSlotUnitScan scan = FxSlot_ScanUnits(chain, EditorOf);
          const std::string edited = FxSlot_BuildChainText(chain, scan, "1=.7");
          taken.push_back(scan.unit);
          ZvPtrResult<QelFxP> made =
              QelFxP_CreateFromText(edited.data(), static_cast<int32_t>(edited.size()), &format);
          if (made.ok() && made.ptr) made.ptr->Release();
          FxSlot_ScanUnits(edited, nullptr);
        },
        true);
    EXPECT_EQ(taken, (std::vector<int32_t>{c.unit, c.unit}));
    EXPECT_TRUE(LinearWork_Linear(w)) << LinearWork_Describe(w);
  }
}

TEST(FxSlotEditor, FxmFilesByTheirExtension) {
  const struct {
    const char* name;
    int32_t fxm;
  } cases[] = {{"a.fxm", 1}, {"A.FXM", 1}, {"a.fxm.bak", 0}, {"fxm", 0}, {"a.fx", 0},
               {"dir.fxm/a", 0}, {".fxm", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(QelIsFxmFile(c.name), c.fxm);
  }
}

TEST(FxSlotEditor, ReverbWithAJunctionOpensTheReverbsEditorAndCancelRestores) {
  REQUIRE_CONTENT();
  SlotRig rig;
  ASSERT_TRUE(rig.Start());
  QelAppTonmeshCoreScreens* core = rig.Core();
  rig.holder.text = kReverbJunction;
  ASSERT_EQ(FxSlot_ApplyHolder(core, &rig.holder), ZV_OK);
  ASSERT_TRUE(rig.holder.chain);
  ZvAudioFormat format = rig.holder.chain->Format();
  // The sound before the edit, from a fresh chain of the same text.
  ZvRef<QelFxP> fresh;
  ASSERT_EQ(FxSlot_MakeChain(core, kReverbJunction, &fresh), ZV_OK);
  const std::vector<int32_t> before = Render(fresh.get(), format);

  FxSlotEditor* e = core->OpenFxSlotEditor(&rig.holder, 0);
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(rig.opened.unitIds, std::vector<std::string>{"corvastrelle/synvale/p/reverb/gui2"});
  EXPECT_EQ(rig.opened.graphs, 0);
  EXPECT_EQ(rig.opened.unitParams, "0=1.;1=.3;1027=1.5;1028=.5");
  // A live change reaches the text and the playing chain.
  QelFxP* live = rig.holder.chain.get();
  rig.opened.unit.onApply(rig.opened.unit.context, e->UnitEditor(), 0, "0=.2;1=1.;1027=4.");
  EXPECT_NE(rig.holder.text.find("p=\"0=.2;1=1.;1027=4.\""), std::string::npos);
  EXPECT_NE(rig.holder.text.find("<unit t=\"j\" i=\"0,.7;1,.7\"/>"), std::string::npos);
  EXPECT_EQ(rig.holder.chain.get(), live);
  EXPECT_NE(Render(live, format), before) << "the change is heard";
  // Cancel: the text byte for byte, and the sound of before.
  ZvDialog* editor = e->UnitEditor();
  rig.opened.unit.onClose(rig.opened.unit.context, editor, 0);
  EXPECT_EQ(core->fxSlotEditor_.get(), nullptr);
  EXPECT_EQ(rig.holder.text, kReverbJunction);
  EXPECT_EQ(Render(rig.holder.chain.get(), format), before);
}

TEST(FxSlotEditor, EveryEditKeepsOneParameterValueInTheUnit) {
  REQUIRE_CONTENT();
  struct Case {
    const char* name;
    const char* chain;
    const char* tail;  // what follows the edited unit, kept as it was
  } cases[] = {
      {"a unit with p", kReverbJunction, "<unit t=\"j\" i=\"0,.7;1,.7\"/>\n</fxm>\n"},
      {"a unit without p", "<fxm>\n  <unit t=\"delay\"/>\n</fxm>\n", "\n</fxm>\n"},
  };
  // Longer and shorter than each other, as moving sliders makes them.
  const char* const edits[] = {"0=.2;", "0=.25;1=1.;1027=4.;1028=.1;1029=7", "1=.5;", "1024=3;"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SlotRig rig;
    ASSERT_TRUE(rig.Start());
    QelAppTonmeshCoreScreens* core = rig.Core();
    rig.holder.text = c.chain;
    ASSERT_EQ(FxSlot_ApplyHolder(core, &rig.holder), ZV_OK);
    FxSlotEditor* e = core->OpenFxSlotEditor(&rig.holder, 0);
    ASSERT_NE(e, nullptr);
    for (const char* params : edits) {
      SCOPED_TRACE(params);
      rig.opened.unit.onApply(rig.opened.unit.context, e->UnitEditor(), 0, params);
      const std::string& text = rig.holder.text;
      const size_t unit = text.find("<unit ");
      const size_t unitEnd = text.find("/>", unit);
      ASSERT_NE(unitEnd, std::string::npos) << text;
      const std::string element = text.substr(unit, unitEnd - unit);
      EXPECT_EQ(element.find(" p=\""), element.rfind(" p=\"")) << text;
      EXPECT_NE(element.find(std::string(" p=\"") + params + "\""), std::string::npos) << text;
      EXPECT_EQ(text.substr(text.size() - std::strlen(c.tail)), c.tail) << text;
      ZvRef<QelFxP> chain;
      EXPECT_EQ(FxSlot_MakeChain(core, text, &chain), ZV_OK) << text;
    }
    rig.opened.unit.onOk(rig.opened.unit.context, e->UnitEditor(), 0);
  }
}

TEST(FxSlotEditor, UnitsWithoutEditorsOpenTheGraphEditor) {
  REQUIRE_CONTENT();
  SlotRig rig;
  ASSERT_TRUE(rig.Start());
  QelAppTonmeshCoreScreens* core = rig.Core();
  rig.holder.text = kNoEditors;
  ASSERT_EQ(FxSlot_ApplyHolder(core, &rig.holder), ZV_OK);
  FxSlotEditor* e = core->OpenFxSlotEditor(&rig.holder, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(rig.opened.unitIds.empty());
  ASSERT_EQ(rig.opened.graphs, 1);
  EXPECT_EQ(rig.opened.graphText, kNoEditors);
  EXPECT_EQ(rig.opened.graph.size, QEL_FXM_EDITOR_SETUP_SIZE);
  const QelFxmEditorSetup& s = rig.opened.graph;
  // A structural edit replaces the live chain; a text that makes no chain
  // leaves it.
  const std::string delay = "<fxm><unit t=\"delay\"/></fxm>";
  s.onGraphText(s.host, e->ChainEditor(), delay.c_str(), static_cast<int32_t>(delay.size()));
  QelFxP* made = rig.holder.chain.get();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(rig.holder.text, delay);
  const std::string bad = "<fxm><unit t=\"no such unit\"/></fxm>";
  s.onGraphText(s.host, e->ChainEditor(), bad.c_str(), static_cast<int32_t>(bad.size()));
  EXPECT_EQ(rig.holder.chain.get(), made);
  EXPECT_EQ(rig.holder.text, delay);
  // The file access: below the data folder only.
  EXPECT_EQ(s.openStream(s.host, e->ChainEditor(), "../x.fxm", "wb"), nullptr);
  EXPECT_EQ(s.openStream(s.host, e->ChainEditor(), "/etc/x.fxm", "wb"), nullptr);
  EXPECT_EQ(s.openStream(s.host, e->ChainEditor(), "a/../../x.fxm", "wb"), nullptr);
  ZvStream* w = s.openStream(s.host, e->ChainEditor(), "corvastrelle/tonmesh/fx/new.fxm", "wb");
  ASSERT_NE(w, nullptr);
  w->Write("<fxm/>", 6);
  EXPECT_EQ(w->Close(), 0);
  w->Release();
  EXPECT_TRUE(rig.app.rig.folder.Exists("corvastrelle/tonmesh/fx/new.fxm"));
  // "wbx", for a name where nothing was when the person gave it, replaces
  // nothing at its close: a file of the user's that came meanwhile stays;
  // "wb" (after a Yes) replaces it whole.
  for (const char* mode : {"wbx", "wb"}) {
    SCOPED_TRACE(mode);
    const std::string mine = "corvastrelle/tonmesh/fx/mine.fxm";
    std::filesystem::remove(rig.app.rig.folder / mine);
    ZvStream* x = s.openStream(s.host, e->ChainEditor(), mine.c_str(), mode);
    ASSERT_NE(x, nullptr);
    x->Write("<fxm/>", 6);
    rig.app.rig.folder.Write(mine, "the user's");
    EXPECT_EQ(x->Close(), std::string(mode) == "wbx" ? -1 : 0);
    x->Release();
    EXPECT_EQ(rig.app.rig.folder.Read(mine),
              std::string(mode) == "wbx" ? "the user's" : "<fxm/>");
  }
  // Done takes the editor's text.
  static_cast<FakeFxm*>(e->ChainEditor())->xml = delay;
  s.onOk(s.context, e->ChainEditor(), 0);
  EXPECT_EQ(core->fxSlotEditor_.get(), nullptr);
  EXPECT_EQ(rig.holder.text, delay);
}

TEST(FxSlotEditor, CellSlotsEditTheMixChainsAndNothingOpensWithoutAnEditor) {
  REQUIRE_CONTENT();
  SlotRig rig;
  ASSERT_TRUE(rig.Start());
  QelAppTonmeshCoreScreens* core = rig.Core();
  // The master chain cell of the skin.
  int32_t column = -1, row = -1;
  const TonmeshGridLayout* l = core->Engine().GridLayout();
  for (int32_t r = 0; r < l->rows && column < 0; ++r)
    for (int32_t c = 0; c < l->columns && column < 0; ++c)
      if (core->ChainIndexOf(c, r) == 0) column = c, row = r;
  ASSERT_GE(column, 0);
  core->Glue().chainText[0] = "corvastrelle/tonmesh/fx/echo.fxm";
  ASSERT_EQ(core->ApplyFxCell(column, row, 0), ZV_OK);
  ASSERT_NE(core->Engine().GetChain(0), nullptr);
  core->selColumn_.store(column);
  core->selRow_.store(row);
  FxSlotEditor* e = core->OpenFxSlotEditor(nullptr, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(rig.opened.unitIds, std::vector<std::string>{"corvastrelle/synvale/p/delay/gui2"});
  rig.opened.unit.onApply(rig.opened.unit.context, e->UnitEditor(), 0, "1024=3");
  EXPECT_NE(core->Glue().chainText[0].find("<unit t=\"delay\" p=\"1024=3\"/>"), std::string::npos);
  rig.opened.unit.onOk(rig.opened.unit.context, e->UnitEditor(), 0);
  EXPECT_EQ(core->fxSlotEditor_.get(), nullptr);
  // With no editor registered nothing opens and the slot stays.
  QelApp_SetUnitEditorOpener(nullptr);
  QelApp_SetFxmEditorOpener(nullptr);
  const std::string text = core->Glue().chainText[0];
  EXPECT_EQ(core->OpenFxSlotEditor(nullptr, 0), nullptr);
  EXPECT_EQ(core->Glue().chainText[0], text);
}

TEST(FxSlotEditor, TheTakePlayersAndTheInputsChainsPlayWhereTheyAreHeard) {
  REQUIRE_CONTENT();
  SlotRig rig;
  ASSERT_TRUE(rig.Start());
  QelAppTonmeshCoreScreens* core = rig.Core();
  QelAppTonmeshCoreGlue& glue = core->Glue();
  // Take row 17: the take player's chain, empty at first (the graph
  // editor); every new chain is installed in the take player's effect.
  glue.options.voice.showAdv2 = 1;
  core->ShowTakeList();
  ListList* list = core->ListOfScreen(TONMESH_SCREEN_TAKES);
  ASSERT_NE(list, nullptr);
  list->SelectIndex(17, 0);
  core->OnTakeRow(0);
  FxSlotEditor* e = core->fxSlotEditor_.get();
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(rig.opened.graphs, 1);
  const QelFxmEditorSetup& s = rig.opened.graph;
  const std::string half = "<fxm><unit t=\"amplifier\" p=\"1024=.5\"/></fxm>";
  s.onGraphText(s.host, e->ChainEditor(), half.c_str(), static_cast<int32_t>(half.size()));
  ASSERT_NE(core->takePlayerFx_.chain.get(), nullptr);
  EXPECT_EQ(glue.takeEffect.Chain(), core->takePlayerFx_.chain.get());
  static_cast<FakeFxm*>(e->ChainEditor())->xml = half;
  s.onOk(s.context, e->ChainEditor(), 0);
  // A take chosen on the take screen plays through it.
  const std::string folder = core->TakeFolder();
  rig.app.rig.folder.Write(folder + "/t.wav", ConstantWav(4410, 6000));
  core->ShowTakeList();
  int32_t row = -1;
  for (int32_t r = 0; r < list->GetRowCount(); ++r)
    if (std::string(list->GetItemText(r)).find("t.wav") != std::string::npos) row = r;
  ASSERT_GE(row, 0);
  list->SelectIndex(row, 0);
  core->OnTakeRow(0);
  ASSERT_TRUE(glue.rec.engineStream);
  EXPECT_EQ(glue.rec.engineStream->Effect(), &glue.takeEffect);
  glue.StopEngineStream();

  // 'c': the capture input chain. Its edits reach the options and the
  // capture's text, and the takes run the editor's chain.
  AudioCapture* capture = glue.capture.get();
  ASSERT_NE(capture, nullptr);
  glue.options.voice.inputFx = 1;
  glue.ApplyInputFxOptions();
  TonmeshRecordFormat format;
  format.extension = "wav";
  format.bits = 16;
  format.rate = 44100;
  format.channels = 2;
  rig.app.rig.folder.Write("in/.keep", "");
  rig.opened.unitIds.clear();
  core->captureChainOpener();
  e = core->fxSlotEditor_.get();
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(rig.opened.unitIds,
            std::vector<std::string>{"corvastrelle/synvale/p/compressor/gui2"});
  ASSERT_EQ(capture->Open((rig.app.rig.folder / "in/take.wav").c_str(), format), ZV_OK);
  EXPECT_EQ(capture->GetChainUnitSlot()->Chain(), core->captureFx_.chain.get());
  rig.opened.unit.onApply(rig.opened.unit.context, e->UnitEditor(), 0, "1024=1;1028=-30.");
  EXPECT_NE(glue.options.inputFxText.find("p=\"1024=1;1028=-30.\""), std::string::npos);
  EXPECT_EQ(capture->GetInputChainText(), glue.options.inputFxText);
  rig.opened.unit.onOk(rig.opened.unit.context, e->UnitEditor(), 0);
  EXPECT_EQ(capture->Close(), 1);
  EXPECT_EQ(capture->GetChainUnitSlot()->Chain(), nullptr);
  // Row 12 turns the input effects off for the capture too.
  core->ShowTakeList();
  list->SelectIndex(12, 0);
  core->OnTakeRow(0);
  EXPECT_EQ(glue.options.voice.inputFx, 0);
  EXPECT_EQ(capture->IsInputFxEnabled(), 0);
}

TEST(FxSlotEditor, ShippedChainsMakeChains) {
  REQUIRE_CONTENT();
  AppRig rig;
  ASSERT_TRUE(rig.MountContent());
  QelFxRegisterCoreUnits();
  ZvAudioFormat format;
  ASSERT_EQ(ZvAudioFormat_Make(44100, 2, 1024, &format), ZV_OK);
  for (const char* f : {"hall_reverb.fxm", "echo.fxm", "level_trim.fxm"}) {
    SCOPED_TRACE(f);
    uint32_t size = 0;
    std::unique_ptr<uint8_t[]> data(
        rig.context.fileSystem.LoadFile((std::string("corvastrelle/tonmesh/fx/") + f).c_str(), &size));
    ASSERT_TRUE(data && size > 0);
    ZvPtrResult<QelFxP> chain = QelFxP_CreateFromText(reinterpret_cast<const char*>(data.get()),
                                                     static_cast<int32_t>(size), &format);
    ASSERT_TRUE(chain.ok());
    chain.ptr->Release();
  }
}

TEST(TonmeshFxList, SaveAsDeleteAndTheAdvancedRows) {
  REQUIRE_CONTENT();
  SlotRig rig;
  ASSERT_TRUE(rig.Start());
  QelAppTonmeshCoreScreens* core = rig.Core();
  core->fxList_.holder = &rig.holder;
  ASSERT_EQ(core->ShowFxList(nullptr), ZV_OK);
  ListList* list = core->ListOfScreen(TONMESH_SCREEN_FX_LIST);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->GetRowCount(), 2 + 3) << "two header rows and the shipped chains";
  // Row 1: the advanced rows.
  list->SelectIndex(1, 0);
  core->OnFxListRow();
  EXPECT_EQ(list->Headers().size(), 6u);
  // Row 0: the slot's state flips.
  list->SelectIndex(0, 0);
  EXPECT_EQ(core->OnFxListRow(), 0);
  EXPECT_EQ(rig.holder.flag, 1);
  EXPECT_STREQ(list->Gadget()->GetItemText(0), core->GetText(1122));
  // Row 5: the restricted editor mode.
  list->SelectIndex(5, 0);
  core->OnFxListRow();
  EXPECT_EQ(core->fxRestrictedEditor_, 1);
  // Row 3: save mode; a file row asks for the name; bad names are refused.
  auto chooseEcho = [&]() {
    for (int32_t r = 0; r < list->GetRowCount(); ++r) {
      if (std::string(list->GetItemText(r)).find("echo.fxm") != std::string::npos) {
        list->SelectIndex(r, 0);
        return true;
      }
    }
    return false;
  };
  for (const char* bad : {"a/b", "..", ""}) {
    SCOPED_TRACE(bad);
    list->SelectIndex(3, 0);
    core->OnFxListRow();
    ASSERT_EQ(core->fxList_.mode, 1);
    ASSERT_TRUE(chooseEcho());
    rig.app.ui.entries.push_back(bad);
    core->OnFxListRow();
    EXPECT_FALSE(rig.app.rig.folder.Exists("corvastrelle/tonmesh/fx/a/b.fxm"));
    EXPECT_FALSE(rig.app.rig.folder.Exists("corvastrelle/tonmesh/.fxm"));
    core->fxList_.mode = 0;
    core->ShowFxList(nullptr);
  }
  list->SelectIndex(3, 0);
  core->OnFxListRow();
  ASSERT_TRUE(chooseEcho());
  rig.app.ui.entries.push_back("my echo");
  core->OnFxListRow();
  ASSERT_TRUE(rig.app.rig.folder.Exists("corvastrelle/tonmesh/fx/my echo.fxm"));
  EXPECT_EQ(core->fxList_.mode, 0);
  // Row 4: delete mode asks first.
  auto chooseMine = [&]() {
    for (int32_t r = 0; r < list->GetRowCount(); ++r)
      if (std::string(list->GetItemText(r)).find("my echo.fxm") != std::string::npos) {
        list->SelectIndex(r, 0);
        return true;
      }
    return false;
  };
  list->SelectIndex(4, 0);
  core->OnFxListRow();
  ASSERT_EQ(core->fxList_.mode, 2);
  ASSERT_TRUE(chooseMine());
  rig.app.ui.boxAnswer = 0;
  const size_t boxes = rig.app.ui.boxes.size();
  core->OnFxListRow();
  EXPECT_GT(rig.app.ui.boxes.size(), boxes);
  EXPECT_TRUE(rig.app.rig.folder.Exists("corvastrelle/tonmesh/fx/my echo.fxm"));
  ASSERT_TRUE(chooseMine());
  rig.app.ui.boxAnswer = 1;
  core->OnFxListRow();
  EXPECT_FALSE(rig.app.rig.folder.Exists("corvastrelle/tonmesh/fx/my echo.fxm"));
  // Row 0 leaves the mode; row 2 clears the slot; a file row sets it.
  list->SelectIndex(0, 0);
  core->OnFxListRow();
  EXPECT_EQ(core->fxList_.mode, 0);
  ASSERT_TRUE(chooseEcho());
  core->OnFxListRow();
  EXPECT_EQ(rig.holder.text, "corvastrelle/tonmesh/fx/echo.fxm");
  EXPECT_TRUE(rig.holder.chain);
  list->SelectIndex(2, 0);
  core->OnFxListRow();
  EXPECT_EQ(rig.holder.text, "");
  EXPECT_FALSE(rig.holder.chain);
  core->fxList_.holder = nullptr;
}

// A track's chain passed by ("Effect: bypassed", the mixer's bypass flag,
// which a mix also brings with it) shows on its cell in both skins: the
// cell is no longer filled, it is framed and struck through. Choosing a
// chain from the list makes it heard, and the cell filled, again.
TEST(TonmeshFxList, ABypassedChainShowsOnItsCellAndAChosenChainIsHeard) {
  REQUIRE_CONTENT();
  for (const auto& size : {std::pair<int32_t, int32_t>{480, 536}, {240, 268}}) {
    SCOPED_TRACE(size.first);
    TonmeshAppHarness h(size.first, size.second);
    ASSERT_TRUE(h.Start());
    h.Advance(3100);
    QelAppTonmeshCoreScreens* core = h.Core();
    // The chords' chain (track 2) in the effect column.
    const int32_t column = 5, row = 3, chain = 3;
    ASSERT_EQ(core->ChainIndexOf(column, row), chain);
    const TonmeshGridCell* cell = core->Engine().GetCell(column, row);
    ASSERT_NE(cell, nullptr);
    ASSERT_TRUE(core->Engine().GetChain(chain)) << "the opening mix gives the chords a chain";
    const uint32_t fill =
        ZvRgb565_Expand(ZvRgb565_FromColour(core->Skin()->Colours().trackfxfillc));
    // Inside the cell, away from its label and its stroke; on its left edge.
    const int32_t ix = cell->right - 3, iy = cell->bottom - 3;
    const int32_t ex = cell->left, ey = (cell->top + cell->bottom) / 2;
    auto paint = [&]() {
      core->SetSelection(1, 1);  // the focus frame elsewhere
      h.Paint();
    };
    paint();
    EXPECT_EQ(h.rig.Pixel(ix, iy), fill) << "heard: filled";
    // The list's first row passes it by.
    core->SetSelection(column, row);
    ASSERT_EQ(core->ShowFxList(nullptr), ZV_OK);
    ListList* list = core->ListOfScreen(TONMESH_SCREEN_FX_LIST);
    ASSERT_NE(list, nullptr);
    list->SelectIndex(0, 0);
    core->OnFxListRow();
    EXPECT_EQ(core->Engine().chainBypass[chain], 1);
    EXPECT_STREQ(list->Gadget()->GetItemText(0), core->GetText(1122));
    core->ReturnFromList();
    paint();
    EXPECT_NE(h.rig.Pixel(ix, iy), fill) << "bypassed: not filled";
    EXPECT_EQ(h.rig.Pixel(ex, ey), fill) << "bypassed: framed";
    // A chain chosen from the list is heard.
    core->SetSelection(column, row);
    ASSERT_EQ(core->ShowFxList(nullptr), ZV_OK);
    EXPECT_STREQ(list->Gadget()->GetItemText(0), core->GetText(1122));
    bool chosen = false;
    for (int32_t r = 0; r < list->GetRowCount() && !chosen; ++r) {
      if (std::string(list->GetItemText(r)).find("echo.fxm") == std::string::npos) continue;
      list->SelectIndex(r, 0);
      chosen = true;
    }
    ASSERT_TRUE(chosen);
    core->OnFxListRow();
    EXPECT_EQ(core->Engine().chainBypass[chain], 0);
    EXPECT_EQ(core->ChainLabel(chain), "echo");
    if (core->screen_.load() != TONMESH_SCREEN_MIXER) core->ReturnFromList();
    paint();
    EXPECT_EQ(h.rig.Pixel(ix, iy), fill) << "heard again: filled";
    // A mix that brings its chain passed by says so in the list too.
    core->Engine().chainBypass[chain] = 1;
    core->SetSelection(column, row);
    ASSERT_EQ(core->ShowFxList(nullptr), ZV_OK);
    EXPECT_STREQ(list->Gadget()->GetItemText(0), core->GetText(1122));
    core->ReturnFromList();
    h.Stop();
  }
}

TEST(FxSlotEditor, TheTakeButtonLeadsToTheTakeScreenAndItsChains) {
  REQUIRE_CONTENT();
  SlotRig rig;
  ASSERT_TRUE(rig.Start());
  TonmeshAppHarness& h = rig.app;
  QelAppTonmeshCoreScreens* core = rig.Core();
  QelAppTonmeshCoreGlue& glue = core->Glue();
  ASSERT_EQ(core->captureAvailable_, 1) << "the Offline input records";
  // The shipped skin's take button, then a file cell: the take screen for
  // that cell.
  const TonmeshGridLayout* l = core->Engine().GridLayout();
  int32_t takeColumn = -1;
  for (int32_t c = 0; c < l->columns; ++c)
    if (core->Engine().GetCell(c, 0)->kind == TONMESH_KIND_TAKE) takeColumn = c;
  ASSERT_GE(takeColumn, 0);
  const int32_t column = l->firstTrackCellX + 2, row = l->firstTrackCellY + 1;
  auto enter = [&] {
    int32_t x, y;
    h.CellCentre(takeColumn, 0, &x, &y);
    h.Tap(x, y);
    EXPECT_EQ(core->operationMode_.load(), 9);
    h.CellCentre(column, row, &x, &y);
    h.Tap(x, y);
    ASSERT_EQ(core->screen_.load(), TONMESH_SCREEN_TAKES);
    EXPECT_EQ(glue.take.targetColumn, column);
    EXPECT_EQ(glue.take.targetRow, row);
  };
  enter();
  // 'c' edits the capture input's chain over the take screen; Cancel goes
  // back to the take screen, whose list has the keys again.
  h.Key('c');
  ASSERT_NE(core->fxSlotEditor_.get(), nullptr);
  EXPECT_EQ(rig.opened.unitIds.size(), 1u);
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_TAKES);
  ListList* takes = core->ListOfScreen(TONMESH_SCREEN_TAKES);
  ASSERT_NE(takes, nullptr);
  rig.opened.unit.onClose(rig.opened.unit.context, core->fxSlotEditor_->UnitEditor(), 0);
  h.Deliver();
  EXPECT_EQ(core->fxSlotEditor_.get(), nullptr);
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_TAKES);
  EXPECT_TRUE(takes->Gadget()->HasFocus());
  core->ReturnFromList();
  h.Deliver();
  // "More take settings..." (row 6), then row 17 edits the take player's
  // chain.
  enter();
  ListList* list = core->ListOfScreen(TONMESH_SCREEN_TAKES);
  ASSERT_NE(list, nullptr);
  list->SelectIndex(6, 0);
  h.Key(ZV_KEY_ACTION);
  h.Deliver();
  ASSERT_GT(list->GetRowCount(), 17);
  EXPECT_STREQ(list->GetItemText(17), core->GetText(1161));
  list->SelectIndex(17, 0);
  h.Key(ZV_KEY_ACTION);
  h.Deliver();
  EXPECT_EQ(rig.opened.graphs, 1);
  core->CloseFxSlotEditor();
  h.Deliver();
  // The right soft key records the take for the cell and stops it; its
  // first press asks for the takes folder (turned down here) and records
  // nothing.
  enter();
  h.Key(TONMESH_KEY_RECORD);
  EXPECT_FALSE(glue.capture->IsOpen()) << "the answer started a take";
  h.Key(TONMESH_KEY_RECORD);
  ASSERT_TRUE(glue.capture->IsOpen());
  const std::string take = glue.take.path;
  h.Key(TONMESH_KEY_TAKE);
  EXPECT_FALSE(glue.capture->IsOpen());
  EXPECT_TRUE(h.rig.folder.Exists(take)) << take;
  // The take screen stays on its settings rows, not in a file mode.
  EXPECT_EQ(core->screen_.load(), TONMESH_SCREEN_TAKES);
  EXPECT_EQ(core->ListHelpLineText(TONMESH_SCREEN_TAKES), core->GetText(89));
  EXPECT_STREQ(list->GetItemText(1), core->GetText(483));
}
