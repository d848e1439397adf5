/*
 * Fills two dialogs from their gui.xml and passes their button presses and keys to the callbacks
 * given to Build. In the monitor, OnMidiEvent passes short events to ShowEvent, which decodes the
 * packed message and updates the labels of its channel; bank selects are held back until a program
 * change shows them. In the SP-MIDI dialog, Build copies and analyses the base file, MoveLine
 * rewrites that copy and hands it to the host screen, and Cancel hands the bytes kept from opening
 * back. Build must succeed before a dialog is useful, as it looks up the gadgets and pushes the
 * dialog on the context.
 */
#include "synth_editor/monitor_dialog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gui/ave_qel_host_menu.h"
#include "gui/zv_gadget.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_host_surface.h"
#include "mixer/qel_context.h"
#include "sound/dls_custom.h"
#include "synth_editor/wavetable_sets.h"

namespace {

const char* const kNoteNames[12] = {"C", "C#", "D", "D#", "E", "F",
                                    "F#", "G", "G#", "A", "A#", "B"};

}  // namespace

// Unpacks status, note and velocity from the low three bytes. 0x643C90 is status 0x90, note 60,
// velocity 100 and gives ",60-C5" (60 % 12 = 0, 60 / 12 = 5); 0x003C90 has velocity 0 and gives
// ",60-C5(off)". The leading comma lets ShowEvent append the result straight to earlier notes.
std::string QelMonitor_NoteText(uint32_t packed) {
  const uint32_t status = packed & 0xFF;
  const uint32_t note = (packed >> 8) & 0x7F;
  const uint32_t velocity = (packed >> 16) & 0x7F;
  const bool off = (status & 0xF0) == 0x80 || ((status & 0xF0) == 0x90 && velocity == 0);
  char text[32];
  std::snprintf(text, sizeof text, ",%u-%s%u%s", note, kNoteNames[note % 12], note / 12,
                off ? "(off)" : "");
  return text;
}

// ---------------------------------------------------------------------------
// The monitor

QelAppSynvaleDialog_Monitor::~QelAppSynvaleDialog_Monitor() {
  // pushed_ is set only once Build has reached PushDialog, so a dialog whose Build failed is not
  // popped.
  if (pushed_ && context_) context_->PopDialog(this);
}

int QelAppSynvaleDialog_Monitor::Build(ZvWidget* owner, QelSynvaleHostRecord* host,
                                       const QelFxDialogCallbacks* callbacks) {
  // A return of 0 means the dialog was not built: no owner, no host or a layout that did not load.
  // Null callbacks are accepted and leave the default ones, which is why each callback is tested
  // before it is called.
  if (!owner || !host) return 0;
  host_ = host;
  context_ = host->context;
  owner_ = owner;
  if (callbacks) callbacks_ = *callbacks;
  static const ZvDialogAction actions[] = {{"okbutton", OnAction},
                                           {"cancelbutton", OnAction},
                                           {"topbutton", OnAction},
                                           {"bottombutton", OnAction},
                                           {nullptr, nullptr}};
  ZvDialogParams params;
  params.path = QEL_MONITOR_DIALOG_XML;
  params.actions = actions;
  params.context = this;
  if (!LoadGuiXml(owner, &params)) return 0;
  char name[16];
  // Looks up flash0 to flash15, bank0 to bank15 and patch0 to patch15. A gadget absent from the
  // layout stays null, and the code that sets or reads the labels tests for that.
  for (int c = 0; c < 16; ++c) {
    std::snprintf(name, sizeof name, "flash%d", c);
    flash_[c] = FindGadget(name);
    std::snprintf(name, sizeof name, "bank%d", c);
    bank_[c] = FindGadget(name);
    std::snprintf(name, sizeof name, "patch%d", c);
    patch_[c] = FindGadget(name);
  }
  // Must follow the lookup, since it writes the starting "0" through the gadgets just found.
  Clear();
  if (context_) {
    context_->PushDialog(this);
    pushed_ = true;
  }
  SetSoftKeys();
  return 1;
}

void QelAppSynvaleDialog_Monitor::SetSoftKeys() { ZvSetOkCancelSoftKeys(this); }

