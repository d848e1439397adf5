#pragma once
// Two small screens of the synth file screen: the monitor
// (QelAppSynvaleDialog_Monitor), which shows per channel the bank, the
// program and the latest notes while the piece plays, and the SP-MIDI
// analysis (QelAppSynvaleDialog_Spmidi), which lists the sounding channels of
// the base MIDI file with their peak polyphony, lets the user reorder them
// and rewrites the base file with the matching MIP message.
//
// The monitor is fed on the component thread: the file screen drains the
// events the audio thread left in its ring and hands each one over.

#include <cstdint>
#include <string>
#include <vector>

#include "synth_editor/spmidi.h"
#include "synth_editor/synvale_dialog.h"

class ZvGadget_List;

constexpr const char* QEL_MONITOR_DIALOG_XML = "corvastrelle/synvale/monitor/gui.xml";
constexpr const char* QEL_SPMIDI_DIALOG_XML = "corvastrelle/synvale/spmidi/gui.xml";

// The flash text of a note event: ",%d-%s%d" and "(off)" for a note-off
// (status 8n, or 9n with velocity 0).
std::string QelMonitor_NoteText(uint32_t packed);

class QelAppSynvaleDialog_Monitor : public QelAppSynvaleDialog {
 public:
  QelAppSynvaleDialog_Monitor() = default;
  ~QelAppSynvaleDialog_Monitor() override;
  const char* GetClassName() const override { return "QelAppSynvaleDialog_Monitor"; }

  int Build(ZvWidget* owner, QelSynvaleHostRecord* host,
            const QelFxDialogCallbacks* callbacks) override;
  int HandleEvent(ZvKeyEvent* event) override;
  void SetSoftKeys() override;
  // Every label "0"; the bank 0, the LSB none.
  void Clear() override;
  void OnMidiEvent(const QelMomREvent* event) override;
  // One packed short message (status, data 1, data 2 in the low bytes).
  void ShowEvent(uint32_t packed);

  std::string Flash(int channel) const;
  std::string Bank(int channel) const;
  std::string Patch(int channel) const;

 private:
  static int32_t OnAction(ZvGadget* gadget, void* context, int32_t code);
  ZvGadget* flash_[16] = {};
  ZvGadget* bank_[16] = {};
  ZvGadget* patch_[16] = {};
  std::string flashText_[16];
  int32_t bankValue_ = 0;
  int32_t msb_ = 0;
  int32_t lsb_ = -1;
  QelSynvaleHostRecord* host_ = nullptr;
  QelContext* context_ = nullptr;  // kept: the host record may go first
  QelFxDialogCallbacks callbacks_;
  ZvWidget* owner_ = nullptr;
  bool pushed_ = false;
};

class QelAppSynvaleDialog_Spmidi : public QelAppSynvaleDialog {
 public:
  QelAppSynvaleDialog_Spmidi() = default;
  ~QelAppSynvaleDialog_Spmidi() override;
  const char* GetClassName() const override { return "QelAppSynvaleDialog_Spmidi"; }

  int Build(ZvWidget* owner, QelSynvaleHostRecord* host,
            const QelFxDialogCallbacks* callbacks) override;
  int HandleEvent(ZvKeyEvent* event) override;
  void SetSoftKeys() override;

  // Moves the selected line up (-1) or down (+1) and hands the rewritten
  // base file to the file screen.
  void MoveLine(int direction);
  // The polyphony row chosen.
  void ChoosePoly();
  // "Cancel changes": the base file as it was at opening back, then close.
  void Cancel();

  const QelSpMidiAnalysis& Analysis() const { return analysis_; }
  ZvGadget_List* LineList() const { return lineList_; }
  ZvGadget_List* PolyList() const { return polyList_; }

 private:
  static int32_t OnAction(ZvGadget* gadget, void* context, int32_t code);
  void FillLines();
  // The base member's bytes now.
  bool BaseBytes(std::vector<uint8_t>* out) const;

  QelSynvaleHostRecord* host_ = nullptr;
  QelContext* context_ = nullptr;
  QelFxDialogCallbacks callbacks_;
  ZvWidget* owner_ = nullptr;
  ZvGadget_List* lineList_ = nullptr;
  ZvGadget_List* polyList_ = nullptr;
  ZvGadget* peakText_ = nullptr;
  QelSpMidiAnalysis analysis_;
  std::vector<uint8_t> original_;  // the base file at opening; empty once handed back
  std::vector<uint8_t> current_;   // the base file analysed
  bool changed_ = false;
  bool pushed_ = false;
};
