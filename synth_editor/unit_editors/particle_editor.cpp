// The particle editor: the thirteen parameters of the particle tone
// generator. Its string holds only what differs from the defaults.
#include "synth_editor/unit_editors/unit_editors.h"

namespace {

// Describes the particle tone generator as a table of parameters and registers it with the plain
// UnitEditorModel. Two helpers build the sliders, one for fixed-point fractions and one for whole
// numbers, and the table is made once and shared. Because a pair equal to its default is left out
// of the string, the defaults carry meaning: changing one here changes what an omitted pair stands
// for, so they must agree with those of the unit.
const EditorSpec& ThisSpec() {
  static const EditorSpec spec = [] {
    EditorSpec s;
    s.type = "tg/particle";
    s.description = "corvastrelle/synvale/p/tg/particle/gui.xml";
    s.callbacks = {"okbutton",           "cancelbutton",        "frequencyslider",
                   "harmonicsslider",    "frequencyvelocityslider", "amplitudeslider",
                   "attackslider",       "sustainslider",       "decayslider",
                   "pauseslider",        "numelementsslider",   "usenotescheckbox",
                   "octaveoffsetslider", "semioffsetslider",    "microoffsetslider"};
    const double fixed = 1.0 / UNIT_ONE;
    const double ms = 1000.0 / UNIT_ONE;  // durations are played in seconds; labels round to the millisecond
    // A position is shifted by offset and divided by steps to give a fraction of UNIT_ONE. With
    // 1000 steps and offset -1000, position 0 gives -1, 1000 gives 0 and 1500 gives 0.5. Durations
    // use 10000 steps, so position 500 is 0.05 s, shown as 50 ms, and the slider ends at one
    // second.
    auto part = [&](int32_t id, const char* slider, const char* label, int32_t def, int32_t steps,
                    int32_t offset, int32_t range, const char* format, double scale) {
      return UnitSlider(id, slider, label, UnitParamKind::Fixed, def,
                        UnitLinear(UNIT_ONE, steps, 0, offset), range, format, scale,
                        UnitValueText::Double);
    };
    // The value is the position plus offset: the element count has offset 1 and range 19, so it
    // runs from 1 to 20 and its default of 10 sits at position 9.
    auto whole = [&](int32_t id, const char* slider, const char* label, int32_t def, int32_t offset,
                     int32_t range, const char* format) {
      return UnitSlider(id, slider, label, UnitParamKind::Int, def, UnitLinear(1, 1, 0, offset),
                        range, format, 1.0, UnitValueText::Int);
    };
    s.params = {
        whole(1280, "frequencyslider", "frequencylabel", 400, 0, 10000, "%d Hz"),
        part(1281, "harmonicsslider", "harmonicslabel", 0x800000, 1000, 0, 1000, "%0.3f", fixed),
        part(1282, "frequencyvelocityslider", "frequencyvelocitylabel", 0, 1000, -1000, 2000,
             "%0.3f", fixed),
        part(1283, "amplitudeslider", "amplitudelabel", UNIT_ONE, 1000, 0, 1000, "%0.3f", fixed),
        part(1284, "attackslider", "attacklabel", 838860, 10000, 0, 10000, "%.0f ms", ms),
        part(1285, "sustainslider", "sustainlabel", 838860, 10000, 0, 10000, "%.0f ms", ms),
        part(1286, "decayslider", "decaylabel", 3355443, 10000, 0, 10000, "%.0f ms", ms),
        part(1287, "pauseslider", "pauselabel", 0, 10000, 0, 10000, "%.0f ms", ms),
        whole(1291, "numelementsslider", "numelementslabel", 10, 1, 19, "%d"),
        UnitCheck(1292, "usenotescheckbox", 1),
        whole(1288, "octaveoffsetslider", "octaveoffsetlabel", 0, -5, 10, "%d"),
        whole(1289, "semioffsetslider", "semioffsetlabel", 0, -6, 12, "%d"),
        part(1290, "microoffsetslider", "microoffsetlabel", 0, 1000, -1000, 2000, "%0.3f", fixed)};
    // Ids have meaning only within one unit type: 1288 and 1289 are pitch offsets here but output
    // bounds in the LFO and oscillator tables.
    s.order = {1280, 1281, 1282, 1283, 1284, 1285, 1286, 1287, 1291, 1292, 1288, 1289, 1290};
    s.style = UnitStringStyle::Sparse;
    return s;
  }();
  return spec;
}

std::unique_ptr<UnitEditorModel> Model() { return std::make_unique<UnitEditorModel>(ThisSpec()); }

}  // namespace

UnitEditorKind UnitEditor_Particle() {
  UnitEditorKind k;
  k.type = "tg/particle";
  k.spec = ThisSpec;
  k.model = Model;
  k.dialog = [] { return UnitEditor_New<QelFxDialog_Particle>(Model()); };
  return k;
}
