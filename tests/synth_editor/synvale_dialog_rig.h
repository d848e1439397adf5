#pragma once
// Fixtures of the synth editor's screen tests: the unit editors' in-memory
// host (EditorRig) with every unit type registered, the in-process
// clipboard, message boxes that record what they showed, a renderer that
// records every control call, a host record over both, an opener's
// callbacks record that counts what a screen reports, and a graph editor
// setup whose host callbacks record what the editor sends.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/qel_fxm_editor_setup.h"
#include "fx/fx_graph.h"
#include "sound/qel_mom.h"
#include "synth_editor/effect_lines_dialog.h"
#include "synth_editor/fxm_dialog.h"
#include "synth_editor/synvale_dialog.h"
#include "tests/synth_editor/unit_editor_rig.h"

// A renderer that makes no sound and keeps every control call.
class ControlRecorder : public QelMomR {
 public:
  struct Call {
    int32_t command = 0;
    intptr_t value = 0;  // the argument of calls without a record (32)
    bool hasRecord = false;
    int32_t line = 0;
    bool hasText = false;
    std::string text;
    int32_t unit = 0;  // the record's parameter
    bool hasLink = false;
    QelFxNodeMessage link{};
  };

  static ZvRef<ControlRecorder> Make();
  ZvResult Control(int32_t command, intptr_t argument) override;

  // The calls of one command, in order.
  std::vector<Call> Of(int32_t command) const;
  std::vector<Call> calls;
};

// Message boxes that answer as told and keep (caption, text) of each.
class RecordingDialogs : public QelHostDialogsStandIn {
 public:
  int32_t MessageBox(const char* caption, const char* text, uint32_t flags) override;
  bool Showed(const std::string& caption) const;
  std::vector<std::pair<std::string, std::string>> shown;
  std::vector<uint32_t> flags;  // of each box shown
  // The answer to a question by its caption; others as the stand-in answers.
  std::map<std::string, int32_t> answers;
  // Called with each box's caption and answer once it is answered (keys a
  // dialog that comes back after the box will read are queued here).
  std::function<void(const std::string& caption, int32_t answer)> afterBox;
};

// What an opener's callbacks record receives.
struct OpenerLog {
  QelFxDialogCallbacks Record();
  int oks = 0;
  int closes = 0;
  std::vector<std::string> applied;
};

// What a graph editor sends through its host callbacks.
struct GraphHostLog {
  // A setup over text (null: none) whose host callbacks record here; unit
  // editors open over root with CreateForUnit, unless openFails.
  QelFxmEditorSetup Setup(const char* text, uint32_t flags = 0);
  std::vector<std::string> texts;
  std::vector<std::pair<int32_t, std::string>> unitParams;
  std::vector<QelFxNodeMessage> inputs;
  std::vector<QelFxNodeMessage> controllers;
  std::vector<std::string> used;
  int oks = 0;
  int closes = 0;
  bool openFails = false;
  std::string location;      // the file-location answer
  ZvStream* stream = nullptr;  // handed out once by the open-stream callback
  bool useStream = false;
  ZvWidget* root = nullptr;
  std::string text;  // the setup's text, kept alive
};

class SynvaleRig : public EditorRig {
 public:
  SynvaleRig();
  ~SynvaleRig();

  // Delivers (events, then messages) until done(), or until a generous
  // deadline (half a minute of looks) has passed.
  template <typename F>
  bool DeliverUntil(F done) {
    for (int i = 0; i < 6000; ++i) {
      Deliver();
      if (done()) return true;
      Sleep(5);
    }
    return false;
  }
  // Delivers for ms milliseconds.
  void DeliverFor(int32_t ms);
  static void Sleep(int32_t ms);
  // The clipboard's text now.
  static std::string Clipboard();
  static void SetClipboard(const std::string& text);

  // A screen of the class path over the host record, with opener's record.
  QelAppSynvaleDialog* Open(const char* classPath);
  // The graph editor over setup.
  QelAppSynvaleDialog_Fxm* OpenFxm(const QelFxmEditorSetup& setup);
  // Closes a screen as its opener does and delivers the close.
  void Close(ZvDialog* dialog);
  // The gadget of a dialog by name, of type T (null otherwise).
  template <typename T>
  static T* Gadget(ZvDialog* d, const char* name) {
    return d ? dynamic_cast<T*>(d->FindGadget(name)) : nullptr;
  }
  // Presses a button of a dialog (its press action).
  static bool Press(ZvDialog* d, const char* name);
  // Moves a list's cursor to row as the keys do, which notifies 32051.
  void MoveList(ZvDialog* d, const char* name, int32_t row);
  // Toggles a checkbox as a key does.
  void Toggle(ZvDialog* d, const char* name);
  // A pen press and release at host coordinates.
  void Tap(int32_t x, int32_t y);
  // Keys queued for a modal loop to deliver (a text as its characters).
  void QueueKey(int32_t code);
  void QueueText(const std::string& text);

  RecordingDialogs* boxes = nullptr;  // the context owns it
  ZvRef<ControlRecorder> renderer;
  QelSynvaleHostRecord record;  // the host record the screens get
  OpenerLog opener;
  GraphHostLog graph;
};

// Opens the example graph's reverb editor and closes it through the graph
// editor's timer count times, by OK and by cancel in turn, while another
// thread keeps queueing pen moves the component thread delivers.
void SynvaleRig_UnitEditorCycles(int count);
