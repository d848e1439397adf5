// The drum synth editor: two oscillators and a noise filter, each with its
// envelope and modulation, and the parameters to and from the clipboard.
// Its string holds what differs from the unit's own defaults, and always the
// first oscillator's frequency, which the unit keeps when a string leaves it
// out. Every value is written with the decimals its label shows, so the unit
// plays what the editor shows.
#include <cstring>
#include <memory>

#include "foundation/zv_clipboard.h"
#include "gui/zv_gadget.h"
#include "mixer/qel_context.h"
#include "synth_editor/unit_editors/unit_editors.h"

namespace {

const char* const kFilterRows[] = {"1 - Low pass", "2 - High pass", "3 - Band pass"};

const EditorSpec& ThisSpec() {
  static const EditorSpec spec = [] {
    EditorSpec s;
    s.type = "tg/dsynth";
    s.description = "corvastrelle/synvale/p/tg/dsynth/gui.xml";
    s.callbacks = {"okbutton",       "cancelbutton",   "importbutton",     "exportbutton",
                   "ftypelist",      "faddclickcheckbox", "fusenotescheckbox",
                   "falevelslider",  "fattackslider",  "fdecayslider",     "fdelayslider",
                   "femodslider",    "ffreqslider",    "fqslider",         "frateslider",
                   "o1alevelslider", "o1attackslider", "o1decayslider",    "o1delayslider",
                   "o1emodslider",   "o1freqslider",   "o1omodslider",     "o1rateslider",
                   "o2alevelslider", "o2attackslider", "o2decayslider",    "o2delayslider",
                   "o2emodslider",   "o2freqslider",   "o2omodslider",     "o2rateslider"};
    const double fixed = 1.0 / UNIT_ONE;
    const double ms = 1000.0 / UNIT_ONE;
    // count positions of p / 1000 (seconds or levels).
    auto thousandths = [&](int32_t id, const char* slider, const char* label, int32_t def,
                           int32_t count, const char* format, double scale, int digits) {
      return UnitSlider(id, slider, label, UnitParamKind::Fixed, def, UnitLinear(UNIT_ONE, 1000),
                        count - 1, format, scale, UnitValueText::Double, digits);
    };
    auto emod = [&](int32_t id, const char* slider, const char* label, int32_t def, int digits) {
      return UnitSlider(id, slider, label, UnitParamKind::Fixed, def,
                        UnitLinear(UNIT_ONE, 1000, 0, -1000), 1999, "%0.3f", fixed,
                        UnitValueText::Double, digits);
    };
    ParamSpec o1freq = UnitSlider(1296, "o1freqslider", "o1freqlabel", UnitParamKind::Int, 200000,
                                  UnitLinear(100, 1, 0, 300), 8699, "%0.1f", 0.001,
                                  UnitValueText::Int);
    o1freq.always = true;
    s.params = {
        UnitList(1289, "ftypelist", 2, kFilterRows, 3),
        UnitCheck(1280, "faddclickcheckbox", 0),
        thousandths(1281, "falevelslider", "falevellabel", 0x800000, 1000, "%0.3f", fixed, 3),
        thousandths(1282, "fattackslider", "fattacklabel", 0, 1000, "%.0f", ms, 3),
        thousandths(1283, "fdecayslider", "fdecaylabel", 1677721, 1000, "%.0f", ms, 3),
        thousandths(1284, "fdelayslider", "fdelaylabel", 83886, 200, "%.0f", ms, 3),
        emod(1285, "femodslider", "femodlabel", 0, 3),
        UnitSlider(1286, "ffreqslider", "ffreqlabel", UnitParamKind::Int, 6000,
                   UnitLinear(1, 1, 0, 10), 14989, "%d", 1.0, UnitValueText::Int),
        UnitSlider(1287, "fqslider", "fqlabel", UnitParamKind::Fixed, 5033164,
                   UnitLinear(UNIT_ONE, 1000, 0, 2), 39997, "%0.3f", fixed, UnitValueText::Double, 3),
        thousandths(1288, "frateslider", "fratelabel", 838860, 1000, "%0.3f", fixed, 3),
        UnitCheck(1290, "fusenotescheckbox", 1),
        thousandths(1291, "o1alevelslider", "o1alevellabel", 0, 1000, "%0.3f", fixed, 3),
        thousandths(1292, "o1attackslider", "o1attacklabel", 0, 1000, "%.0f", ms, 3),
        thousandths(1293, "o1decayslider", "o1decaylabel", 0, 5000, "%.0f", ms, 3),
        thousandths(1294, "o1delayslider", "o1delaylabel", 0, 200, "%.0f", ms, 3),
        emod(1295, "o1emodslider", "o1emodlabel", 0, 3),
        o1freq,
        thousandths(1297, "o1omodslider", "o1omodlabel", 1677721, 1000, "%0.3f", fixed, 3),
        thousandths(1298, "o1rateslider", "o1ratelabel", 1677721, 1000, "%0.3f", fixed, 3),
        thousandths(1299, "o2alevelslider", "o2alevellabel", 12582912, 1000, "%0.3f", fixed, 3),
        thousandths(1300, "o2attackslider", "o2attacklabel", 167772, 1000, "%.0f", ms, 3),
        thousandths(1301, "o2decayslider", "o2decaylabel", 3355443, 5000, "%.0f", ms, 3),
        thousandths(1302, "o2delayslider", "o2delaylabel", 83886, 200, "%.0f", ms, 3),
        emod(1303, "o2emodslider", "o2emodlabel", 3355443, 3),
        UnitSlider(1304, "o2freqslider", "o2freqlabel", UnitParamKind::Fixed, 2 * UNIT_ONE,
                   UnitLinear(UNIT_ONE, 10, UNIT_ONE), 29, "%0.1f", fixed, UnitValueText::Double, 1),
        thousandths(1305, "o2omodslider", "o2omodlabel", 1677721, 1000, "%0.3f", fixed, 3),
        thousandths(1306, "o2rateslider", "o2ratelabel", 3355443, 1000, "%0.3f", fixed, 3)};
    for (int32_t id = 1280; id <= 1306; ++id) s.order.push_back(id);
    s.style = UnitStringStyle::Sparse;
    return s;
  }();
  return spec;
}

std::unique_ptr<UnitEditorModel> Model() { return std::make_unique<UnitEditorModel>(ThisSpec()); }

}  // namespace

