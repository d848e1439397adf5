#pragma once
// The three small dialogs of the wavetable editor: the articulation dialog
// (QelAppSynvaleDialog_Samples_Artic: the amplitude envelope and the two
// LFOs of an instrument or region, one slider each), the key dialog
// (QelAppSynvaleDialog_Samples_Key: key, velocity, sample window and loop of
// a region) and the DLS information dialog (QelAppSynvaleDialog_Samples_Dlsinfo:
// the banks, instruments and regions of a DLS bank, changing nothing).
//
// Each gets its data through its creation record: params points at the
// record it edits (an ArticulationBlock, a SampleRegion, or the DLS bytes)
// and paramsLength gives its size. The articulation and key dialogs apply
// every change at once: the apply callback receives the whole edited record
// (params pointing at it); cancel applies the opening values once more and
// then closes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "synth_editor/synvale_dialog.h"
#include "synth_editor/wavetable_sets.h"

class ZvGadget_List;
class ZvGadget_Slider_Base;
class QelMomDls;
struct QelMomDlsInstrumentIndex;

constexpr const char* QEL_ARTIC_DIALOG_XML = "corvastrelle/synvale/samples/artic/gui.xml";
constexpr const char* QEL_KEY_DIALOG_XML = "corvastrelle/synvale/samples/key/gui.xml";
constexpr const char* QEL_DLSINFO_DIALOG_XML = "corvastrelle/synvale/samples/dlsinfo/gui.xml";

// The common part: the creation record, the owner and the dialog stack.
class QelSamplesSubDialog : public QelAppSynvaleDialog {
 public:
  ~QelSamplesSubDialog() override;
  void SetSoftKeys() override;
  // 32046 OK; 32045 and 32047 cancel.
  int HandleEvent(ZvKeyEvent* event) override;
  virtual void Cancel();
  void Ok();

 protected:
  int Start(ZvWidget* owner, QelSynvaleHostRecord* host, const QelFxDialogCallbacks* callbacks,
            const char* description, const ZvDialogAction* actions);
  void Finish();
  void Close();
  void ApplyRecord(const void* record);

  QelFxDialogCallbacks callbacks_;
  QelSynvaleHostRecord* host_ = nullptr;
  ZvWidget* owner_ = nullptr;
  QelContext* context_ = nullptr;
  bool pushed_ = false;
};

class QelAppSynvaleDialog_Samples_Artic : public QelSamplesSubDialog {
 public:
  ~QelAppSynvaleDialog_Samples_Artic() override;
  const char* GetClassName() const override { return "QelAppSynvaleDialog_Samples_Artic"; }
  int Build(ZvWidget* owner, QelSynvaleHostRecord* host,
            const QelFxDialogCallbacks* callbacks) override;
  void Cancel() override;
  // Slider i moved: only its value is stored, then the block is applied.
  void SliderMoved(int i);

  const ArticulationBlock& Working() const { return working_; }
  std::string Label(int i) const;

 private:
  static int32_t OnAction(ZvGadget* gadget, void* context, int32_t code);
  void SetSliders();
  void SetLabel(int i);

  ZvGadget_Slider_Base* sliders_[QEL_SYNVALE_ART_ATTRIBUTES] = {};
  ZvGadget* labels_[QEL_SYNVALE_ART_ATTRIBUTES] = {};
  ArticulationBlock working_ = QelSynvale_NewArticulation();
  ArticulationBlock initial_ = QelSynvale_NewArticulation();
};

class QelAppSynvaleDialog_Samples_Key : public QelSamplesSubDialog {
 public:
  ~QelAppSynvaleDialog_Samples_Key() override;
  const char* GetClassName() const override { return "QelAppSynvaleDialog_Samples_Key"; }
  int Build(ZvWidget* owner, QelSynvaleHostRecord* host,
            const QelFxDialogCallbacks* callbacks) override;
  void Cancel() override;
  // The page read with its corrections; applied when apply.
  void ReadPage(bool apply);
  void Radio(bool release);

  const SampleRegion& Working() const { return working_; }

 private:
  static int32_t OnAction(ZvGadget* gadget, void* context, int32_t code);
  void SetSliders(const SampleRegion& r);
  ZvGadget_Slider_Base* Slider(const char* name);

  SampleRegion working_;
  SampleRegion initial_;
  int32_t sampleLength_ = 0;
};

class QelAppSynvaleDialog_Samples_Dlsinfo : public QelSamplesSubDialog {
 public:
  ~QelAppSynvaleDialog_Samples_Dlsinfo() override;
  const char* GetClassName() const override { return "QelAppSynvaleDialog_Samples_Dlsinfo"; }
  int Build(ZvWidget* owner, QelSynvaleHostRecord* host,
            const QelFxDialogCallbacks* callbacks) override;
  void Cancel() override;
  void FillBanks();
  void FillInstruments();
  void FillRegions();
  void ShowRegion();

 private:
  static int32_t OnAction(ZvGadget* gadget, void* context, int32_t code);
  bool SelectedBank(int32_t* bank) const;

  ZvGadget_List* banks_ = nullptr;
  ZvGadget_List* instruments_ = nullptr;
  ZvGadget_List* regions_ = nullptr;
  std::vector<uint8_t> bytes_;
  QelMomDls* module_ = nullptr;
  QelMomDlsInstrumentIndex* index_ = nullptr;
};
