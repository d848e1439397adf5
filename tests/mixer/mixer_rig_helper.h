#pragma once
// A mixer on the Offline device for the mixer's tests: a foundation and an
// application context, the application core with its grid, content files
// held in memory, and a pump that plays the server's output block by block
// and keeps the 16-bit samples the device sends. Commands can be scheduled
// at exact server frames: they are sent just before the block that starts
// there is rendered.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "foundation/zv_context.h"
#include "mixer/qel_context.h"
#include "mixer/tonmesh_core.h"
#include "mixer/tonmesh_svr.h"

// A 16-bit WAV file: value(frame, channel) for every sample.
std::vector<uint8_t> TestWav(int32_t rate, int32_t channels, int32_t frames,
                             const std::function<int16_t(int32_t, int32_t)>& value);
// A WAV holding one value in every sample.
std::vector<uint8_t> ConstantWav(int32_t frames, int16_t value, int32_t channels = 2,
                                 int32_t rate = 44100);

// A screen that records what the core tells it.
struct RecordingScreen : TonmeshCoreScreen {
  int32_t MessageBox(const char* title, const char* text, int32_t) override {
    messages.push_back(std::string(title) + ": " + text);
    return answer;
  }
  void Invalidate(int32_t) override { ++invalidated; }
  bool ShowHelpPage(const char* topic, const char* anchor) override {
    helpPages.push_back(std::string(topic) + (anchor ? std::string("#") + anchor : std::string()));
    return true;
  }
  std::vector<std::string> messages;
  std::vector<std::string> helpPages;  // "topic#anchor" of each page shown
  int32_t answer = 1;  // what every box answers: 1 OK, 0 Cancel
  int invalidated = 0;
};

class MixerRig {
 public:
  static constexpr int32_t kBlock = 1024;
  static constexpr int32_t kRate = 44100;

  MixerRig();
  ~MixerRig();

  // Makes the content file name readable by the core.
  void AddFile(const std::string& name, std::vector<uint8_t> bytes);
  // Puts a file into track t, cell c (ZV_OK expected).
  ZvResult Put(int32_t track, int32_t cell, const std::string& name);
  // As Put, but the audio plays as a stream (the cell's second source).
  ZvResult PutStream(int32_t track, int32_t cell, const std::string& name);

  // Sends a command with the command cell at (track, cell) of the grid;
  // for command 8 the swap fields are (track, cell, cellB).
  int32_t Command(int32_t code, int32_t track = 0, int32_t cell = 0, int32_t cellB = 0);
  // Runs fn just before the block that starts at server frame `frame`.
  void At(int64_t frame, std::function<void()> fn);
  void CommandAt(int64_t frame, int32_t code, int32_t track = 0, int32_t cell = 0,
                 int32_t cellB = 0);

  // Creates the server and plays (command 1).
  int32_t Play();
  // Pumps the device until the server has rendered `frames` frames.
  void RenderTo(int64_t frames);
  // Pumps blocks without keeping them (allocates nothing itself).
  void Pump(int64_t blocks);
  // The left and right 16-bit samples the device sent for a server frame.
  int16_t Left(int64_t frame) const;
  int16_t Right(int64_t frame) const;
  int64_t Rendered() const { return static_cast<int64_t>(out_.size() / 2); }

  // The first frame at or after `from` whose left sample differs from the
  // one at `from`, or -1.
  int64_t NextChange(int64_t from) const;

  ZvContext zv;
  QelContext ctx;
  RecordingScreen screen;
  QelAppTonmeshCore core{&ctx, &screen};

 private:
  static ZvPtrResult<uint8_t> Load(void* user, const char* name, uint32_t* size);
  static void BeforeBlock(QelAppTonmeshCore* core, int32_t, int32_t, int32_t*);

  std::map<std::string, std::vector<uint8_t>> files_;
  std::multimap<int64_t, std::function<void()>> scheduled_;
  std::vector<int16_t> out_;
};
