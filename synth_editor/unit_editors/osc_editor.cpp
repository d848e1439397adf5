// The oscillator editor: waveform, frequency, amplitude, phase, wave-shape
// ratios, output range, MIDI pitch and note use, ring modulation,
// portamento and pitch offsets; and the unit's amplitude envelope, edited in
// an envelope editor of its own.
#include <cstring>

#include "foundation/zv_timer.h"
#include "fx/qel_fx.h"
#include "gui/zv_gadget.h"
#include "gui/zv_host_surface.h"
#include "synth_editor/unit_editors/unit_editor_models.h"
#include "synth_editor/unit_editors/unit_editors.h"

namespace {

// Edits an oscillator unit and, in a second dialog, its amplitude envelope. The envelope's ten
// values are hidden parameters of the same model: OpenEnvelope hands them over as a string, and
// OnEnvelopeApply parses the answer back, refreshes the gadgets and sends the result. Closing the
// envelope editor takes a detour through a timer and a message, so that it is not taken down
// inside its own callback. envelope_ names the current editor, and callbacks or messages about
// another one are ignored.
constexpr int32_t kEnvelopeIds[] = {1040, 1042, 1044, 1046, 1048, 1050, 1052, 1054, 1056, 1058};
// Runs parallel to kEnvelopeIds: entry n is the default of id n, so both arrays must keep the same
// length and order.
constexpr int32_t kEnvelopeDefaults[] = {0, 10, 10, 50, 0, 0, 400, 100, 50, 0};

const EditorSpec& ThisSpec() {
  static const EditorSpec spec = [] {
    EditorSpec s;
    s.type = "tg/osc";
    s.description = "corvastrelle/synvale/p/tg/osc/gui.xml";
    s.callbacks = {"okbutton",           "cancelbutton",         "lfotypelist",
                   "frequencyslider",    "amplitudeslider",      "phaseslider",
                   "updownratioslider",  "squareratioslider",    "slantratioslider",
                   "minslider",          "maxslider",            "usemidipitchcheckbox",
                   "usemidinotecheckbox", "useringmodulatecheckbox", "portamentoslider",
                   "octaveoffsetslider", "semioffsetslider",     "microoffsetslider",
                   "envelopebutton"};
    const double fixed = 1.0 / UNIT_ONE;
    // Shared by the fixed-point sliders, which all have 100 positions and differ only in mapping,
    // default and label format.
    auto described = [&](int32_t id, const char* slider, const char* label, int32_t def,
                          UnitMapping map, const char* format) {
      ParamSpec p = UnitSlider(id, slider, label, UnitParamKind::Fixed, def, map, 100, format,
                               fixed, UnitValueText::Fixed);
      p.ownRange = false;
      return p;
    };
    // The offset is negative and half the range in size, so zero lies in the middle: octaves use
    // -5 and 10, which puts 0 at position 5 and the ends at -5 and 5.
    auto offset = [&](int32_t id, const char* slider, const char* label, int32_t off, int32_t range,
                      const char* format) {
      return UnitSlider(id, slider, label, UnitParamKind::Int, 0, UnitLinear(1, 1, 0, off), range,
                        format, 1.0, UnitValueText::Int);
    };
    ParamSpec frequency = UnitSlider(1028, "frequencyslider", "frequencylabel", UnitParamKind::Int,
                                     400000, UnitMapping(), 2150, "%0.3f Hz", 0.001,
                                     UnitValueText::Int);
    frequency.map.kind = UnitMapKind::Frequency;
    ParamSpec portamento = UnitSlider(1026, "portamentoslider", "portamentolabel", UnitParamKind::Int,
                                      0, UnitLinear(1), 100, "%d", 1.0, UnitValueText::Int);
    portamento.ownRange = false;
    const UnitMapping ratio = UnitLinear(UNIT_ONE);
    const UnitMapping bound = UnitLinear(UNIT_ONE, 50, -UNIT_ONE);
    s.params = {UnitList(1280, "lfotypelist", 0, QelFxWaveRows, 7),
                frequency,
                described(1281, "amplitudeslider", "amplitudelabel", UNIT_ONE, UnitLinear(167772),
                          "%0.3f"),
                described(1282, "phaseslider", "phaselabel", 0, UnitLinear(167772), "%0.3f"),
                described(1283, "updownratioslider", "updownratiolabel", 50 * UNIT_ONE, ratio,
                          "%0.1f %%"),
                described(1284, "squareratioslider", "squareratiolabel", 50 * UNIT_ONE, ratio,
                          "%0.1f %%"),
                described(1285, "slantratioslider", "slantratiolabel", 50 * UNIT_ONE, ratio,
                          "%0.1f %%"),
                described(1288, "minslider", "minlabel", -UNIT_ONE, bound, "%0.3f"),
                described(1289, "maxslider", "maxlabel", UNIT_ONE, bound, "%0.3f"),
                UnitCheck(1030, "usemidipitchcheckbox", 1),
                UnitCheck(1031, "usemidinotecheckbox", 1),
                UnitCheck(1297, "useringmodulatecheckbox", 0),
                portamento,
                offset(1034, "octaveoffsetslider", "octaveoffsetlabel", -5, 10, "%d"),
                offset(1035, "microoffsetslider", "microoffsetlabel", -100, 200, "%d cents"),
                offset(1033, "semioffsetslider", "semioffsetlabel", -6, 12, "%d")};
    // Hidden parameters have no gadget in this dialog, but they are part of the model, so envelope
    // values are parsed and written along with the rest. The bound of 10 must follow the length of
    // the arrays.
    for (size_t n = 0; n < 10; ++n) {
      s.params.push_back(UnitHidden(kEnvelopeIds[n], UnitParamKind::Int, kEnvelopeDefaults[n],
                                    UnitValueText::Int));
    }
    s.order = {1280, 1030, 1031, 1297, 1026, 1033, 1034, 1035, 1028,
               1281, 1282, 1283, 1284, 1285, 1288, 1289};
    // Envelope pairs come last, in the order of kEnvelopeIds, which EnvelopeString uses too.
    for (int32_t id : kEnvelopeIds) s.order.push_back(id);
    s.style = UnitStringStyle::FullSemicolon;
    return s;
  }();
  return spec;
}

class OscModel : public UnitOscModel {
 public:
  OscModel() : UnitOscModel(ThisSpec()) {}
  // Builds a string of the envelope pairs alone from the current values. One flag is passed
  // through all the calls so that AppendPair can tell the first pair from those that follow.
  void EnvelopeString(std::string* out) const override {
    out->clear();
    bool first = true;
    for (int32_t id : kEnvelopeIds) AppendPair(out, IndexOf(id), &first);
  }
};

std::unique_ptr<UnitEditorModel> Model() { return std::make_unique<OscModel>(); }

}  // namespace