// OK, cancel and escape count as handled even when the matching callback is not set; other keys go
// to the base class.
int QelAppSynvaleDialog_Monitor::HandleEvent(ZvKeyEvent* event) {
  if (event) {
    if (event->keyCode == ZV_KEY_SOFT_OK) {
      if (callbacks_.onOk) callbacks_.onOk(callbacks_.context, this, callbacks_.user);
      return 1;
    }
    if (event->keyCode == ZV_KEY_SOFT_CANCEL || event->keyCode == ZV_KEY_ESCAPE) {
      if (callbacks_.onClose) callbacks_.onClose(callbacks_.context, this, callbacks_.user);
      return 1;
    }
  }
  return QelAppSynvaleDialog::HandleEvent(event);
}

int32_t QelAppSynvaleDialog_Monitor::OnAction(ZvGadget* gadget, void* context, int32_t) {
  auto* d = static_cast<QelAppSynvaleDialog_Monitor*>(context);
  const char* name = gadget ? gadget->GetName() : nullptr;
  if (!d || !name) return 0;
  if (std::strcmp(name, "okbutton") == 0) {
    if (d->callbacks_.onOk) d->callbacks_.onOk(d->callbacks_.context, d, d->callbacks_.user);
  } else if (std::strcmp(name, "cancelbutton") == 0) {
    if (d->callbacks_.onClose)
      d->callbacks_.onClose(d->callbacks_.context, d, d->callbacks_.user);
  } else {
    // The names left over from the action table are the top and bottom buttons, which only pass
    // the focus on.
    d->MoveFocus(gadget, 1);
  }
  return 0;
}

void QelAppSynvaleDialog_Monitor::Clear() {
  for (int c = 0; c < 16; ++c) {
    // The kept text starts as "0" too, so the first note is appended to it: "0,60-C5".
    flashText_[c] = "0";
    if (flash_[c]) flash_[c]->SetText("0");
    if (bank_[c]) bank_[c]->SetText("0");
    if (patch_[c]) patch_[c]->SetText("0");
  }
  bankValue_ = 0;
  msb_ = 0;
  lsb_ = -1;
}

void QelAppSynvaleDialog_Monitor::OnMidiEvent(const QelMomREvent* event) {
  // ShowEvent reads one 32-bit word, so events longer than four bytes are dropped here.
  if (event && event->length <= 4) ShowEvent(event->data);
}

// The status byte's high half picks the message and its low half the channel, 0 to 15, which
// therefore needs no range check before indexing the label arrays. Both data bytes are masked to
// seven bits. Messages other than controllers, program changes and notes leave the display as it
// is.
void QelAppSynvaleDialog_Monitor::ShowEvent(uint32_t packed) {
  const uint32_t status = packed & 0xFF;
  const int channel = static_cast<int>(status & 0x0F);
  const int32_t d1 = static_cast<int32_t>((packed >> 8) & 0x7F);
  const int32_t d2 = static_cast<int32_t>((packed >> 16) & 0x7F);
  switch (status & 0xF0) {
    case 0xB0:
      if (d1 == 0) {
        msb_ = d2;
        bankValue_ = d2;
        if (d2 != 120 && d2 != 121) lsb_ = 0;
        return;
      }
      if (d1 == 32) {
        lsb_ = d2;
        // Controller 32 completes the bank number: 121 from controller 0 and then 3 here give 121
        // * 256 + 3 = 30979. No label changes yet; the next program change shows the value.
        bankValue_ = d2 + msb_ * 256;
        return;
      }
      return;
    case 0xC0:
      if (patch_[channel]) patch_[channel]->SetText(std::to_string(d1).c_str());
      if (bank_[channel]) bank_[channel]->SetText(std::to_string(bankValue_).c_str());
      return;
    case 0x80:
    case 0x90: {
      std::string& text = flashText_[channel];
      // Trimming happens before the append, so the newest note is kept whole while the oldest may
      // be cut in the middle. With at most 30 characters kept and at most 14 added, as in
      // ",126-F#10(off)", the text stays within 44.
      if (text.size() > 30) text.erase(0, text.size() - 30);
      text += QelMonitor_NoteText(packed);
      if (flash_[channel]) flash_[channel]->SetText(text.c_str());
      return;
    }
    default:
      return;
  }
}

// Returns the text kept here, while Bank and Patch read their labels back from the gadgets. In all
// three a channel outside 0 to 15 gives an empty string.
std::string QelAppSynvaleDialog_Monitor::Flash(int channel) const {
  return channel >= 0 && channel < 16 ? flashText_[channel] : std::string();
}

