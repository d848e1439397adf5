/*
 * Drives the application in tests with no window, timer or sound device. The harness points
 * TONMESH_APP_DIR at the build's content, attaches an adaptor to the rig's host, and then plays
 * the user by dispatching pen and key events and stepping a fake clock. Dialogs are answered from
 * queues and fixed values that a test fills beforehand. Sound is pulled by hand from the stream
 * that PumpedOutput's hook catches, so that object has to exist before playback starts. The last
 * functions write WAV, mix and state files, which a start reads, so they go into the storage root
 * before Start.
 */
#include "tests/app/tonmesh_app_rig_helper.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "gui/zv_host_surface.h"

int32_t ScriptedUi::MessageBox(const char* caption, const char* text, uint32_t flags) {
  boxes.push_back(std::string(caption ? caption : "") + "|" + (text ? text : ""));
  boxFlags.push_back(flags);
  // The hook runs after the question is recorded and before the answer is read, so it can inspect
  // the box and still change boxAnswer.
  if (whileOpen) whileOpen("box");
  return boxAnswer;
}

int32_t ScriptedUi::AskChoice(const char* caption, const char* text, const char* first,
                              const char* second) {
  boxes.push_back(std::string(caption ? caption : "") + "|" + (text ? text : ""));
  choices.push_back(std::string(first ? first : "") + "|" + (second ? second : ""));
  if (whileOpen) whileOpen("choice");
  return choiceAnswer;
}

bool ScriptedUi::TextEntry(const char*, std::string* text) {
  entryStarts.push_back(*text);
  if (whileOpen) whileOpen("entry");
  // With no answer left the entry counts as cancelled and *text keeps its starting value.
  if (entries.empty()) return false;
  *text = entries.front();
  entries.pop_front();
  return true;
}

int32_t ScriptedUi::ShowPackInfo(QelAppTonmesh*, ZvImage* picture, const std::string& text) {
  packInfos.push_back(text);
  packPictures.push_back(picture != nullptr);
  return 1;
}

int32_t ScriptedUi::RunMenuDialog(QelAppTonmesh*, int32_t) {
  ++menus;
  if (menuResults.empty()) return -1;
  const int32_t r = menuResults.front();
  menuResults.pop_front();
  return r;
}

TonmeshAppHarness::TonmeshAppHarness(int32_t w, int32_t h) : rig(w, h) {
  if (const char* old = std::getenv("TONMESH_APP_DIR")) {
    hadAppDir_ = true;
    // Copied into a string because the setenv below may invalidate the pointer getenv returned.
    oldAppDir_ = old;
  }
  ::setenv("TONMESH_APP_DIR", (std::string(TONMESH_BINARY_DIR) + "/bin").c_str(), 1);
}

TonmeshAppHarness::~TonmeshAppHarness() {
  // Stops first, so the shut-down still runs with the test's content folder; a harness already
  // stopped is unaffected.
  Stop();
  if (hadAppDir_) {
    ::setenv("TONMESH_APP_DIR", oldAppDir_.c_str(), 1);
  } else {
    ::unsetenv("TONMESH_APP_DIR");
  }
}

bool TonmeshAppHarness::ContentBuilt() {
  return std::filesystem::exists(std::string(TONMESH_BINARY_DIR) + "/bin/ui/tonmesh_content.zip");
}

bool TonmeshAppHarness::Start() {
  if (!rig.host) return false;
  adaptor_ = new Tonmesh_AppAdaptor(&rig.qel, 0);
  adaptor_->SetTimerless(true);
  if (!adaptor_->Attach(rig.host)) {
    // A failed Attach may or may not have left references on the adaptor: a counted one is
    // released, an uncounted one is destroyed directly.
    if (adaptor_->GetRefCount() >= 1) {
      adaptor_->Release();
    } else {
      adaptor_->Destroy(1);
    }
    adaptor_ = nullptr;
    return false;
  }
  adaptor_->SetPosition(0, 0);
  adaptor_->SetSize(rig.buffer.width, rig.buffer.height);
  // The core exists only after Attach, so the scripted dialogs are not yet in place during the
  // start-up itself.
  if (Core()) Core()->SetUi(&ui);
  return true;
}