UnitEditorKind UnitEditor_Osc() {
  UnitEditorKind k;
  k.type = "tg/osc";
  k.spec = ThisSpec;
  k.model = Model;
  k.dialog = [] { return UnitEditor_New<QelFxDialog_Osc>(Model()); };
  return k;
}

// ---------------------------------------------------------------------------
// The dialog and its envelope editor

QelFxDialog_Osc::~QelFxDialog_Osc() {
  // The timer goes first because its callback uses this object; once Release returns, no firing
  // can touch it any more.
  if (closeTimer_) closeTimer_->Release();  // waits for a running firing
  closeTimer_ = nullptr;
  DropEnvelope();
}

// Returns 1 when the click was handled here and 0 for any other gadget.
int QelFxDialog_Osc::OnOtherGadget(ZvGadget* gadget, int32_t) {
  if (std::strcmp(gadget->GetName(), "envelopebutton") != 0) return 0;
  OpenEnvelope();
  return 1;
}

// Drops an editor that is still open, so there is one at most, and starts the new one from the
// model's current values.
void QelFxDialog_Osc::OpenEnvelope() {
  DropEnvelope();
  // The cast relies on UnitEditor_Osc creating this dialog with an OscModel. The string is kept in
  // a member because cb.params points into it, so it outlives this call.
  static_cast<UnitOscModel&>(Model()).EnvelopeString(&envelopeParams_);
  QelFxDialogCallbacks cb;
  cb.unitWord = Callbacks().unitWord;
  cb.params = envelopeParams_.c_str();
  cb.paramsLength = static_cast<int32_t>(envelopeParams_.size());
  cb.context = this;
  // OK and close lead to the same handler, which only closes; changed values come in through
  // onApply.
  cb.onOk = OnEnvelopeDone;
  cb.onClose = OnEnvelopeDone;
  cb.onApply = OnEnvelopeApply;
  ZvPtrResult<QelFxDialog> r =
      QelFxDialog::CreateForUnit("corvastrelle/synvale/p/c/envelope/gui2", this, &cb);
  envelope_ = r.ptr;
}