std::string QelAppSynvaleDialog_Monitor::Bank(int channel) const {
  ZvGadget* g = channel >= 0 && channel < 16 ? bank_[channel] : nullptr;
  return g && g->GetText() ? g->GetText() : std::string();
}

std::string QelAppSynvaleDialog_Monitor::Patch(int channel) const {
  ZvGadget* g = channel >= 0 && channel < 16 ? patch_[channel] : nullptr;
  return g && g->GetText() ? g->GetText() : std::string();
}

// ---------------------------------------------------------------------------
// SP-MIDI

QelAppSynvaleDialog_Spmidi::~QelAppSynvaleDialog_Spmidi() {
  if (pushed_ && context_) context_->PopDialog(this);
}

// Asks for the name of the loaded base member, then copies the bytes of the first node with
// exactly that name. On false, out is left untouched.
bool QelAppSynvaleDialog_Spmidi::BaseBytes(std::vector<uint8_t>* out) const {
  const QelMomDlsCustomSampleFile* members = host_ ? host_->members : nullptr;
  if (!members) return false;
  std::string document, base;
  QelSynvale_FindLoadedMembers(*members, &document, &base);
  for (const auto& node : members->nodes) {
    if (base != node->GetName()) continue;
    out->assign(node->GetData(), node->GetData() + node->GetSize());
    return true;
  }
  return false;
}

int QelAppSynvaleDialog_Spmidi::Build(ZvWidget* owner, QelSynvaleHostRecord* host,
                                      const QelFxDialogCallbacks* callbacks) {
  if (!owner || !host) return 0;
  host_ = host;
  context_ = host->context;
  owner_ = owner;
  if (callbacks) callbacks_ = *callbacks;
  static const ZvDialogAction actions[] = {{"okbutton", OnAction},   {"cancelbutton", OnAction},
                                           {"linelist", OnAction},   {"polylist", OnAction},
                                           {"upbutton", OnAction},   {"downbutton", OnAction},
                                           {nullptr, nullptr}};
  ZvDialogParams params;
  params.path = QEL_SPMIDI_DIALOG_XML;
  params.actions = actions;
  params.context = this;
  if (!LoadGuiXml(owner, &params)) return 0;
  lineList_ = dynamic_cast<ZvGadget_List*>(FindGadget("linelist"));
  polyList_ = dynamic_cast<ZvGadget_List*>(FindGadget("polylist"));
  // Their cursor rows are marked whether or not they have the focus: the
  // frame tells.
  for (ZvGadget_List* l : {lineList_, polyList_})
    if (l) l->SetFocusFrame(1);
  peakText_ = FindGadget("peakpolytext");
  if (polyList_) {
    // Rows 0 to 255 carry the numbers 1 to 256 and row 256 the words. ChoosePoly goes by the row's
    // text, so the wording here and there must stay the same.
    for (int i = 1; i <= 256; ++i) polyList_->AddItem(std::to_string(i).c_str(), ZV_LIST_APPEND);
    polyList_->AddItem("Use System Limit", ZV_LIST_APPEND);
    polyList_->Select(0);
  }
  if (peakText_) peakText_->SetText("0");
  if (BaseBytes(&current_)) {
    // original_ is the copy Cancel hands back; current_ moves on with each reordering.
    original_ = current_;
    analysis_.Analyse(current_.data(), current_.size());
  }
  FillLines();
  if (context_) {
    context_->PushDialog(this);
    pushed_ = true;
  }
  SetSoftKeys();
  return 1;
}

void QelAppSynvaleDialog_Spmidi::FillLines() {
  if (peakText_) peakText_->SetText(std::to_string(analysis_.overallPeak).c_str());
  if (!lineList_) return;
  // The selected index is read before Clear and restored afterwards, or replaced by row 0 when it
  // no longer fits. MoveLine relies on this to keep the moved line selected.
  const int32_t selected = lineList_->GetSelectedIndex();
  lineList_->Clear();
  for (size_t i = 0; i < analysis_.lines.size(); ++i)
    lineList_->AddItem(analysis_.LineText(i).c_str(), ZV_LIST_APPEND);
  if (lineList_->GetCount() > 0)
    lineList_->Select(selected >= 0 && selected < lineList_->GetCount() ? selected : 0);
}

void QelAppSynvaleDialog_Spmidi::SetSoftKeys() { ZvSetOkCancelSoftKeys(this); }

