#pragma once
// UnitEditor: the one editor dialog every effect unit's editor is, driven by
// the unit's EditorSpec and parameter model (unit_editor_model.h); and the
// fifteen editors, each an EditorSpec plus the hooks its unit needs (presets and
// the sample rate live in the models; the x/y pad, the equaliser's bands,
// the oscillator's envelope editor and the drum synth's clipboard here).
//
// Build binds the EditorSpec's gadgets by name (a gadget missing from the
// description is skipped), reads the opening string, shows it without
// sending anything, joins the dialog stack and sets the OK/Cancel soft keys.
// Every change then sends the whole string through the apply callback; OK
// calls the OK callback; cancel (button, soft key or escape) applies the
// opening string again, then calls the close callback.
//
// Everything runs on the component thread; the oscillator's 10 ms close
// timer only posts a message.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/qel_fx_dialog_callbacks.h"
#include "synth_editor/unit_editors/qel_fx_dialog.h"
#include "synth_editor/unit_editors/unit_editor_kinds.h"
#include "synth_editor/unit_editors/unit_editor_model.h"

class ZvGadget;
class ZvGadget_Xy;
class ZvKeyEvent;
class ZvTimer;

class UnitEditor : public QelFxDialog {
 public:
  explicit UnitEditor(std::unique_ptr<UnitEditorModel> model);
  ~UnitEditor() override;
  const char* GetClassName() const override { return "UnitEditor"; }

  // 32046 OK; 32047 and 32045 cancel; the rest as any dialog.
  int HandleEvent(ZvKeyEvent* event) override;
  void SetSoftKeys() override;
  // The model's answer (QelFxDialog_RefuseOption for the editors that take
  // no option); the gadgets follow and the string goes out when the model
  // asks for it.
  int32_t SetOption(int32_t option, int32_t value) override;
  int Build(ZvWidget* owner, const QelFxDialogCallbacks* callbacks,
            const char* description) override;
  void DetachOpener() override;

  UnitEditorModel& Model() { return *model_; }
  const EditorSpec& Spec() const { return model_->Spec(); }
  const QelFxDialogCallbacks& Callbacks() const { return callbacks_; }
  // The string the editor was opened with ("" without one).
  const std::string& SavedParams() const { return saved_; }
  // The gadget bound to parameter i (the second radio button with second),
  // its label, or null.
  ZvGadget* GadgetOf(int32_t i, bool second = false) const;
  ZvGadget* LabelOf(int32_t i) const;

  // The OK callback.
  void Ok();
  // The opening string through the apply callback, then the close callback.
  void Cancel();
  // The whole string through the apply callback (once built).
  void Send();

 protected:
  // After Build has shown the opening values (nothing is sent before).
  virtual void AfterBuild() {}
  // A gadget of the callback table that is no parameter; 1 when handled.
  virtual int OnOtherGadget(ZvGadget* gadget, int32_t code);
  // After the gadgets of the parameters in dirty were brought up to date.
  virtual void AfterRefresh(uint64_t dirty) { (void)dirty; }
  // Brings the gadgets of changed parameters up to date. The slider the
  // user moved (moved) keeps its position unless its parameter snaps.
  void Refresh(int32_t moved = -1);
  void SetSending(bool on) { sending_ = on; }
  bool IsBuilt() const { return built_; }
  // Shows or hides every gadget but those named in keep (null-ended).
  void ShowAllBut(const char* const* keep, bool show);

  // Slider and knob access (ZvGadget_Slider_Base); nothing for other gadgets.
  static int32_t SliderPosition(ZvGadget* gadget);
  static int32_t SliderRange(ZvGadget* gadget);
  static void SetSliderRange(ZvGadget* gadget, int32_t range);
  static void SetSliderPosition(ZvGadget* gadget, int32_t position);

 private:
  struct Binding {
    ZvGadget* gadget = nullptr;
    ZvGadget* gadget2 = nullptr;
    ZvGadget* label = nullptr;
  };

  static int32_t OnAction(ZvGadget* gadget, void* context, int32_t code);
  void OnGadget(ZvGadget* gadget, int32_t code);
  void BindGadgets();
  void FillLists();
  void RefreshParam(int32_t i, bool keepPosition);

  std::unique_ptr<UnitEditorModel> model_;
  QelFxDialogCallbacks callbacks_;
  std::string saved_;
  std::vector<ZvDialogAction> actions_;
  std::vector<Binding> bindings_;
  std::string sent_;  // reused: no allocation per change once grown
  bool sending_ = false;
  bool built_ = false;
};

// A new editor of class D over a model (null when either is missing).
template <typename D>
QelFxDialog* UnitEditor_New(std::unique_ptr<UnitEditorModel> model) {
  if (!model) return nullptr;
  return new (std::nothrow) D(std::move(model));
}