UnitEditorKind UnitEditor_Dsynth() {
  UnitEditorKind k;
  k.type = "tg/dsynth";
  k.spec = ThisSpec;
  k.model = Model;
  k.dialog = [] { return UnitEditor_New<QelFxDialog_Dsynth>(Model()); };
  return k;
}

// ---------------------------------------------------------------------------
// The dialog: import from and export to the clipboard

int QelFxDialog_Dsynth::OnOtherGadget(ZvGadget* gadget, int32_t) {
  const char* name = gadget->GetName();
  if (std::strcmp(name, "importbutton") == 0) {
    Import();
    return 1;
  }
  if (std::strcmp(name, "exportbutton") == 0) {
    Export();
    return 1;
  }
  return 0;
}

void QelFxDialog_Dsynth::Import() {
  int32_t length = 0;
  std::unique_ptr<char[]> text(ZvClipboard_GetText(&length));
  if (!text) return;
  // A drum-synth string describes the whole sound, as the unit reads it:
  // what it leaves out is the default. The unit is sent the editor's own
  // string, so that it plays what the editor shows.
  Model().SetDefaults();
  Model().Parse(text.get(), length);
  Refresh();
  Send();
}

void QelFxDialog_Dsynth::Export() {
  const std::string params = Model().String();
  if (ZvClipboard_SetText(params.c_str()) != 1) return;
  QelContext* qel = AppContextOf(GetHost());
  if (qel && qel->hostDialogs)
    qel->hostDialogs->MessageBox("Done!", "Parameter data exported to clipboard.", 0);
}