// Clears envelope_ before anything else, so a callback set off by the closing no longer matches.
// The host is asked whether it still holds the widget before the pointer is used, as the editor
// may already be gone. The editor is hidden at once and its closing is left to a posted message.
void QelFxDialog_Osc::DropEnvelope() {
  QelFxDialog* e = envelope_;
  envelope_ = nullptr;
  ZvHostSurface* host = GetHost();
  if (!e || !host || !host->ContainsWidget(e)) return;
  e->SetVisible(0);
  host->PostMessage(ZV_MESSAGE_CLOSED, e, e);
}

void QelFxDialog_Osc::OnEnvelopeDone(void* context, ZvDialog* editor, intptr_t) {
  auto* self = static_cast<QelFxDialog_Osc*>(context);
  if (self && editor && editor == self->envelope_) self->ScheduleClose();
}

void QelFxDialog_Osc::OnEnvelopeApply(void* context, ZvDialog* editor, intptr_t,
                                      const char* params) {
  auto* self = static_cast<QelFxDialog_Osc*>(context);
  if (!self || !editor || editor != self->envelope_ || !params) return;
  // The callback brings no length, hence the -1. Parsing comes first because both the gadgets and
  // the string sent are drawn from the model.
  self->Model().Parse(params, -1);
  self->Refresh();
  self->Send();
}

// May run twice for one editor, for instance on OK and then on close; the earlier timer is
// released and a new one takes its place.
void QelFxDialog_Osc::ScheduleClose() {
  if (closeTimer_) closeTimer_->Release();
  closeTimer_ = nullptr;
  // The message names the editor to close: one opened after it stays.
  ZvTimerParams params{ZV_TIMER_PARAMS_SIZE, OnCloseTimer, 10, this, envelope_};
  closeTimer_ = ZvTimer_Msmobile::Create(&params);
  // A timer that was created but did not start stays in closeTimer_ until the next call or the
  // destructor releases it.
  if (closeTimer_ && closeTimer_->Start()) return;
  // Without a timer the message goes at once; it is still handled outside
  // the envelope editor's own handler.
  if (ZvHostSurface* host = GetHost()) host->PostMessage(kCloseEnvelope, this, envelope_);
}

// Leaves envelope_ alone, since the component thread changes it, and passes on the pointer stored
// when the timer was set. The cast restores the exact type that went in as void*.
int QelFxDialog_Osc::OnCloseTimer(void* self, void* editor) {
  // On the timer thread: only a message to the component thread.
  auto* osc = static_cast<QelFxDialog_Osc*>(self);
  if (ZvHostSurface* host = osc->GetHost())
    host->PostMessage(kCloseEnvelope, osc, static_cast<QelFxDialog*>(editor));
  return 0;
}

// Compares the message with the current editor. If editor A is closing and B is opened before the
// message arrives, A no longer equals envelope_ and B stays open. The message is consumed in
// either case and does not reach the base class.
void QelFxDialog_Osc::HandleMessage(ZvMessage* message) {
  if (message && message->code == kCloseEnvelope) {
    if (message->parameter && message->parameter == envelope_) DropEnvelope();
    return;
  }
  UnitEditor::HandleMessage(message);
}