// The list rows' display: a row beginning with digits is drawn from after
// the digits, the blanks, a run of dashes and the blanks after it ("0 - Sine"
// shows as "Sine"); any other row unchanged.
const char* UnitEditor_RowText(const char* row);

// The waveform rows of the LFO and oscillator lists.
extern const char* const QelFxWaveRows[7];

// ---------------------------------------------------------------------------
// The fifteen editors.

#define QEL_FX_PLAIN_EDITOR(Name)                                              \
  class QelFxDialog_##Name : public UnitEditor {                               \
   public:                                                                     \
    using UnitEditor::UnitEditor;                                              \
    const char* GetClassName() const override { return "QelFxDialog_" #Name; } \
  };

QEL_FX_PLAIN_EDITOR(Envelope)
QEL_FX_PLAIN_EDITOR(Lfo)
QEL_FX_PLAIN_EDITOR(Reverb)
QEL_FX_PLAIN_EDITOR(Compressor)
QEL_FX_PLAIN_EDITOR(Delay)
QEL_FX_PLAIN_EDITOR(Distortion)
QEL_FX_PLAIN_EDITOR(Overdrive)
QEL_FX_PLAIN_EDITOR(Chorus)
QEL_FX_PLAIN_EDITOR(Particle)
QEL_FX_PLAIN_EDITOR(Fastreverb)

#undef QEL_FX_PLAIN_EDITOR

// The amplifier and the filter: an x/y pad that moves two parameters at
// once (the model's PadMove), shown instead of the other gadgets while
// "xycheckbox" is ticked. Both send their string once when they open.
class UnitEditorXy : public UnitEditor {
 public:
  using UnitEditor::UnitEditor;
  ZvGadget_Xy* Pad();
  // The arrows a pad in key mode used stop here: they move its pointer, not
  // the focus.
  int HandleEvent(ZvKeyEvent* event) override;

 protected:
  void AfterBuild() override;
  int OnOtherGadget(ZvGadget* gadget, int32_t code) override;
  void AfterRefresh(uint64_t dirty) override;

 private:
  // Shows the pad or the other gadgets as the x/y mode says; entering the
  // mode gives the pad the focus and its key mode.
  void ApplyXyMode();
  static void OnPad(ZvGadget_Xy* pad, void* context, int32_t x, int32_t y);

  bool xyShown_ = false;
};

class QelFxDialog_Amplifier : public UnitEditorXy {
 public:
  using UnitEditorXy::UnitEditorXy;
  const char* GetClassName() const override { return "QelFxDialog_Amplifier"; }
};

class QelFxDialog_Filter : public UnitEditorXy {
 public:
  using UnitEditorXy::UnitEditorXy;
  const char* GetClassName() const override { return "QelFxDialog_Filter"; }
};

// Five or ten bands: the odd bands' gadgets hide in five-band mode; the
// centre frequency labels follow the base, the band step and the rate.
class QelFxDialog_Equaliser : public UnitEditor {
 public:
  using UnitEditor::UnitEditor;
  const char* GetClassName() const override { return "QelFxDialog_Equaliser"; }

 protected:
  void AfterRefresh(uint64_t dirty) override;

 private:
  void UpdateBands();
};

// The oscillator keeps its amplitude envelope and edits it in an envelope
// editor of its own, stacked above it.
class QelFxDialog_Osc : public UnitEditor {
 public:
  using UnitEditor::UnitEditor;
  // Stops a pending close and closes an open envelope editor.
  ~QelFxDialog_Osc() override;
  const char* GetClassName() const override { return "QelFxDialog_Osc"; }
  void HandleMessage(ZvMessage* message) override;

  // The open envelope editor, or null.
  QelFxDialog* GetEnvelopeEditor() const { return envelope_; }
  // The code of the message the close timer posts.
  static constexpr int32_t kCloseEnvelope = 0x4F534301;

 protected:
  int OnOtherGadget(ZvGadget* gadget, int32_t code) override;

 private:
  void OpenEnvelope();
  // Hides the envelope editor and posts its destroy message.
  void DropEnvelope();
  // Arms the 10 ms timer whose firing posts kCloseEnvelope naming the
  // envelope editor open now.
  void ScheduleClose();
  static void OnEnvelopeDone(void* context, ZvDialog* editor, intptr_t user);
  static void OnEnvelopeApply(void* context, ZvDialog* editor, intptr_t user, const char* params);
  static int OnCloseTimer(void* self, void* editor);

  QelFxDialog* envelope_ = nullptr;
  ZvTimer* closeTimer_ = nullptr;
  std::string envelopeParams_;
};

// The drum synth: its parameters to and from the clipboard.
class QelFxDialog_Dsynth : public UnitEditor {
 public:
  using UnitEditor::UnitEditor;
  const char* GetClassName() const override { return "QelFxDialog_Dsynth"; }

 protected:
  int OnOtherGadget(ZvGadget* gadget, int32_t code) override;

 private:
  void Import();
  void Export();
};
