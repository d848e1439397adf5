#pragma once
// The wavetable editor (QelAppSynvaleDialog_Samples, "corvastrelle/synvale/samples"):
// the sample and DLS wavetables of a synth piece on two pages of one dialog.
// It reads them from the piece's wavetable text, edits them in memory, and
// applies every change by writing the text and handing it to the synth file
// screen, which reloads the piece with it. It never adds or removes members
// itself: it asks the file screen (add file, reload). Its three sub-dialogs
// (articulation, key, DLS information) report through their creation
// records and are closed from a 10 ms timer that only posts a message.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "synth_editor/synvale_dialog.h"
#include "synth_editor/wavetable_sets.h"

class ZvGadget_List;
class ZvGadget_Slider_Base;
class ZvTimer;
class QelMomDlsSampleNode;

constexpr const char* QEL_SAMPLES_DIALOG_XML = "corvastrelle/synvale/samples/gui.xml";

// Sub-dialog kinds.
constexpr int32_t QEL_SAMPLES_SUB_KEY = 0;
constexpr int32_t QEL_SAMPLES_SUB_INST_ARTIC = 1;
constexpr int32_t QEL_SAMPLES_SUB_REGION_ARTIC = 2;
constexpr int32_t QEL_SAMPLES_SUB_DLSINFO = 3;

class QelAppSynvaleDialog_Samples : public QelAppSynvaleDialog {
 public:
  QelAppSynvaleDialog_Samples();
  ~QelAppSynvaleDialog_Samples() override;
  const char* GetClassName() const override { return "QelAppSynvaleDialog_Samples"; }

  int Build(ZvWidget* owner, QelSynvaleHostRecord* host,
            const QelFxDialogCallbacks* callbacks) override;
  // 32045, 32046 and 32047 all call the OK callback.
  int HandleEvent(ZvKeyEvent* event) override;
  void SetSoftKeys() override;
  void HandleMessage(ZvMessage* message) override;

  // Writes the text and hands it to the file screen (flag 1: members were
  // reloaded from disk). False when a wavetable is incomplete (its message
  // shown) or nothing was handed over.
  bool Apply(int32_t flag);
  void ReceiveSubDialogResult(int32_t kind, const void* values);
  // Closes a sub-dialog from the 10 ms timer.
  void CloseSubDialog(int32_t kind);
  // Closes it now.
  void CloseSubNow(int32_t kind);
  QelAppSynvaleDialog* Sub(int32_t kind) const {
    return kind >= 0 && kind < 4 ? subs_[kind] : nullptr;
  }

  // The commands of the gadgets.
  void ShowSamplePage(bool samples);
  void AddSampleWavetable();
  void AddInstrument();
  void AddRegion();
  void AddDlsWavetable();
  void AddLoadItem();
  // Deletes the selection of a list: "swt_list", "swt_instrumentlist",
  // "swt_regionlist", "dls_list" or "dls_itemlist".
  void Delete(const char* list);
  // A file chosen through chooseFile, or given: added as a member.
  void AddSampleFile(const char* path);
  void AddDlsFile(const char* path);
  void RefreshSelected(bool dls);
  void RefreshAll();
  QelAppSynvaleDialog* OpenSub(int32_t kind);
  // Selections moved in the lists.
  void OnSelect(const char* list);

  // How a file is asked for (filter, start folder): the file dialog unless
  // a test puts its own answer here.
  std::function<bool(const char* filter, const char* folder, std::string* path)> chooseFile;

  QelSynvaleWavetables& Sets() { return sets_; }
  ZvGadget_List* List(const char* name) const;
  bool SamplePageShown() const { return samplePage_; }
  bool AutoApply() const { return autoApply_; }

 private:
  static int32_t OnAction(ZvGadget* gadget, void* context, int32_t code);
  static int OnTimer(void* self, void* unused);
  static void OnSubDone(void* context, ZvDialog* dialog, intptr_t kind);
  static void OnSubApply(void* context, ZvDialog* dialog, intptr_t kind, const char* values);
  void OnGadget(ZvGadget* gadget, int32_t code);
  void Changed();
  int32_t Message(const char* title, const char* text);

  // Selections (-1 none).
  SampleWavetable* SelectedSample();
  SampleInstrument* SelectedInstrument();
  SampleRegion* SelectedRegion();
  DlsWavetable* SelectedDls();
  DlsLoadItem* SelectedItem();
  int32_t Selected(const char* list) const;
  void Rows(const char* list, size_t count, int32_t select);
  // A row added at the end of a list: the rows again, the new one selected,
  // without the selection's side effects.
  void ShowNewLastRow(const char* list, size_t count);
  int32_t AddFileRow(const char* list, const std::string& path);

  void ShowSample();
  void ShowInstrument();
  void ShowRegion();
  void ShowDls();
  void ShowItem();
  void StoreInstrument();
  void StoreItem();
  void FillFromLists();
  void FillFileLists();
  bool RefreshMember(const std::string& name, bool verbose);
  const QelMomDlsSampleNode* Member(const std::string& name, int32_t kind) const;
  std::string PieceFolder() const;
  bool SliderValue(const char* name, int32_t* value) const;
  void SetSlider(const char* name, int32_t value);
  void SetLabel(const char* name, const std::string& text);

  QelSynvaleHostRecord* host_ = nullptr;
  QelFxDialogCallbacks callbacks_;
  ZvWidget* owner_ = nullptr;
  QelContext* context_ = nullptr;
  QelSynvaleWavetables sets_;
  QelAppSynvaleDialog* subs_[4] = {};
  QelFxDialogCallbacks subCalls_[4];
  ZvTimer* timer_ = nullptr;
  int32_t pendingClose_ = -1;
  bool autoApply_ = false;
  bool samplePage_ = false;
  bool pushed_ = false;
  bool showing_ = false;  // while lists are refilled, their notifications do nothing
};