void TonmeshAppHarness::Stop() {
  if (!adaptor_) return;
  // Cleared before the root is released, so App() and Core() already give null while the tree is
  // torn down. The adaptor goes with the host's root and is not released here.
  adaptor_ = nullptr;
  if (rig.host) rig.host->ReleaseRoot();
}

void TonmeshAppHarness::RecordCommands() {
  if (!Core()) return;
  // The sink belongs to the current core, so a test that stops and starts again has to call
  // RecordCommands again. Returning ZV_OK lets the sender carry on as if the command had been
  // accepted.
  Core()->commandSink = [this](int32_t code, intptr_t argument) {
    commands.emplace_back(code, argument);
    return ZV_OK;
  };
}

void TonmeshAppHarness::Advance(uint32_t ms) {
  while (ms > 0) {
    // The last step may be shorter: 120 ms ticks after 50, 100 and 120 ms, and 0 ms does not tick
    // at all.
    const uint32_t step = ms < 50 ? ms : 50;
    clock.AdvanceMs(step);
    ms -= step;
    if (Core()) Core()->TickAndExit();
  }
}

void TonmeshAppHarness::Down(int32_t x, int32_t y) {
  auto* e = new ZvMouseEvent;
  e->action = ZV_POINTER_DOWN;
  e->x = x;
  e->y = y;
  rig.host->DispatchEvent(e);
}

void TonmeshAppHarness::Up() {
  auto* e = new ZvMouseEvent;
  e->action = ZV_POINTER_UP;
  rig.host->DispatchEvent(e);
}

void TonmeshAppHarness::Tap(int32_t x, int32_t y) {
  Down(x, y);
  Up();
}

void TonmeshAppHarness::Key(int32_t code) {
  auto* e = new ZvKeyEvent;
  e->keyCode = code;
  e->target = App();
  rig.host->DispatchEvent(e);
}

void TonmeshAppHarness::Deliver() { rig.host->DeliverMessages(); }

void TonmeshAppHarness::Paint() {
  auto gc = rig.Context();
  rig.host->Paint(gc.get());
  // As the window does once it has shown the paint.
  if (adaptor_) adaptor_->OnFramePresented();
}

void TonmeshAppHarness::CellCentre(int32_t column, int32_t row, int32_t* x, int32_t* y) {
  const TonmeshGridCell* c = Core()->Engine().GetCell(column, row);
  *x = c ? (c->left + c->right) / 2 : -1;
  *y = c ? (c->top + c->bottom) / 2 : -1;
}

void TonmeshAppHarness::FirstTrackChainCell(int32_t* column, int32_t* row) {
  const TonmeshGridLayout* l = Core()->Engine().GridLayout();
  *column = -1;
  *row = -1;
  // Both loop conditions test *column, so the search ends at the first match and later chain cells
  // cannot overwrite it.
  for (int32_t r = 0; r < l->rows && *column < 0; ++r)
    for (int32_t c = 0; c < l->columns && *column < 0; ++c) {
      const TonmeshGridCell* cell = Core()->Engine().GetCell(c, r);
      if (cell && cell->kind == TONMESH_KIND_TRACK_CHAIN) {
        *column = c;
        *row = r;
      }
    }
}

bool TonmeshAppHarness::StartPlaying(const PumpedOutput& output) {
  if (!Start()) return false;
  Key(' ');  // ends the splash
  Key(' ');  // plays the opening mix
  // The stream is set by the output's start hook during the second key, so null here means no
  // offline output started.
  return output.stream != nullptr;
}

PumpedOutput::PumpedOutput() {
  PfAudioOfflineHooks hooks;
  hooks.onStart = [](void* user, PfAudioStream* s) {
    // Streams of other drivers are ignored, since Play can pump only an offline one.
    if (PfAudio_StreamDriverName(s) == std::string("offline"))
      static_cast<PumpedOutput*>(user)->stream = s;
  };
  hooks.user = this;
  PfAudio_SetOfflineHooks(&hooks);
}

PumpedOutput::~PumpedOutput() { PfAudio_SetOfflineHooks(nullptr); }

