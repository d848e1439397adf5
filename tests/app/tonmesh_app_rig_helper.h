#pragma once
// The whole application without a window: the adaptor attached to an
// in-memory host of 480x536 in a temporary storage root, the program's
// built content mounted from the build folder (TONMESH_APP_DIR), a fake
// clock, no 50 ms timer (tests run the tick), scripted dialogs, and
// optionally a recording sink in place of the mixer server's commands.

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/tonmesh_app.h"
#include "app/tonmesh_app_adaptor.h"
#include "platform/pf_audio.h"
#include "platform/pf_clock.h"
#include "tests/app/app_rig_helper.h"

// Answers every question from a script and keeps what was asked.
class ScriptedUi : public TonmeshAppUi {
 public:
  int32_t MessageBox(const char* caption, const char* text, uint32_t flags) override;
  // Keeps "caption|text" in boxes and the answers' labels in choices.
  int32_t AskChoice(const char* caption, const char* text, const char* first,
                    const char* second) override;
  bool TextEntry(const char* prompt, std::string* text) override;
  int32_t RunMenuDialog(QelAppTonmesh* owner, int32_t hideExit) override;
  int32_t ShowPackInfo(QelAppTonmesh* owner, ZvImage* picture, const std::string& text) override;

  // Runs while each box ("box"), question ("choice") or text entry
  // ("entry") is open, before it is answered, as the window's tick would
  // under it; none when empty.
  std::function<void(const char* kind)> whileOpen;
  int32_t boxAnswer = 0;
  int32_t choiceAnswer = 0;  // the second answer ("don't save")
  std::vector<std::string> choices;  // "first|second"
  std::deque<std::string> entries;   // answers of text entries; empty: cancel
  std::vector<std::string> entryStarts;  // the text each entry started with
  std::deque<int32_t> menuResults;   // results of the menu dialog; empty: none
  std::vector<std::string> boxes;    // "caption|text"
  std::vector<uint32_t> boxFlags;    // the flags of each MessageBox (not of AskChoice)
  int32_t menus = 0;
  std::vector<std::string> packInfos;  // the texts of the pack's about boxes
  std::vector<bool> packPictures;      // whether each had a picture
};

struct PumpedOutput;

class TonmeshAppHarness {
 public:
  explicit TonmeshAppHarness(int32_t w = 480, int32_t h = 536);
  ~TonmeshAppHarness();
  TonmeshAppHarness(const TonmeshAppHarness&) = delete;
  TonmeshAppHarness& operator=(const TonmeshAppHarness&) = delete;

  // False when the program's content has not been built.
  static bool ContentBuilt();
  // Attaches the adaptor (the start-up); true when the application started.
  bool Start();
  // Stops and releases everything (writes the options and the state).
  void Stop();
  // Starts, ends the splash and plays the opening mix on the pumped output:
  // true when an output started.
  bool StartPlaying(const PumpedOutput& output);

  Tonmesh_AppAdaptor* Adaptor() const { return adaptor_; }
  QelAppTonmesh* App() const { return adaptor_ ? adaptor_->Application() : nullptr; }
  QelAppTonmeshCoreScreens* Core() const { return App() ? App()->Core() : nullptr; }
  // From now on server commands are recorded instead of sent.
  void RecordCommands();
  // The clock moves on by ms, running the tick every 50 ms.
  void Advance(uint32_t ms);
  // The pen at (x, y): down, up.
  void Down(int32_t x, int32_t y);
  void Up();
  void Tap(int32_t x, int32_t y);
  // A key event for the application widget, delivered at once.
  void Key(int32_t code);
  // Delivers the posted messages.
  void Deliver();
  // Paints the whole tree into the back buffer and tells the application
  // it is shown, as the window does.
  void Paint();
  // The centre of a grid cell.
  void CellCentre(int32_t column, int32_t row, int32_t* x, int32_t* y);
  // The first track's effect chain cell (the first such cell row by row);
  // -1 and -1 when the grid has none.
  void FirstTrackChainCell(int32_t* column, int32_t* row);

  AppRig rig;
  PfFakeClock clock{5000000, 1700000000000ULL};
  PfClockOverride clockOverride{&clock};
  ScriptedUi ui;
  std::vector<std::pair<int32_t, intptr_t>> commands;

 private:
  Tonmesh_AppAdaptor* adaptor_ = nullptr;
  std::string oldAppDir_;
  bool hadAppDir_ = false;
};

// The output on the Offline device, pumped by the test: the stream of the
// last output started.
struct PumpedOutput {
  PumpedOutput();
  ~PumpedOutput();
  // Plays seconds of output (44,100 Hz stereo 16-bit), its samples appended
  // to pcm when given.
  void Play(double seconds, std::vector<int16_t>* pcm = nullptr);
  PfAudioStream* stream = nullptr;
};

// A 44,100 Hz stereo 16-bit WAV file of `frames` frames of a quiet square
// wave.
std::string TestWav(int32_t frames);

// A mix whose cells cannot be loaded, one cell for each reason, and a state
// that opens it, written below the storage root: a missing file, a folder,
// a WAV stating 33 minutes (a sparse file), a file that is no audio and one
// that is no MIDI file. Each cell's path and the reason its line and box
// give, in the order the box lists them.
struct UnloadableCell {
  std::string path;
  std::string why;
};
std::vector<UnloadableCell> WriteUnloadableMix(const std::string& storageRoot);

// The shipped skins' focus colour ("focusc" of their gadgets).
constexpr ZvColour kShippedFocusColour = 0xFF3030;

// Skips a test when the program's content zip has not been built.
#define REQUIRE_CONTENT()                                                        \
  do {                                                                           \
    if (!TonmeshAppHarness::ContentBuilt()) GTEST_SKIP() << "content not built"; \
  } while (0)