int QelAppSynvaleDialog_Spmidi::HandleEvent(ZvKeyEvent* event) {
  if (event) {
    if (event->keyCode == ZV_KEY_SOFT_OK) {
      if (callbacks_.onOk) callbacks_.onOk(callbacks_.context, this, callbacks_.user);
      return 1;
    }
    // Goes through Cancel rather than straight to onClose, so the user is asked before changes are
    // dropped.
    if (event->keyCode == ZV_KEY_SOFT_CANCEL || event->keyCode == ZV_KEY_ESCAPE) {
      Cancel();
      return 1;
    }
  }
  return QelAppSynvaleDialog::HandleEvent(event);
}

int32_t QelAppSynvaleDialog_Spmidi::OnAction(ZvGadget* gadget, void* context, int32_t code) {
  auto* d = static_cast<QelAppSynvaleDialog_Spmidi*>(context);
  const char* name = gadget ? gadget->GetName() : nullptr;
  if (!d || !name) return 0;
  if (std::strcmp(name, "okbutton") == 0) {
    if (d->callbacks_.onOk) d->callbacks_.onOk(d->callbacks_.context, d, d->callbacks_.user);
  } else if (std::strcmp(name, "cancelbutton") == 0) {
    d->Cancel();
  } else if (std::strcmp(name, "upbutton") == 0) {
    d->MoveLine(-1);
  } else if (std::strcmp(name, "downbutton") == 0) {
    // Only a move of the polyphony list's cursor has an effect; actions of the line list are
    // ignored here.
    d->MoveLine(1);
  } else if (std::strcmp(name, "polylist") == 0 && code == ZV_KEY_LIST_MOVED) {
    d->ChoosePoly();
  }
  return 0;
}

// Reorders the analysis, has it rewrite the current bytes in the new order, then passes the result
// to the host screen. A move the analysis refuses, such as one without a selected line, ends
// before any bytes are rewritten.
void QelAppSynvaleDialog_Spmidi::MoveLine(int direction) {
  if (!lineList_ || current_.empty()) return;
  const int32_t line = lineList_->GetSelectedIndex();
  if (line < 0 || !analysis_.MoveLine(static_cast<size_t>(line), direction)) return;
  std::vector<uint8_t> rewritten;
  if (analysis_.Rewrite(current_.data(), current_.size(), &rewritten) != ZV_OK ||
      rewritten.empty())
    return;
  lineList_->Select(line + direction);
  FillLines();
  current_ = rewritten;
  changed_ = true;
  QelSpMidiAnalysis again;
  // The rewritten bytes are analysed afresh, but the result replaces the reordered analysis only
  // if it is usable.
  if (again.Analyse(current_.data(), current_.size()) == QEL_SPMIDI_USABLE) analysis_ = again;
  if (host_ && host_->screen.refreshFile)
    host_->screen.refreshFile(host_->screen.screen, current_.data(),
                              static_cast<uint32_t>(current_.size()));
}

void QelAppSynvaleDialog_Spmidi::ChoosePoly() {
  const char* text = polyList_ ? polyList_->GetSelectedText() : nullptr;
  if (!text || !host_) return;
  // A limit of 0 stands for the system's own; otherwise the row's number is taken, so "48" gives
  // 48.
  host_->polyphonyLimit = std::strcmp(text, "Use System Limit") == 0 ? 0 : std::atoi(text);
  if (host_->screen.refreshAll) host_->screen.refreshAll(host_->screen.screen);
}

void QelAppSynvaleDialog_Spmidi::Cancel() {
  if (changed_ && !original_.empty()) {
    // If the user declines, the dialog stays open with the changes in place.
    if (!ZvAskQuestionBox(owner_ ? owner_ : this, "Cancel changes",
                          "Are you sure you want to cancel your changes?", "Yes"))
      return;
    std::vector<uint8_t> back;
    // The bytes move to a local and changed_ is cleared before the host is called, so a further
    // Cancel neither asks again nor sends the file twice.
    back.swap(original_);
    changed_ = false;
    if (host_ && host_->screen.refreshFile)
      host_->screen.refreshFile(host_->screen.screen, back.data(),
                                static_cast<uint32_t>(back.size()));
  }
  if (callbacks_.onClose) callbacks_.onClose(callbacks_.context, this, callbacks_.user);
}
