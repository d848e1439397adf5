/*
 * Records voice takes into files and, for a cell take, puts the file into its grid cell. Starting
 * a take ends the open one, moves a file of the same name aside and opens the capture; ending it
 * either brings the old file back or writes a small meta file beside the new one. During a
 * count-in the capture is held while core_->framesToBoundary falls to 0, lowered by the render
 * hook while the mix plays and by TakeTick from the clock while it does not. TakeTick also ends
 * takes that reached their length and shows changes the render thread merely flagged, so it has to
 * be called regularly.
 */
#include "mixer/takes.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "foundation/zv_file.h"
#include "foundation/zv_string.h"
#include "foundation/zv_time.h"
#include "foundation/zv_xml.h"
#include "mixer/mix_document.h"
#include "mixer/mix_recording.h"
#include "mixer/qel_context.h"
#include "mixer/tonmesh_core_glue.h"
#include "mixer/tonmesh_svr.h"

namespace {

constexpr const char* kPaksPrefix = "corvastrelle/tonmesh/paks/";
constexpr size_t kMetaPathMax = 255;
// Meta files are a few lines; anything larger is not one.
constexpr uint32_t kMetaMaxBytes = 64u << 10;

// Drops one leading '/' at most; null stays null, which the callers test for.
const char* SkipSlash(const char* p) { return p && *p == '/' ? p + 1 : p; }

// The position of the extension's '.' in the file name part, or npos.
size_t ExtensionDot(const std::string& path) {
  // A dot before the last '/' belongs to a folder: "set.1/take" has no extension, and cutting at
  // that dot would lose the file name.
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return std::string::npos;
  return dot;
}

bool Exists(const std::string& path) {
  ZvStat st;
  return ZvFile_Stat(path.c_str(), &st) == 0;
}

std::string Number(int64_t n) { return std::to_string(n); }

// Every multi-byte character whole: a path that is not such UTF-8 would
// be read differently by the attribute scans, which step by characters.
bool IsWholeUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    // The length comes from the lead byte, so the bytes it promises are checked against the end of
    // the string before they are read.
    const size_t n = static_cast<size_t>(ZvUtf8_CharLength(s.c_str() + i));
    if (n == 0 || i + n > s.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

// An empty text holds no buffer at all.
const char* TextOf(const ZvString& s) { return s.Data() ? s.Data() : ""; }

}  // namespace

std::string TonmeshTakeMeta_PathOf(const std::string& takePath) {
  // "takes/a.wav" gives "takes/a_tonmesh.xml". "takes/a.au" gives the same name, which is why the
  // meta file also states the path it belongs to.
  const size_t dot = ExtensionDot(takePath);
  return (dot == std::string::npos ? takePath : takePath.substr(0, dot)) + "_tonmesh.xml";
}

std::string TonmeshTake_SetAsidePathOf(const std::string& takePath) {
  // "takes/a.wav" gives "takes/a.mmtaketmp" in the same folder. The extension is lost here, so the
  // original path has to be remembered in take.setAsideOf.
  const size_t dot = ExtensionDot(takePath);
  return (dot == std::string::npos ? takePath : takePath.substr(0, dot)) + ".mmtaketmp";
}

std::string TonmeshTakeMeta_Write(const std::string& takePath, int32_t cellTake, int32_t tempo,
                                  const std::string& root) {
  std::string text = "<?xml version=\"1.0\"?>\n<tonmesh_meta\n  path=\"";
  text += TextOf(ZvXml_Escape(takePath.c_str()));
  text += "\"\n";
  // Tempo and root are written for cell takes alone; other takes get just their path.
  if (cellTake == 1) {
    text += "  tempo=\"" + Number(tempo) + "\"\n";
    text += "  root=\"";
    text += TextOf(ZvXml_Escape(root.c_str()));
    text += "\"\n";
  }
  text += "> </tonmesh_meta>\n";
  return text;
}

bool TonmeshTakeMeta_ReadPath(const char* text, size_t length, std::string* path) {
  // The attribute scan takes an int32_t length, so a larger text is refused before the cast.
  if (!text || !path || length > INT32_MAX) return false;
  int32_t n = 0;
  const char* value =
      ZvXml_GetAttribute(text, static_cast<int32_t>(length), "tonmesh_meta", "path", &n);
  if (!value || n <= 0) return false;
  // Unescaped before it is checked and cut, so the limit counts bytes of the real path and no
  // entity such as "&amp;" is split.
  std::string p = TextOf(ZvXml_Unescape(value, n));
  if (p.empty() || !IsWholeUtf8(p)) return false;
  if (p.size() > kMetaPathMax) {
    // Cut on a character boundary.
    size_t cut = kMetaPathMax;
    while (cut > 0 && (static_cast<unsigned char>(p[cut]) & 0xC0) == 0x80) --cut;
    p.resize(cut);
  }
  *path = p;
  return true;
}

int32_t TonmeshTakeMeta_Names(const char* text, size_t length, const char* path) {
  std::string named;
  if (!path || !TonmeshTakeMeta_ReadPath(text, length, &named)) return 0;
  // One leading '/' on either side makes no difference: "/takes/a.wav" and "takes/a.wav" match.
  // Case does matter here.
  return std::strcmp(SkipSlash(named.c_str()), SkipSlash(path)) == 0 ? 1 : 0;
}

bool TonmeshTake_IsPackPath(const char* path) {
  const char* p = SkipSlash(path);
  if (!p) return false;
  const size_t n = std::strlen(kPaksPrefix);
  for (size_t i = 0; i < n; ++i) {
    char c = p[i];
    if (!c) return false;
    // Folding the path's side is enough because the prefix is lower case. A path shorter than the
    // prefix meets its NUL and is no pack path.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != kPaksPrefix[i]) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// The capture

ZvResult QelAppTonmeshCoreGlue::CreateCapture(AudioCaptureFormatsFn formats) {
  // An earlier capture is closed and unhooked first, so the core never points at a capture that
  // make_unique's assignment below would destroy.
  DestroyCapture();
  AudioCaptureCreate c;
  c.context = core_->Context();
  // PreRenderHook gets just the core; it finds its way back to this glue through the capture's
  // user pointer.
  c.user = this;
  c.noInput = captureEvent;
  c.deviceFormats = formats;
  auto made = std::unique_ptr<AudioCapture>(new (std::nothrow) AudioCapture(c));
  if (!made) return ZV_ERR_NOMEM;
  capture = std::move(made);
  // The effects are set before the core learns of the capture, so the render hook does not see it
  // half prepared.
  ApplyInputFxOptions();
  {
    ZvMutexLock lock(core_->appLock);
    core_->captureObject = capture.get();
    core_->preRenderHook = PreRenderHook;
  }
  // StartTake and AskBeforeFirstTake go by the result of this probe; without a result of 1 no take
  // starts.
  capture->ProbeInput();
  return ZV_OK;
}

void QelAppTonmeshCoreGlue::ApplyInputFxOptions() {
  if (!capture) return;
  capture->SetInputFxEnabled(options.voice.inputFx);
  // The separate effects text takes precedence over the compressor text of the voice options. When
  // both are empty the chain is left as it is.
  const std::string& text =
      !options.inputFxText.empty() ? options.inputFxText : options.voice.compressor;
  if (!text.empty() && text.size() < INT32_MAX)
    capture->SetInputChainText(text.data(), static_cast<int32_t>(text.size()));
}

void QelAppTonmeshCoreGlue::DestroyCapture() {
  if (!capture) return;
  capture->Close();
  {
    // The render reads the hook and its object under the lock's protection
    // of the server's state only; a server playing now finds neither.
    ZvMutexLock lock(core_->appLock);
    // The core is cleared only if it still refers to this capture, so another one registered since
    // keeps its hook.
    if (core_->captureObject == capture.get()) {
      core_->captureObject = nullptr;
      core_->preRenderHook = nullptr;
    }
  }
  // A render that read the pointer before may still be inside the hook:
  // stopping the output waits for it.
  if (core_->Server() && core_->Server()->Running()) core_->StopPlayback(0);
  // Freed last: until playback has stopped, a render may still use the object.
  capture.reset();
}

bool QelAppTonmeshCoreGlue::MixPlaying() const {
  return core_->Server() && core_->Server()->Running() == 1;
}

// ---------------------------------------------------------------------------
// The count-in

void QelAppTonmeshCoreGlue::PreRenderHook(QelAppTonmeshCore* core, int32_t frames, int32_t,
                                          int32_t*) {
  // This runs as part of rendering, so it does no more than count and raise a flag; the status
  // text and redraw wait for TakeTick.
  auto* capture = static_cast<AudioCapture*>(core->captureObject);
  auto* glue = capture ? static_cast<QelAppTonmeshCoreGlue*>(capture->User()) : nullptr;
  if (glue && glue->CountInStep(frames)) glue->countInChanged_.store(1);
}

int32_t QelAppTonmeshCoreGlue::CountInStep(int32_t frames) {
  AudioCapture* cap = static_cast<AudioCapture*>(core_->captureObject);
  if (!cap || !cap->IsOpen() || !cap->IsHeld() || frames <= 0) return 0;
  // The counter is also written by other methods, so it is lowered by compare-exchange: if it
  // changed in between, before is reloaded and after computed again. A counter already at 0 is
  // left alone.
  std::atomic<int64_t>& counter = core_->framesToBoundary;
  int64_t before = counter.load();
  int64_t after;
  do {
    if (before <= 0) return 0;
    after = std::max<int64_t>(before - frames, 0);
  } while (!counter.compare_exchange_weak(before, after));
  // The count-in ends within this block, so the capture is let go now.
  if (after == 0) {
    cap->ReleaseHold();
    return 1;
  }
  // Reports a change when a bar line is crossed or the latency point is passed. With a bar of
  // 88200, going from 88300 to 87788 changes the quotient from 1 to 0. The latency point matters
  // because MakeTakeStem switches its text there. At least 1 keeps the division valid.
  const int64_t bar = std::max<int64_t>(countInBar_.load(), 1);
  const int64_t latency = countInLatency_.load();
  return before / bar != after / bar || (before > latency && after <= latency) ? 1 : 0;
}

void QelAppTonmeshCoreGlue::StartCountIn() {
  QelAppTonmeshCore& c = *core_;
  const int32_t bars = options.voice.countdownBars;
  countInBar_.store(std::max(c.quantum, 1));
  // Held before the counter is set up, because CountInStep and CountDownStopped both ignore a
  // capture that is not held.
  capture->Hold();
  if (!MixPlaying()) {
    // Nothing renders: the tick counts down from the clock.
    take.countInStopped = 1;
    take.countInStartMs = Now();
    // Two bars of 88200 frames give 176400. The product is formed in 64 bits, so a long count-in
    // does not overflow.
    take.countInFrames = int64_t{std::max(c.quantum, 1)} * bars;
    c.framesToBoundary = take.countInFrames;
    return;
  }
  take.countInStopped = 0;
  {
    ZvMutexLock lock(c.appLock);
    // The number of bars is stored under the lock before the command below is sent.
    c.countInBars = bars;
  }
  ServerCommand(TONMESH_CMD_FRAMES_TO_BOUNDARY, 0);
}

void QelAppTonmeshCoreGlue::CountDownStopped() {
  // Without an open, held capture there is no count-in left to run, for instance after the take
  // was closed.
  if (!capture || !capture->IsOpen() || !capture->IsHeld()) {
    take.countInStopped = 0;
    return;
  }
  if (MixPlaying()) {
    // The render lowers it from here on.
    take.countInStopped = 0;
    return;
  }
  const uint32_t now = Now();
  if (!take.countInStopped) {
    // The mix stopped during a count-in: go on from where it stood.
    take.countInStopped = 1;
    take.countInStartMs = now;
    // The remaining frames become the new starting amount and now the new start time, so elapsed
    // begins again at 0 and no time is counted twice.
    take.countInFrames = core_->framesToBoundary.load();
  }
  // Computed from the start time rather than added up tick by tick, so uneven ticks cause no
  // drift. After 500 ms at 44100 frames a second, 22050 frames have gone.
  const int64_t elapsed = int64_t{now - take.countInStartMs} * core_->mixRate / 1000;
  const int64_t remaining = take.countInFrames - elapsed;
  const int64_t before = core_->framesToBoundary.load();
  if (remaining <= 0) {
    core_->framesToBoundary = 0;
    capture->ReleaseHold();
    take.countInStopped = 0;
    countInChanged_.store(1);
    return;
  }
  core_->framesToBoundary = remaining;
  const int64_t bar = std::max<int64_t>(countInBar_.load(), 1);
  // As in CountInStep, a redraw is asked for when the number of whole bars left changes, not at
  // every tick.
  if (before / bar != remaining / bar) countInChanged_.store(1);
}

void QelAppTonmeshCoreGlue::TakeTick() {
  if (!capture) return;
  // Goes first, so a change it flags is shown in this same tick.
  CountDownStopped();
  if (capture->IsOpen() && capture->IsLimitReached()) EndTake(TONMESH_TAKE_END_LIMIT);
  // The exchange clears the flag as it reads it, so a change raised by the render thread meanwhile
  // is kept for the next tick.
  if (countInChanged_.exchange(0)) {
    ShowTakeStatus(MakeTakeStem());
    Invalidate();
  }
}

// A clock set in tickMs replaces the system tick; the count-in and the action times both go
// through here.
uint32_t QelAppTonmeshCoreGlue::Now() const { return tickMs ? tickMs() : ZvTime_TickMs(); }

// ---------------------------------------------------------------------------
// Names and folders

const std::string* QelAppTonmeshCoreGlue::GetTakeFolder(int32_t ask) {
  const std::string& folder = options.voice.folderPath;
  // A chosen folder that is not there (its card out) stays the user's
  // choice, kept in the options; takes go to the program's own folder
  // until it is back.
  if (!folder.empty() && IsDataFolder(folder)) return &folder;
  // folder refers to the option itself, so this second check sees the folder just chosen. The
  // returned pointer also leads into the options; null means the caller has to use the fallback
  // folder.
  if (ask == 1 && ChooseTakeFolder() && IsDataFolder(folder)) return &folder;
  return nullptr;
}

int32_t QelAppTonmeshCoreGlue::ChooseTakeFolder() {
  return ChooseFolder(&options.voice.folderPath, &take.folderChosen, TONMESH_MSG_TAKES_FOLDER,
                      TONMESH_MSG_CHOOSE_TAKES_FOLDER);
}

bool QelAppTonmeshCoreGlue::IsCellTake() const {
  return take.targetKind == TONMESH_TAKE_TARGET_CELL;
}

std::string QelAppTonmeshCoreGlue::CellTakeStem() {
  const TonmeshGridLayout* l = core_->GridLayout();
  // Row and column are numbered from 1, counted from the first track cell: target row 4 with
  // firstTrackCellY 2 gives 3.
  return std::string(GetText(TONMESH_MSG_TAKE_PREFIX)) +
         Number(take.targetRow - l->firstTrackCellY + 1) + "_" +
         Number(take.targetColumn - l->firstTrackCellX + 1) + "_" + mixName + "_" + packFolder;
}

std::string QelAppTonmeshCoreGlue::MakeTakePath() {
  const std::string* chosen = GetTakeFolder(0);
  const std::string folder = chosen ? *chosen : FallbackFolder(TONMESH_MSG_TAKES_FOLDER);
  const std::string& extension = voiceFormat.extension;
  // A cell take has a fixed name, so recording the same cell again meets the earlier file, and
  // MoveTakeAside is what preserves it.
  if (IsCellTake()) return folder + "/" + CellTakeStem() + "." + extension;
  const std::string& stem = options.voice.fileName;
  if (options.voice.autoNumber != 1) return folder + "/" + stem + "." + extension;
  // Takes the first free number: with "take1" and "take2" present the result is "take3", and a gap
  // left by a deleted take is filled again.
  for (int32_t n = 1; n < INT32_MAX; ++n) {
    const std::string path = folder + "/" + stem + Number(n) + "." + extension;
    if (!Exists(MakeDataPath(path))) return path;
  }
  return folder + "/" + stem + "." + extension;
}

std::string QelAppTonmeshCoreGlue::MakeTakeStem() {
  // Here the result is a status text, not a file name. While a finished take is set aside and the
  // count has not yet reached the latency point, the next take is announced instead of a running
  // recording.
  if (take.setAside && core_->framesToBoundary.load() > take.latencyFrames)
    return GetText(TONMESH_MSG_TAKE_NEXT_COUNTING);
  if (capture && capture->IsOpen()) return GetText(TONMESH_MSG_TAKE_RECORDING);
  return TonmeshText_Format(
      GetText(TONMESH_MSG_TAKE_STATUS),
      {IsCellTake() ? CellTakeStem() : std::string(), std::string(), voiceFormat.extension});
}

void QelAppTonmeshCoreGlue::SetTakeBars(int32_t bars) {
  // At least one bar, so the length limit made from it cannot be zero or negative through this
  // setting.
  options.voice.recordBars = std::max(1, bars);
}

void QelAppTonmeshCoreGlue::SetTakeTarget(int32_t column, int32_t row) {
  take.targetColumn = column;
  take.targetRow = row;
  take.targetKind = TONMESH_TAKE_TARGET_CELL;
}

// ---------------------------------------------------------------------------
// The set-aside copy

int32_t QelAppTonmeshCoreGlue::MoveTakeAside() {
  const std::string full = MakeDataPath(take.path);
  const std::string aside = TonmeshTake_SetAsidePathOf(take.path);
  // Just one set-aside copy is tracked, so a copy of another take gets its name back before this
  // one replaces the record.
  if (take.setAside && take.setAsideOf != take.path) PutBackSetAside();
  // Returns 0 when there was no file to move, 1 when it was moved and -1 when the rename failed.
  // StartTake gives up on -1, since recording would overwrite the old file.
  if (!Exists(full)) return 0;
  const std::string asideFull = MakeDataPath(aside);
  // An older copy of this take gives way to the newer file.
  ZvFile_Delete(asideFull.c_str());
  if (ZvFile_Rename(full.c_str(), asideFull.c_str()) != 0) return -1;
  take.setAside = 1;
  take.setAsidePath = aside;
  take.setAsideOf = take.path;
  return 1;
}

void QelAppTonmeshCoreGlue::PutBackSetAside() {
  if (!take.setAside) return;
  // Never over a file that took the name meanwhile: the copy then stays.
  ZvFile_Rename(MakeDataPath(take.setAsidePath).c_str(), MakeDataPath(take.setAsideOf).c_str());
  ForgetSetAside();
}

void QelAppTonmeshCoreGlue::RestoreSetAside() {
  // The take written since gives way to the one set aside.
  ZvFile_Delete(MakeDataPath(take.path).c_str());
  // The name is free by now, so the rename can succeed. A copy belonging to another take stays
  // where it is.
  if (take.setAside && take.setAsideOf == take.path) PutBackSetAside();
}

void QelAppTonmeshCoreGlue::DropSetAside() {
  if (!take.setAside) return;
  ZvFile_Delete(MakeDataPath(take.setAsidePath).c_str());
  ForgetSetAside();
}

void QelAppTonmeshCoreGlue::ForgetSetAside() {
  // The three fields change together. An empty setAsideOf matches no real take path, which
  // WriteTakeMeta relies on when it compares them.
  take.setAside = 0;
  take.setAsidePath.clear();
  take.setAsideOf.clear();
}

// ---------------------------------------------------------------------------
// Start, end, toggle

ZvResult QelAppTonmeshCoreGlue::StartTake(int32_t mode) {
  // Remembered so that EndTake can start the next automatic take in the same mode.
  take.lastMode = mode;
  EndTake(TONMESH_TAKE_END_NEW);
  if (!capture || capture->ProbeResult() != 1) return ZV_ERR_ARG;
  // Has to come before MakeTakePath, which takes the file extension from voiceFormat.
  if (SelectVoiceFormat() != ZV_OK) return ZV_ERR_ARG;
  const bool cellTake = IsCellTake();
  // A pack that forbids recording into it is asked before anything moves.
  if (cellTake && packs && packs->CheckRecordingAllowed(1) != ZV_OK) return ZV_ERR_ARG;
  take.path = MakeTakePath();
  if (recordingScreen) recordingScreen->SetCurrentTake(take.path.c_str());
  const int32_t moved = MoveTakeAside();
  if (moved < 0) return ZV_ERR_ARG;
  // The cell shows a placeholder while recording; PlaceTakeInCell later puts the file there.
  if (cellTake) SetCellText(take.targetColumn, take.targetRow, GetText(TONMESH_MSG_TAKE_CELL));

  QelAppTonmeshCore& c = *core_;
  if (mode != 0 && options.voice.countdownBars > 0) {
    StartCountIn();
  } else {
    // Releases a hold that may remain from an earlier count-in; otherwise this take would wait for
    // a boundary nobody counts down.
    capture->ReleaseHold();
  }
  if (mode == 1) {
    // The limit is in samples at the recording rate: a bar of 88200 samples and 4 bars give
    // 352800. It is computed in 64 bits and capped at INT32_MAX before the cast.
    const int64_t bar = ZvBarLengthSamples(voiceFormat.rate, &c.tempo);
    const int64_t limit = bar * std::max(options.voice.recordBars, 1);
    capture->SetLengthLimit(static_cast<int32_t>(std::min<int64_t>(limit, INT32_MAX)));
    // Latency is given in milliseconds: 20 ms at 44100 samples a second make 882 samples, which
    // are skipped at the start.
    take.latencyFrames =
        static_cast<int32_t>(static_cast<double>(options.voice.latency) * voiceFormat.rate * 0.001);
    capture->SetStartSkip(take.latencyFrames);
  } else {
    capture->SetLengthLimit(-1);
    take.latencyFrames = 0;
  }
  // An atomic copy for CountInStep, which runs from the render hook and does not read the take's
  // own fields.
  countInLatency_.store(take.latencyFrames);
  const ZvResult r = capture->Open(MakeDataPath(take.path).c_str(), voiceFormat);
  if (r != ZV_OK) {
    // Nothing was written: the take that was there comes back.
    c.framesToBoundary = 0;
    take.countInStopped = 0;
    // Puts back only what this call moved. A copy from an earlier automatic take is left to
    // EndTake, which handles the failure.
    if (moved == 1) PutBackSetAside();
    if (cellTake) PlaceTakeInCell();
    return r;
  }
  take.actionTimeMs = Now();
  UpdateSoftKeys();
  return ZV_OK;
}

void QelAppTonmeshCoreGlue::EndTake(int32_t mode) {
  // A take still counting in has written nothing: it replaces nothing.
  const bool countingIn = capture && capture->IsOpen() && capture->IsHeld();
  // countingIn had to be read before this call, since closing ends the open and held state it is
  // based on.
  const int32_t wasOpen = capture ? capture->Close() : 0;
  core_->framesToBoundary = 0;
  take.countInStopped = 0;
  // TONMESH_TAKE_END_NEW is left out on purpose of this test: StartTake ends the old take with it,
  // and must not get a cell update or another StartTake from inside that call.
  const bool cellTake = (mode == TONMESH_TAKE_END_USER || mode == TONMESH_TAKE_END_CANCEL ||
                         mode == TONMESH_TAKE_END_LIMIT) &&
                        IsCellTake();
  if (wasOpen) {
    // A cancelled take, or one still counting in over a set-aside copy, gives way to the older
    // file. Otherwise the take counts as finished and gets its meta file.
    if (mode == TONMESH_TAKE_END_CANCEL || (countingIn && take.setAside)) {
      RestoreSetAside();
    } else {
      WriteTakeMeta(mode, cellTake ? 1 : 0);
    }
  }
  if (!cellTake) {
    if ((mode == TONMESH_TAKE_END_USER || mode == TONMESH_TAKE_END_CANCEL) && recordingScreen &&
        recordingScreen->IsMixerScreenShown())
      recordingScreen->RefreshSelection();
    UpdateSoftKeys();
    return;
  }
  // WriteTakeMeta has set the finished take aside when automatic takes are on, and this starts the
  // next one for the same cell. If its path is unchanged, MoveTakeAside finds no file and the copy
  // stays recorded.
  if (take.setAside && mode == TONMESH_TAKE_END_LIMIT && options.voice.countdownBars > 0) {
    if (StartTake(take.lastMode) != ZV_OK) {
      // The next take could not start: the finished one keeps its name.
      PutBackSetAside();
      PlaceTakeInCell();
    }
    ShowTakeStatus(MakeTakeStem());
    UpdateSoftKeys();
    return;
  }
  PlaceTakeInCell();
  UpdateSoftKeys();
}

int32_t QelAppTonmeshCoreGlue::ToggleTake() {
  take.actionTimeMs = Now();
  // Read once at the start, so the refresh below treats the same kind of target throughout.
  const bool cellTake = IsCellTake();
  auto refresh = [&] {
    if (cellTake) {
      PlaceTakeInCell();
    } else if (recordingScreen && recordingScreen->IsMixerScreenShown()) {
      recordingScreen->RefreshSelection();
    }
    UpdateSoftKeys();
  };
  // The same condition as in MakeTakeStem, so the key acts on what the status shows.
  if (take.setAside && core_->framesToBoundary.load() - take.latencyFrames > 0) {
    // The next take is still counting in: the last one is kept.
    const int32_t wasOpen = capture ? capture->Close() : 0;
    core_->framesToBoundary = 0;
    take.countInStopped = 0;
    // Restoring deletes the file at take.path, so it is done only if a capture was really open.
    if (wasOpen) RestoreSetAside();
    refresh();
    return 2;
  }
  if (capture && capture->IsOpen()) {
    // Closed here directly rather than through EndTake, then recorded as ended by the user, which
    // makes WriteTakeMeta drop the copy of the file this take replaced.
    capture->Close();
    core_->framesToBoundary = 0;
    take.countInStopped = 0;
    WriteTakeMeta(TONMESH_TAKE_END_USER, cellTake ? 1 : 0);
    refresh();
    return recordingScreen && recordingScreen->IsMixerScreenShown() &&
                   !recordingScreen->IsOverlayUp()
               ? 2
               : 0;
  }
  // If a question or message was shown, this press starts nothing; the next one does, as both are
  // shown once.
  if (AskBeforeFirstTake()) return 0;
  if (StartTake(1) != ZV_OK) return 2;
  Invalidate();
  ShowTakeStatus(MakeTakeStem());
  UpdateSoftKeys();
  return 0;
}

bool QelAppTonmeshCoreGlue::AskBeforeFirstTake() {
  // Without an input no take starts: there is nothing to ask.
  if (!capture || capture->ProbeResult() != 1) return false;
  bool asked = false;
  if (!take.folderAsked && !GetTakeFolder(0)) {
    // Set before the chooser opens, so a user who declines is not asked again and takes go to the
    // fallback folder.
    take.folderAsked = 1;
    if (ChooseTakeFolder()) WriteOptions();
    asked = true;
  }
  // Said once as well. Both questions can come up on the same press, the folder first.
  if (!take.silenceSaid && capture && capture->InputIsSilent()) {
    take.silenceSaid = 1;
    ShowMessage(TONMESH_MSG_TAKE_INPUT_SILENT, TONMESH_MSG_TAKES_TITLE);
    asked = true;
  }
  return asked;
}

ZvResult QelAppTonmeshCoreGlue::WriteTakeMeta(int32_t mode, int32_t cellTake) {
  const std::string text = TonmeshTakeMeta_Write(take.path, cellTake, core_->tempo.tempo, rootKey);
  // The meta file is written under its own name from the take's path, and its result is what this
  // method returns; the renames below do not change it.
  const ZvResult r =
      TonmeshMix_WriteFileAtomic(MakeDataPath(TonmeshTakeMeta_PathOf(take.path)).c_str(),
                                 text.data(), text.size(), renameFile);
  if (mode == TONMESH_TAKE_END_LIMIT && options.voice.autoTake == 1 && cellTake == 1) {
    // Set aside while the next take counts in; the key brings it back.
    const std::string aside = TonmeshTake_SetAsidePathOf(take.path);
    const std::string asideFull = MakeDataPath(aside);
    // An older copy under that name has to go first, or it could stand in the way of the rename.
    ZvFile_Delete(asideFull.c_str());
    if (ZvFile_Rename(MakeDataPath(take.path).c_str(), asideFull.c_str()) == 0) {
      take.setAside = 1;
      take.setAsidePath = aside;
      take.setAsideOf = take.path;
      take.actionTimeMs = Now();
      ShowTakeStatus(GetText(TONMESH_MSG_TAKE_NEXT_COUNTING));
    }
    // Leaves before the clean-up below, which would delete the take just set aside.
    return r;
  }
  // The take is finished: the copy of what it replaced goes (a copy of
  // another take gets its name back).
  if (take.setAsideOf == take.path) {
    DropSetAside();
  } else {
    PutBackSetAside();
  }
  return r;
}

void QelAppTonmeshCoreGlue::PlaceTakeInCell() {
  // The placeholder goes in first and stays if there is no file or the pack refuses the content,
  // so the cell does not keep naming an unusable take.
  SetCellText(take.targetColumn, take.targetRow, GetText(TONMESH_MSG_TAKE_CELL));
  if (!take.path.empty() && Exists(MakeDataPath(take.path)) &&
      (!packs || packs->CheckContentAllowed(take.path.c_str()) == ZV_OK))
    SetCellText(take.targetColumn, take.targetRow, take.path.c_str());
  if (recordingScreen) {
    recordingScreen->ClearDrag();
    recordingScreen->RefreshSelection();
  }
}

int32_t QelAppTonmeshCoreGlue::SetCellText(int32_t column, int32_t row, const char* text) {
  TonmeshGridCell* cell = core_->GetCell(column, row);
  if (!cell || !text) return 2;
  // Empty text and text starting with '[' are not file paths: the cell is cleared and the text is
  // merely kept for display, under the lock.
  if (text[0] == '[' || !*text) {
    core_->ClearCell(column, row);
    ZvMutexLock lock(core_->appLock);
    cell->content.text = text;
    return 2;
  }
  // A path goes only into a cell of the file kind; other cells stay as they are. The return value
  // is 2 in all cases.
  if (cell->kind == TONMESH_CELL_FILE) core_->SetCellFile(column, row, text);
  return 2;
}

// ---------------------------------------------------------------------------
// Content that is a take

int32_t QelAppTonmeshCoreGlue::ReadContentMeta(const char* path) {
  const char* p = SkipSlash(path);
  // Pack content is not looked up as a take. It also gives 0 when the path has no extension or its
  // meta file cannot be loaded.
  if (!p || TonmeshTake_IsPackPath(p)) return 0;
  const std::string s = p;
  if (ExtensionDot(s) == std::string::npos) return 0;
  std::string text;
  if (LoadDocument(TonmeshTakeMeta_PathOf(s).c_str(), kMetaMaxBytes, &text) != ZV_OK) return 0;
  // Finding a meta file is not enough, because files differing just in extension share one. It
  // gives 1 only if the path inside names this file.
  return TonmeshTakeMeta_Names(text.data(), text.size(), p);
}

// ---------------------------------------------------------------------------

void QelAppTonmeshCoreGlue::UpdateSoftKeys() {
  if (recordingScreen) recordingScreen->UpdateSoftKeys();
}

void QelAppTonmeshCoreGlue::ShowTakeStatus(const std::string& text) {
  // Kept even when no recording screen exists, so the latest text is still held in the take.
  take.status = text;
  if (recordingScreen) recordingScreen->ShowTakeStatus(text.c_str());
}