void PumpedOutput::Play(double seconds, std::vector<int16_t>* pcm) {
  uint8_t block[4096];
  // Counted in bytes, 4 to a stereo frame: 0.5 s is 22,050 frames or 88,200 bytes, played as 21
  // blocks of 4,096 and a last one of 2,184. Without a stream nothing is played.
  for (int64_t left = static_cast<int64_t>(seconds * 44100) * 4; left > 0 && stream;) {
    const int64_t n = std::min<int64_t>(left, sizeof block);
    if (PfAudio_OfflinePlay(stream, block, n) <= 0) break;
    if (pcm) {
      for (int64_t i = 0; i + 1 < n; i += 2)
        pcm->push_back(static_cast<int16_t>(block[i] | (block[i + 1] << 8)));
    }
    left -= n;
  }
}

std::string TestWav(int32_t frames) {
  std::string w = "RIFF";
  auto put32 = [&w](uint32_t v) {
    for (int i = 0; i < 4; ++i) w += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  auto put16 = [&w](uint16_t v) {
    w += static_cast<char>(v & 0xFF);
    w += static_cast<char>(v >> 8);
  };
  const uint32_t data = static_cast<uint32_t>(frames) * 4;
  // The RIFF size leaves out its own 8 bytes: 2,000 frames give 8,000 data bytes, a stated size of
  // 8,036 and a file of 8,044, with samples from byte 44.
  put32(36 + data);
  w += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(2);
  put32(44100);
  put32(44100 * 4);
  put16(4);
  put16(16);
  w += "data";
  put32(data);
  for (int32_t i = 0; i < frames; ++i) {
    // The sign flips every 50 frames, starting negative, which makes a 441 Hz wave at 44,100 Hz.
    const int16_t v = (i / 50) % 2 ? 2000 : -2000;
    for (int ch = 0; ch < 2; ++ch) put16(static_cast<uint16_t>(v));
  }
  return w;
}

std::vector<UnloadableCell> WriteUnloadableMix(const std::string& storageRoot) {
  const std::string dir = "corvastrelle/tonmesh/mixes/";
  // gone.wav is listed but never written. For long.wav, 80,000,000 frames at 48,000 Hz last about
  // 1,667 s; at 44,100 Hz stereo that is 294,000,000 bytes, above the 268,435,456 of 256 MiB.
  const std::vector<UnloadableCell> cells = {
      {dir + "gone.wav", "is missing"},
      {dir + "folder.wav", "is a folder"},
      {dir + "long.wav",
       "is too long for a cell: its decoded audio (27 min 47 s) would pass the limit of 256 MiB "
       "(25 min 21 s of stereo at 44100 Hz)"},
      {dir + "noise.wav", "is not audio the program can play"},
      {dir + "noise.mid", "is not a MIDI file, module or piece the program can play"},
  };
  auto write = [&storageRoot](const std::string& rel, const std::string& text) {
    const std::filesystem::path p = std::filesystem::path(storageRoot) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  };
  write(dir + "noise.wav", "this is not audio at all, not even close to it");
  write(dir + "noise.mid", "nor is this a MIDI file, a module or a piece");
  std::filesystem::create_directories(storageRoot + "/" + dir + "folder.wav");
  // 80,000,000 stereo frames at 48 kHz stated, and there (as a hole).
  std::string w = "RIFF";
  auto le = [&w](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) w.push_back(static_cast<char>(v >> (8 * i)));
  };
  const uint32_t bytes = 320000000u;
  le(bytes + 36, 4);
  w += "WAVEfmt ";
  le(16, 4), le(1, 2), le(2, 2), le(48000, 4), le(48000 * 4, 4), le(4, 2), le(16, 2);
  w += "data";
  le(bytes, 4);
  write(dir + "long.wav", w);
  // Extends the 44-byte header to the full stated length without writing the samples. If that
  // fails, the empty result tells the caller the mix was not made.
  if (::truncate((storageRoot + "/" + dir + "long.wav").c_str(), static_cast<off_t>(w.size() + bytes)) != 0)
    return {};
  std::string mix = "<?xml version=\"1.0\"?>\n<tonmesh>\n<global tempo=\"100\" pak=\"genmix2\"></global>\n";
  for (size_t t = 0; t < cells.size(); ++t)
    mix += "<track id=\"" + std::to_string(t) + "\"><cell id=\"0\" file=\"" + cells[t].path +
           "\"> </cell></track>\n";
  write(dir + "broken.tonmesh", mix + "</tonmesh>\n");
  write(TONMESH_STATE_PATH, "<qmstate mode=\"mixer\" qmpath=\"" + dir +
                                "broken.tonmesh\" qmpak=\"genmix2\"> </qmstate>");
  return cells;
}
