#include "mixer/mix_recording.h"

#include <errno.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "foundation/zv_file.h"
#include "foundation/zv_time.h"
#include "platform/pf_file.h"
#include "platform/pf_kept_folder.h"
#include "platform/pf_output.h"
#include "mixer/kept_file.h"
#include "mixer/qel_context.h"
#include "mixer/tonmesh_core_glue.h"
#include "mixer/tonmesh_svr.h"

namespace {

constexpr const char* kPaksPrefix = "corvastrelle/tonmesh/paks/";
constexpr const char* kMailProbeName = "anyfile.wav";
constexpr int32_t kEncoderBlockFrames = 1024;
// Whole recordings loaded for a mail larger than this are not offered.
constexpr uint32_t kMailMaxBytes = 256u << 20;

bool StartsWithNoCase(const char* s, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (std::strlen(s) < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a + 32);
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b + 32);
    if (a != b) return false;
  }
  return true;
}

std::string Number(int64_t n) { return std::to_string(n); }

std::string FileNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtensionOf(const std::string& name) {
  const std::string file = FileNameOf(name);
  const size_t dot = file.rfind('.');
  return dot == std::string::npos ? std::string() : file.substr(dot + 1);
}

bool Exists(const std::string& path) {
  ZvStat st;
  return ZvFile_Stat(path.c_str(), &st) == 0;
}

}  // namespace

std::string TonmeshText_Format(const char* format, const std::vector<std::string>& args) {
  std::string out;
  if (!format) return out;
  size_t next = 0;
  for (const char* p = format; *p; ++p) {
    if (p[0] == '%' && p[1] == '%') {
      out += '%';
      ++p;
    } else if (p[0] == '%' && (p[1] == 's' || p[1] == 'd')) {
      if (next < args.size()) out += args[next];
      ++next;
      ++p;
    } else {
      out += *p;
    }
  }
  return out;
}

std::string TonmeshRecording_AttachmentName(const char* message, uint32_t seed,
                                            const char* extension) {
  std::string name = message ? message : "";
  if (name.size() < 8) name.append(8 - name.size(), '0');
  uint32_t x = seed;
  for (size_t i = 2; i < 8; ++i) {
    x = x * 1664525u + 1013904223u;
    if (i == 2) {
      name[i] = static_cast<char>('0' + (x >> 8) % 10);
    } else {
      const uint32_t c = (x >> 8) % 36;
      name[i] = static_cast<char>(c < 26 ? 'a' + c : '0' + (c - 26));
    }
  }
  name += '.';
  name += extension && *extension ? extension : "wav";
  return name;
}

std::vector<std::string> TonmeshRecording_FilterHandlers(const std::vector<std::string>& handlers,
                                                         const char* block) {
  std::vector<std::string> prefixes;
  const std::string b = block ? block : "";
  for (size_t at = 0; at <= b.size();) {
    size_t end = b.find(';', at);
    if (end == std::string::npos) end = b.size();
    if (end > at) prefixes.push_back(b.substr(at, end - at));
    at = end + 1;
  }
  std::vector<std::string> kept;
  for (const std::string& h : handlers) {
    bool blocked = false;
    for (const std::string& p : prefixes)
      blocked = blocked || StartsWithNoCase(h.c_str(), p.c_str());
    if (!blocked) kept.push_back(h);
  }
  return kept;
}

// ---------------------------------------------------------------------------
// Folders

const std::string* QelAppTonmeshCoreGlue::GetMixRecordingFolder(int32_t ask) {
  const std::string& folder = options.ringtone.folderPath;
  if (!folder.empty() && !IsDataFolder(folder)) {
    // Its card may be out: the choice is the user's and outlives this run,
    // which records into the program's own folder.
    if (!rec.missingFolderSaid) {
      rec.missingFolderSaid = 1;
      std::fprintf(stderr,
                   "Tonmesh: the recordings folder %s is not there; recordings go to %s until it "
                   "is, and it stays the chosen one.\n",
                   ZvUtf8_ShowBytes(MakeDataPath(folder)).c_str(),
                   ZvUtf8_ShowBytes(MakeDataPath(GetText(TONMESH_MSG_RECORDINGS_FOLDER))).c_str());
    }
    rec.fallbackFolder = ask == 1 ? FallbackFolder(TONMESH_MSG_RECORDINGS_FOLDER)
                                  : std::string(GetText(TONMESH_MSG_RECORDINGS_FOLDER));
    return rec.fallbackFolder.empty() ? nullptr : &rec.fallbackFolder;
  }
  // The folder chosen is kept at once: a program killed before another
  // option changes does not ask for it again.
  if (folder.empty() && ask == 1 && ChooseMixRecordingFolder()) WriteOptions();
  return folder.empty() ? nullptr : &folder;
}

std::string QelAppTonmeshCoreGlue::RecordingFolderInUse() {
  const std::string* chosen = GetMixRecordingFolder(0);
  return chosen ? *chosen : std::string(GetText(TONMESH_MSG_RECORDINGS_FOLDER));
}

int32_t QelAppTonmeshCoreGlue::ChooseMixRecordingFolder() {
  return ChooseFolder(&options.ringtone.folderPath, &rec.folderChosen,
                      TONMESH_MSG_RECORDINGS_FOLDER, TONMESH_MSG_CHOOSE_RECORDINGS_FOLDER);
}

bool QelAppTonmeshCoreGlue::IsDataFolder(const std::string& folder) const {
  ZvStat st;
  return ZvFile_Stat(MakeDataPath(folder).c_str(), &st) == 0 && st.mode == ZV_STAT_DIRECTORY;
}

int32_t QelAppTonmeshCoreGlue::ChooseFolder(std::string* stored, int32_t* chosen,
                                            int32_t fallbackId, int32_t captionId) {
  const std::string start = stored->empty() ? FallbackFolder(fallbackId) : *stored;
  std::string folder;
  if (!dialogs || !dialogs->ChooseFolder(GetText(captionId), start.c_str(), &folder) ||
      folder.empty())
    return 0;
  *stored = folder;
  *chosen = 1;
  return 1;
}

std::string QelAppTonmeshCoreGlue::FallbackFolder(int32_t messageId) {
  std::string folder = GetText(messageId);
  // A fresh storage root has none of the folders yet, and a recording's
  // stream does not make parents.
  if (!folder.empty()) ZvFile_MakeDirectory(MakeDataPath(folder).c_str(), 1);
  return folder;
}

// ---------------------------------------------------------------------------
// The file

ZvStream* QelAppTonmeshCoreGlue::CreateRecordingFile(std::string* path) {
  const std::string* folder = GetMixRecordingFolder(1);
  if (!folder || !path) return nullptr;
  const bool midi = options.ringtone.recordToMidi == 1;
  const std::string stem = midi ? options.ringtone.midiFileName : options.ringtone.audioFileName;
  const std::string extension = midi ? std::string("mid") : recordFormat.extension;
  rec.numbered = options.ringtone.autoNumber == 1 ? 1 : 0;
  int32_t number = rec.numbered ? NextRecordingNumber(stem, extension) : 0;
  for (int32_t tries = 0;; ++tries) {
    const std::string name =
        stem + (rec.numbered ? Number(number) : std::string()) + "." + extension;
    *path = *folder + "/" + name;
    rec.fileName = name;
    rec.partPath = MakeDataPath(*path) + ".part";
    // A part that is there is another writer's recording under way, or a
    // file of another program: never truncated. A numbered name takes the
    // next number; a plain one is not recorded.
    if (std::FILE* file = rec.part.Create(rec.partPath.c_str())) {
      ZvStream* stream = ZvStream_WriteOnly_File::Adopt(file);
      if (!stream) {
        ZvFile_Delete(rec.partPath.c_str());
        rec.part.Release();
      }
      return stream;
    }
    if (errno != EEXIST || !rec.numbered || tries >= 1000 || number == INT32_MAX) return nullptr;
    ++number;
  }
}

// The finished ".part" takes its name: a plain name replaces an older file
// of that name, a numbered one takes the next free number instead.
ZvResult QelAppTonmeshCoreGlue::CommitRecordingFile() {
  const std::string target = MakeDataPath(rec.path);
  rec.savedBytes = -1;
  // Over a regular file only; a device or pipe named as the recording is
  // written into (PfOutput_Place), and only the bytes it took tell its size.
  if (!rec.numbered) {
    uint64_t placed = 0;
    if (PfOutput_Place(rec.partPath.c_str(), target.c_str(), &placed) != 0) return ZV_ERR_ARG;
    rec.savedBytes = static_cast<int64_t>(placed);
    return ZV_OK;
  }
  if (ZvFile_Rename(rec.partPath.c_str(), target.c_str()) == 0) return ZV_OK;
  const std::string folder = rec.path.substr(0, rec.path.rfind('/'));
  const std::string stem = options.ringtone.recordToMidi == 1 ? options.ringtone.midiFileName
                                                              : options.ringtone.audioFileName;
  std::string name, full;
  if (!FreeNumberedName(folder, stem, ExtensionOf(rec.path), &name, &full) ||
      ZvFile_Rename(rec.partPath.c_str(), full.c_str()) != 0)
    return ZV_ERR_ARG;
  rec.path = folder + "/" + name;
  rec.fileName = name;
  return ZV_OK;
}

bool QelAppTonmeshCoreGlue::FreeNumberedName(const std::string& folder, const std::string& stem,
                                             const std::string& extension, std::string* name,
                                             std::string* full) {
  for (int32_t n = 1; n < INT32_MAX; ++n) {
    *name = stem + Number(n) + "." + extension;
    *full = MakeDataPath(folder + "/" + *name);
    if (!Exists(*full) && !Exists(*full + ".part")) return true;
  }
  return false;
}

std::vector<std::string> QelAppTonmeshCoreGlue::KeepLeftRecordings() {
  std::vector<std::string> kept;
  const std::string folder = RecordingFolderInUse();
  const std::string& stem = options.ringtone.audioFileName;
  if (folder.empty() || stem.empty()) return kept;
  // The extensions an audio recording can have here: those of the fixed
  // formats (a MIDI recording writes no file).
  std::vector<std::string> extensions;
  const char* formats = fixed.recordFormats.c_str();
  const int32_t count = CountListEntries(formats);
  for (int32_t i = 0; i < count; ++i) {
    TonmeshRecordFormat f;
    if (ParseFormatEntry(formats, &f, count, i) == ZV_OK && !f.extension.empty())
      extensions.push_back(f.extension);
  }
  std::vector<PfDirItem> items;
  if (!PfFile_ListFolder(MakeDataPath(folder).c_str(), &items)) return kept;
  std::sort(items.begin(), items.end(),
            [](const PfDirItem& a, const PfDirItem& b) { return a.name < b.name; });
  const std::string part = ".part";
  for (const PfDirItem& item : items) {
    const std::string& file = item.name;
    if (item.isDirectory || file.size() <= part.size() ||
        file.compare(file.size() - part.size(), part.size(), part) != 0)
      continue;
    // Only a name this writer makes: the stem, a number or none, a format's
    // extension. Anything else in the folder is the user's.
    const std::string name = file.substr(0, file.size() - part.size());
    const std::string extension = ExtensionOf(name);
    if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end() ||
        name.size() < stem.size() + extension.size() + 1 || name.compare(0, stem.size(), stem) != 0)
      continue;
    const std::string number =
        name.substr(stem.size(), name.size() - stem.size() - extension.size() - 1);
    if (!std::all_of(number.begin(), number.end(), [](char d) { return d >= '0' && d <= '9'; }))
      continue;
    const std::string from = MakeDataPath(folder + "/" + file);
    if (PfFile_IsLink(from.c_str()) || !PfFile_IsRegular(from.c_str())) continue;
    // A recording under way holds its lock: it is its writer's.
    PfPartFile part;
    if (!part.TakeLeft(from.c_str()) || !KeepsLeftRecording(&part, extension)) continue;
    // It never replaces a file: a name that is taken (also one taken
    // meanwhile) gives the first free number instead.
    std::string took = name;
    std::string to = MakeDataPath(folder + "/" + name);
    bool moved = false;
    for (int tries = 0; tries < 8 && !moved; ++tries) {
      if (Exists(to) && !FreeNumberedName(folder, stem, extension, &took, &to)) break;
      if (!PfKeptFolder_MayWrite(to.c_str(), false)) break;
      moved = ZvFile_Rename(from.c_str(), to.c_str()) == 0;
      if (!moved && errno != EEXIST) break;
    }
    if (!moved) {
      std::fprintf(stderr,
                   "Tonmesh: %s is a recording a stopped program left; it could not be named %s "
                   "and stays as it is.\n",
                   ZvUtf8_ShowBytes(from).c_str(), ZvUtf8_ShowBytes(took).c_str());
      continue;
    }
    std::fprintf(stderr,
                 "Tonmesh: %s is a recording a stopped program left, kept up to where it was cut "
                 "off as %s.\n",
                 ZvUtf8_ShowBytes(from).c_str(), ZvUtf8_ShowBytes(took).c_str());
    kept.push_back(took);
  }
  return kept;
}

bool QelAppTonmeshCoreGlue::KeepsLeftRecording(PfPartFile* part, const std::string& type) {
  // Only what this program's writer leaves: its own header, stating sound
  // that is all there. Another program's file of that name (a download cut
  // short states more than it holds), an empty one and bytes of no format
  // are not recordings of ours.
  uint8_t head[sizeof(QelEncodeLeftFile::header)];
  const int64_t size = part->Size();
  const int64_t got = part->ReadAt(head, sizeof head, 0);
  QelEncodeLeftFile left;
  if (size <= 0 || got <= 0 ||
      !QelEncode_ReadLeftFile(type.c_str(), head, static_cast<size_t>(got),
                              static_cast<uint64_t>(size), &left))
    return false;
  // Sound written after the header's last update is kept too; should the
  // header not take it, the file still reads to that update.
  if (left.wholeBytes != left.statedBytes)
    part->WriteAt(left.header, static_cast<size_t>(left.headerBytes), 0);
  return true;
}

void QelAppTonmeshCoreGlue::DiscardRecordingFile() {
  rec.encoder.reset();
  rec.stream.reset();
  // A part that cannot go now goes at the next start.
  if (!rec.partPath.empty()) TonmeshKept_DeleteOwnFile(rec.partPath);
  rec.partPath.clear();
  rec.part.Release();
}

// ---------------------------------------------------------------------------
// What was heard

TonmeshRecordingCut TonmeshRecording_HeardCut(const ZvAudioOutputPlace& place, int64_t firstFrame,
                                              int64_t open, int64_t frames, int32_t edge,
                                              bool ranToItsLength) {
  TonmeshRecordingCut cut;
  cut.frames = frames;
  cut.edge = edge;
  if (edge <= 0 || firstFrame < 0 || place.open != open) return cut;
  if (place.silentFrom >= 0 && place.silentFrom - firstFrame < frames) {
    // The output fell silent before all that was recorded was heard.
    cut.frames = std::max<int64_t>(place.silentFrom - firstFrame, 0);
    if (place.fallFrom >= 0 && place.fallFrom < place.silentFrom) {
      cut.fallFrames = place.silentFrom - place.fallFrom;
      cut.fallLevel = place.fallLevel;
    }
    return cut;
  }
  if (!ranToItsLength) {
    // The output plays on: the file ends as a stop would have ended it.
    cut.fallFrames = edge;
    cut.fallLevel = edge;
  }
  return cut;
}

int64_t TonmeshRecording_HeardFrames(const ZvAudioOutputPlace& place, int64_t firstFrame,
                                     int64_t open, int64_t frames, int32_t edge,
                                     int64_t holdFrames) {
  if (edge <= 0 || firstFrame < 0 || place.open != open) return frames;
  int64_t heard = place.played;
  // A fall that has begun may still end the recording where it ends.
  if (place.fallFrom >= 0) heard = std::min(heard, place.fallFrom);
  heard = std::max(heard - firstFrame, frames - std::max<int64_t>(holdFrames, 0));
  return std::clamp<int64_t>(heard, 0, frames);
}

void TonmeshRecording_ApplyFall(const TonmeshRecordingCut& cut, int64_t from, int32_t* samples,
                                int64_t count, int32_t channels) {
  if (cut.fallFrames <= 0 || cut.edge <= 0 || !samples) return;
  const int64_t fallStart = cut.frames - cut.fallFrames;
  for (int64_t k = 0; k < count; ++k) {
    const int64_t j = from + k - fallStart;
    if (j < 0) continue;
    const int64_t gain = std::clamp<int64_t>(cut.fallLevel - 1 - j, 0, cut.edge);
    int32_t* frame = samples + k * channels;
    for (int32_t c = 0; c < channels; ++c)
      frame[c] = static_cast<int32_t>(int64_t{frame[c]} * gain / cut.edge);
  }
}

// ---------------------------------------------------------------------------
// Start and stop

namespace {

// The line a recording that cannot be written leaves on stderr: the
// program's, whose screens are attached; a tool names the failure in a line
// of its own.
void SayRecordingNotWritten(const TonmeshRecordingScreen* screen, const std::string& full,
                            int error, const char* then) {
  if (!screen) return;
  std::fprintf(stderr, "Tonmesh: the recording %s cannot be written (%s); %s.\n",
               ZvUtf8_ShowBytes(full).c_str(), std::strerror(error ? error : EIO), then);
}

}  // namespace

int32_t QelAppTonmeshCoreGlue::Resume() {
  if (!core_->Server() && core_->CreateServer() != 0) return ZV_ERR_ARG;
  const int32_t played = ServerCommand(TONMESH_CMD_PLAY, 0);
  // What sounds is shown as playing, whoever started it.
  if (MixPlaying() && recordingScreen) recordingScreen->MixPlayChanged(1);
  return played;
}

int32_t QelAppTonmeshCoreGlue::PlayAgain() {
  TonmeshSvr* server = core_->Server();
  if (!server) return Resume();
  const int32_t played = server->PlayAgain();
  if (MixPlaying() && recordingScreen) recordingScreen->MixPlayChanged(1);
  return played;
}

void QelAppTonmeshCoreGlue::StopMixOfRecording() {
  core_->StopPlayback(1);
  if (recordingScreen) recordingScreen->MixPlayChanged(0);
}

ZvResult QelAppTonmeshCoreGlue::StartRecording(int32_t mode) {
  QelAppTonmeshCore& c = *core_;
  // The last recording's end is told before a new one is asked for.
  TellHeldRecordingEnd();
  if (c.recordingFlag == 1) StopRecording();
  // The questions come first: the user may take a while, and the mix plays
  // on meanwhile; a question turned down leaves it playing.
  ZvResult failed = ZV_OK;
  if (mode == 0) {
    if (SelectRecordFormat() != ZV_OK) {
      failed = ZV_ERR_ARG;
    } else if (!GetMixRecordingFolder(1)) {
      return ZV_OK;  // no folder, no recording
    }
  }
  // The recording starts the mix from its beginning; a mix that was
  // stopped stops again at its end, as it was before. A mix that plays
  // keeps its output: it starts again right after its own fall.
  const bool wasPlaying = MixPlaying();
  if (!wasPlaying) c.StopPlayback(0);
  {
    ZvMutexLock lock(recordLock_);
    if (rec.encoder) {
      ServerCommand(TONMESH_CMD_STOP_RECORDING, 0);
      ZvMutexLock app(c.appLock);
      c.encoder = nullptr;
    }
    DiscardRecordingFile();
    rec.failed = 0;
    rec.writeErrno = 0;
    rec.kept = 0;
    rec.writtenBytes = 0;
    rec.stopsMix = wasPlaying ? 0 : 1;
    if (mode == 0 && failed == ZV_OK) {
      options.ringtone.recordToMidi = 0;
      errno = 0;
      ZvRef<ZvStream> stream = ZvRef<ZvStream>::Adopt(CreateRecordingFile(&rec.path));
      if (!stream) {
        const int why = errno;
        const std::string there = ZvUtf8_ShowBytes(FileNameOf(rec.partPath)) +
                                  " is there already (a recording under way, or a file another "
                                  "program left) and stays as it is; nothing is recorded";
        rec.partPath.clear();
        rec.part.Release();
        failed = ZV_ERR_ARG;
        SayRecordingNotWritten(recordingScreen, MakeDataPath(rec.path), why,
                               why == EEXIST ? there.c_str() : "nothing is recorded");
      } else {
        rec.stream = std::move(stream);
        errno = 0;
        failed = OpenRecordingEncoder();
        // What was written so far (the header) reaches the disk now: a full
        // disk is told before the mix plays, not at Stop.
        if (failed == ZV_OK && rec.stream->Flush() != 0) failed = ZV_ERR_ARG;
        if (failed != ZV_OK) {
          SayRecordingNotWritten(recordingScreen, MakeDataPath(rec.path), errno, "nothing is recorded");
          DiscardRecordingFile();
        }
      }
    } else if (mode != 0) {
      options.ringtone.recordToMidi = 1;
    }
    if (failed == ZV_OK) {
      ZvMutexLock app(c.appLock);
      c.recordingFlag = 1;
      c.recordingMode = mode == 0 ? 0 : 1;
      c.barsToRecord = options.ringtone.numberBars;
      c.recordStopsMix = rec.stopsMix;
      rec.dropped = c.recordDropped;
    }
  }
  if (failed != ZV_OK) {
    // A mix that played plays on: the recording that did not start left
    // it alone.
    ShowMessage(TONMESH_MSG_RECORDING_FAILED_TEXT, TONMESH_MSG_RECORDING_FAILED_TITLE);
    return failed;
  }
  const int32_t played = wasPlaying ? PlayAgain() : Resume();
  if (mode == 0 && played != ZV_OK) {
    // The output or the buffers of the recording could not be had: what
    // may sound without them stops with the recording.
    {
      ZvMutexLock lock(recordLock_);
      rec.failed = 1;
      rec.stopsMix = 1;
    }
    StopRecording();
    return ZV_ERR_ARG;
  }
  if (mode != 0 && MidiRecordingLeavesOut())
    ShowMessage(TONMESH_MSG_MIDI_WARNING_TEXT, TONMESH_MSG_MIDI_WARNING_TITLE);
  Invalidate();
  return ZV_OK;
}

ZvResult QelAppTonmeshCoreGlue::OpenRecordingEncoder() {
  QelAppTonmeshCore& c = *core_;
  QelEncodeSettings s{};
  s.size = static_cast<int32_t>(sizeof s);
  s.stream = rec.stream.get();
  s.type = recordFormat.extension.c_str();
  s.input = QelEncodeFormat{32, c.mixRate, c.mixChannels, 0};
  s.output = QelEncodeFormat{recordFormat.bits, recordFormat.rate, recordFormat.channels, 0};
  s.encoding = recordFormat.encoding.empty() ? nullptr : recordFormat.encoding.c_str();
  QelContext* ctx = c.Context();
  s.owner = ctx ? ctx->zvContext : nullptr;
  int32_t frames = kEncoderBlockFrames;
  ZvPtrResult<QelEncode> made = QelEncode_Create(&frames, &s);
  if (!made || !made.ptr) return made.code != ZV_OK ? made.code : ZV_ERR_NOMEM;
  rec.encoder = ZvRef<QelEncode>::Adopt(made.ptr);
  ZvMutexLock lock(c.appLock);
  c.encoder = rec.encoder.get();
  c.encoderBlockFrames = frames;
  return ZV_OK;
}

bool QelAppTonmeshCoreGlue::MidiRecordingLeavesOut() {
  for (int32_t n = 0; n <= core_->TrackCount(); ++n) {
    if (core_->GetChain(n)) return true;
  }
  const TonmeshGridLayout* l = core_->GridLayout();
  for (int32_t t = 0; t < l->trackCount; ++t) {
    for (int32_t cell = 0; cell < l->cellsInTrack; ++cell) {
      TonmeshGridCell* r = TrackCell(t, cell);
      if (!r) continue;
      if (r->content.second) return true;
      if (r->content.loaded && (ClassifyFile(r->content.text.c_str(), nullptr, nullptr) & 3) != 1)
        return true;
    }
  }
  return false;
}

ZvDeviceAudioWin32* QelAppTonmeshCoreGlue::RecordingOutput() {
  int32_t edge;
  {
    ZvMutexLock lock(core_->appLock);
    edge = core_->recordEdgeFrames;
  }
  QelContext* context = core_->Context();
  return edge > 0 && context ? context->GetAudioDevice() : nullptr;
}

ZvResult QelAppTonmeshCoreGlue::WriteRecorded(int64_t limit, const TonmeshRecordingCut* cut) {
  QelAppTonmeshCore& c = *core_;
  const int32_t frameBytes = std::max(c.bytesPerFrame, 1);
  TonmeshRecordNode* head = c.DetachRecordNodes(cut ? INT64_MAX : limit - rec.writtenBytes);
  ZvResult r = ZV_OK;
  for (TonmeshRecordNode* n = head; n; n = n->next) {
    int64_t bytes = n->bytes;
    if (cut) {
      // What the output did not play is not kept.
      bytes = std::clamp<int64_t>(cut->frames * frameBytes - rec.writtenBytes, 0, bytes);
      TonmeshRecording_ApplyFall(*cut, rec.writtenBytes / frameBytes,
                                 reinterpret_cast<int32_t*>(n->data.get()), bytes / frameBytes,
                                 frameBytes / 4);
    }
    if (bytes > 0 && rec.encoder->Write(n->data.get(), static_cast<int32_t>(bytes)) < 0)
      r = ZV_ERR_ARG;
    rec.writtenBytes += bytes;
  }
  c.ReturnRecordNodes(head);
  return r;
}

ZvResult QelAppTonmeshCoreGlue::WriteRecordingEnd() {
  QelAppTonmeshCore& c = *core_;
  int64_t first, open, frames;
  int32_t edge, ended;
  {
    ZvMutexLock lock(c.appLock);
    first = c.recordFirstFrame;
    open = c.recordOpen;
    frames = c.recordFrames;
    edge = c.recordEdgeFrames;
    ended = c.recordEnded;
  }
  ZvDeviceAudioWin32* output = RecordingOutput();
  if (!output) return WriteRecorded(INT64_MAX, nullptr);
  const TonmeshRecordingCut cut =
      TonmeshRecording_HeardCut(output->OutputPlace(), first, open, frames, edge, ended != 0);
  return WriteRecorded(0, &cut);
}

ZvResult QelAppTonmeshCoreGlue::FlushRecording() { return DrainRecording(false); }

ZvResult QelAppTonmeshCoreGlue::DrainRecording(bool toTheEnd) {
  // The drain may come from a timer thread: the stop waits for it.
  ZvMutexLock lock(recordLock_);
  if (!rec.encoder) return ZV_OK;
  errno = 0;
  ZvResult r;
  if (toTheEnd) {
    r = WriteRecordingEnd();
  } else {
    // While the output plays what was recorded, only what it has played
    // goes to the file: a stop that comes first ends the file where the
    // sound fell silent.
    int64_t limit = INT64_MAX;
    if (ZvDeviceAudioWin32* output = RecordingOutput()) {
      QelAppTonmeshCore& c = *core_;
      int64_t first, open, frames;
      int32_t edge;
      {
        ZvMutexLock app(c.appLock);
        first = c.recordFirstFrame;
        open = c.recordOpen;
        frames = c.recordFrames;
        edge = c.recordEdgeFrames;
      }
      // Never more than a second held back: an output that stalls loses
      // none of the recording.
      limit = TonmeshRecording_HeardFrames(output->OutputPlace(), first, open, frames, edge,
                                           c.mixRate) *
              std::max(c.bytesPerFrame, 1);
    }
    r = WriteRecorded(limit, nullptr);
  }
  if (r == ZV_OK) r = rec.encoder->PatchHeader();
  // Out of the buffers as well: a disk that is full says so now.
  if (r == ZV_OK && rec.stream && rec.stream->Flush() != 0) r = ZV_ERR_ARG;
  if (r != ZV_OK && !rec.failed) {
    rec.failed = 1;
    rec.writeErrno = errno;
  }
  return r;
}

void QelAppTonmeshCoreGlue::StopRecording(bool hold) {
  QelAppTonmeshCore& c = *core_;
  int32_t outcome = TONMESH_RECORDING_END_NONE;
  bool stopMix;
  {
    ZvMutexLock lock(recordLock_);
    ServerCommand(TONMESH_CMD_STOP_RECORDING, 0);
    stopMix = rec.stopsMix != 0;
    rec.stopsMix = 0;
    {
      ZvMutexLock app(c.appLock);
      c.recordingFlag = 0;
    }
    bool ok = !rec.failed;
    bool lost = false;
    if (rec.encoder) {
      if (DrainRecording(true) != ZV_OK) ok = false;
      {
        ZvMutexLock app(c.appLock);
        c.encoder = nullptr;
        lost = c.recordDropped != rec.dropped;
      }
      if (rec.encoder->Finish() != ZV_OK) ok = false;
      rec.encoder.reset();
    }
    if (rec.stream) {
      // The encoder is detached: the mix plays on while the file is closed.
      rec.busy = 1;
      Invalidate();
      if (rec.stream->Flush() != 0 || rec.stream->GetError() != 0) ok = false;
      rec.stream.reset();
      rec.busy = 0;
      if (ok && !lost && rec.writtenBytes == 0) {
        // Stopped before the output played a frame of it: a header alone is
        // no recording, and an older file of its name stays.
        DiscardRecordingFile();
        outcome = TONMESH_RECORDING_END_EMPTY;
      } else if (ok && !lost && packs && packs->CheckSavingAllowed(0) != ZV_OK) {
        // A pack that forbids keeping recordings of its sounds is asked
        // before the recording takes its place: an older file of its name
        // stays, and a pipe named as it gets nothing.
        DiscardRecordingFile();
        outcome = TONMESH_RECORDING_END_REFUSED;
      } else if (!ok || lost || CommitRecordingFile() != ZV_OK) {
        if (!lost) SayRecordingNotWritten(recordingScreen, MakeDataPath(rec.path), rec.writeErrno, "nothing was kept");
        DiscardRecordingFile();
        outcome = lost ? TONMESH_RECORDING_END_LOST : TONMESH_RECORDING_END_FAILED;
      } else {
        rec.partPath.clear();
        rec.part.Release();
        rec.kept = 1;
        outcome = TONMESH_RECORDING_END_KEPT;
      }
    }
  }
  // The mix ends with the recording, before any message waits for the user.
  if (stopMix) StopMixOfRecording();
  if (hold) {
    // A box is open: its handler waits under it, and a box of ours would
    // stand over its question. Told once no box is open.
    rec.heldEnd = outcome;
    rec.heldPath = rec.path;
  } else {
    // The messages wait for the user: the lock is given up first.
    ShowRecordingEnd(outcome, rec.path);
  }
  Invalidate();
}

void QelAppTonmeshCoreGlue::ShowRecordingEnd(int32_t end, const std::string& path) {
  switch (end) {
    case TONMESH_RECORDING_END_KEPT:
      AfterRecording(path.c_str());
      break;
    case TONMESH_RECORDING_END_REFUSED:
      if (packs) packs->CheckSavingAllowed(1);
      break;
    case TONMESH_RECORDING_END_EMPTY:
      ShowMessage(TONMESH_MSG_RECORDING_EMPTY_TEXT, TONMESH_MSG_RECORDING_EMPTY_TITLE);
      break;
    case TONMESH_RECORDING_END_FAILED:
    case TONMESH_RECORDING_END_LOST:
      ShowMessage(end == TONMESH_RECORDING_END_LOST ? TONMESH_MSG_RECORDING_LOST_TEXT
                                                    : TONMESH_MSG_RECORDING_FAILED_TEXT,
                  TONMESH_MSG_RECORDING_FAILED_TITLE);
      break;
    default:
      break;
  }
}

void QelAppTonmeshCoreGlue::TellHeldRecordingEnd() {
  if (!RecordingEndHeld()) return;
  const int32_t end = rec.heldEnd;
  const std::string path = std::move(rec.heldPath);
  rec.heldEnd = TONMESH_RECORDING_END_NONE;
  rec.heldPath.clear();
  // The keys were the box's when the recording ended.
  UpdateSoftKeys();
  ShowRecordingEnd(end, path);
  Invalidate();
}

void QelAppTonmeshCoreGlue::EndRecordingUnderBox() {
  StopRecordingIfFailed(true);
  StopRecordingWhenDone(true);
}

void QelAppTonmeshCoreGlue::EndRecordingQuietly() {
  QelAppTonmeshCore& c = *core_;
  ZvMutexLock lock(recordLock_);
  if (c.recordingFlag != 1 && !rec.encoder && !rec.stream) return;
  ServerCommand(TONMESH_CMD_STOP_RECORDING, 0);
  bool ok = !rec.failed;
  if (rec.encoder && DrainRecording(true) != ZV_OK) ok = false;
  {
    ZvMutexLock lock(c.appLock);
    c.recordingFlag = 0;
    c.encoder = nullptr;
    if (c.recordDropped != rec.dropped) ok = false;
  }
  if (rec.encoder && rec.encoder->Finish() != ZV_OK) ok = false;
  rec.encoder.reset();
  if (!rec.stream) return;
  if (rec.stream->Flush() != 0 || rec.stream->GetError() != 0) ok = false;
  rec.stream.reset();
  if (ok && rec.writtenBytes == 0) {
    // Nothing was heard of it yet: a header alone is not kept.
    DiscardRecordingFile();
  } else if (!ok || CommitRecordingFile() != ZV_OK) {
    // The program is ending: this line is all the user learns of it.
    SayRecordingNotWritten(recordingScreen, MakeDataPath(rec.path), rec.writeErrno, "the recording is lost");
    DiscardRecordingFile();
  }
  rec.partPath.clear();
  rec.part.Release();
}

void QelAppTonmeshCoreGlue::StopRecordingIfActive() {
  if (core_->recordingFlag == 1) StopRecording();
}

void QelAppTonmeshCoreGlue::StopRecordingWhenDone(bool hold) {
  if (!hold) TellHeldRecordingEnd();
  QelAppTonmeshCore& c = *core_;
  int64_t remaining, first, open, frames;
  int32_t stopsMix;
  {
    ZvMutexLock lock(c.appLock);
    if (c.recordingFlag != 1) return;
    remaining = c.recordRemainingBytes;
    first = c.recordFirstFrame;
    open = c.recordOpen;
    frames = c.recordFrames;
    stopsMix = c.recordStopsMix;
  }
  if (remaining > 0) return;
  // A mix that stops with the recording is heard to the recording's end
  // (the render ahead of the output has finished it): it stops once the
  // output has played that far.
  ZvDeviceAudioWin32* output = stopsMix ? RecordingOutput() : nullptr;
  if (output && first >= 0) {
    const ZvAudioOutputPlace place = output->OutputPlace();
    if (place.open == open && place.isOpen && place.silentFrom < 0 && place.played < first + frames)
      return;
  }
  StopRecording(hold);
}

void QelAppTonmeshCoreGlue::StopRecordingIfFailed(bool hold) {
  if (core_->recordingFlag != 1) return;
  {
    ZvMutexLock lock(recordLock_);
    if (!rec.failed || !rec.stream) return;
  }
  StopRecording(hold);
}

void QelAppTonmeshCoreGlue::RecordingTick() {
  FlushRecording();
  StopRecordingIfFailed();
  StopRecordingWhenDone();
  TakeTick();
}

// ---------------------------------------------------------------------------
// After the recording

void QelAppTonmeshCoreGlue::ShowRecordingSaved(const char* path) {
  ZvStat st;
  const std::string full = MakeDataPath(path ? path : "");
  // The recording just kept knows what its file took; another file says
  // its own size.
  const int64_t size = rec.kept == 1 && rec.savedBytes >= 0 && path && rec.path == path
                           ? rec.savedBytes
                           : ZvFile_Stat(full.c_str(), &st) == 0 ? int64_t{st.size} : 0;
  const std::string folder = RecordingFolderInUse();
  const std::string title = TonmeshText_Format(GetText(TONMESH_MSG_SAVED_TITLE), {Number(size)});
  const std::string text = TonmeshText_Format(GetText(TONMESH_MSG_SAVED_TEXT),
                                              {FileNameOf(path ? path : ""), FileNameOf(folder)});
  MessageBox(title.c_str(), text.c_str(), 0);
}

void QelAppTonmeshCoreGlue::ShowMailSent() {
  ShowMessage(TONMESH_MSG_MAIL_SENT_TEXT, TONMESH_MSG_MAIL_SENT_TITLE);
}

void QelAppTonmeshCoreGlue::ShowMailFailed() {
  ShowMessage(TONMESH_MSG_MAIL_FAILED_TEXT, TONMESH_MSG_MAIL_FAILED_TITLE);
}

std::string QelAppTonmeshCoreGlue::MailSubject() {
  return fixed.mailSubject.empty() ? std::string(GetText(TONMESH_MSG_MAIL_SUBJECT))
                                   : fixed.mailSubject;
}

std::string QelAppTonmeshCoreGlue::AttachmentName(const char* path) {
  const uint32_t now = tickMs ? tickMs() : ZvTime_TickMs();
  return TonmeshRecording_AttachmentName(GetText(TONMESH_MSG_ATTACHMENT_NAME), now,
                                         ExtensionOf(path ? path : "").c_str());
}

ZvResult QelAppTonmeshCoreGlue::AfterRecording(const char* path) {
  if (!path) return ZV_ERR_ARG;
  // A pack that forbids keeping recordings of its sounds: only its message,
  // and nothing kept.
  if (packs && packs->CheckSavingAllowed(1) != ZV_OK) {
    TonmeshKept_DeleteOwnFile(MakeDataPath(path));
    rec.kept = 0;
    return ZV_ERR_ARG;
  }
  if (fixed.mailSendOn != 1) {
    ShowRecordingSaved(path);
    return ZV_ERR_UNKNOWN;
  }
  std::vector<std::string> handlers;
  const std::string subject = MailSubject();
  if (hostinfo)
    hostinfo->FindMailHandlers(kMailProbeName, subject.c_str(), fixed.mailBody.c_str(), &handlers);
  if (handlers.empty()) {
    ShowRecordingSaved(path);
    return ZV_OK;
  }
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> data(ZvFile_ReadAll(MakeDataPath(path).c_str(), &size));
  if (!data || size == 0 || size > kMailMaxBytes) return ZV_ERR_ARG;
  const std::string folder = RecordingFolderInUse();
  const std::string title =
      TonmeshText_Format(GetText(TONMESH_MSG_MAIL_ASK_TITLE), {Number(int64_t(handlers.size()))});
  const std::string text = TonmeshText_Format(GetText(TONMESH_MSG_MAIL_ASK_TEXT),
                                              {FileNameOf(path), FileNameOf(folder)});
  if (!MessageBox(title.c_str(), text.c_str(), 1)) return ZV_ERR_ARG;
  mailAttachment = AttachmentName(path);
  mailAttachmentPath = MakeDataPath(path);
  if (handlers.size() == 1) return MailRecording(handlers[0].c_str(), data.get(), size);
  handlers = TonmeshRecording_FilterHandlers(handlers, fixed.mailBlock.c_str());
  if (handlers.empty()) {
    ShowRecordingSaved(path);
    return ZV_OK;
  }
  if (handlers.size() == 1) return MailRecording(handlers[0].c_str(), data.get(), size);
  int32_t& selection = options.rtsendSelection;
  if (selection < 0 || selection >= static_cast<int32_t>(handlers.size())) selection = 0;
  if (recordingScreen &&
      recordingScreen->ShowMailHandlers(handlers, selection, std::vector<uint8_t>(
                                                                 data.get(), data.get() + size)))
    return ZV_OK;
  const int32_t chosen =
      dialogs ? dialogs->ChooseItem(GetText(TONMESH_MSG_MAIL_CHOOSER_TITLE), handlers, selection)
              : -1;
  if (chosen < 0 || chosen >= static_cast<int32_t>(handlers.size())) return ZV_ERR_ARG;
  selection = chosen;
  return MailRecording(handlers[static_cast<size_t>(chosen)].c_str(), data.get(), size);
}

std::string QelAppTonmeshCoreGlue::MailBody() {
  std::string body = fixed.mailBody + "\r\n";
  if (showPackTempo) {
    const TonmeshTempo& t = core_->tempo;
    body += TonmeshText_Format(GetText(TONMESH_MSG_MAIL_TEMPO),
                               {Number(t.tempo), Number(t.beats), Number(t.unit)});
    body += "\r\n";
  }
  if (showPackKey) {
    body += TonmeshText_Format(GetText(TONMESH_MSG_MAIL_KEY), {rootKey, scaleName});
    body += "\r\n";
  }
  // Every pack the grid's cells come from, once each, in grid order.
  std::vector<std::string> names;
  const size_t prefix = std::strlen(kPaksPrefix);
  for (int32_t row = 0; row < core_->GridLayout()->rows; ++row) {
    for (int32_t column = 0; column < core_->GridLayout()->columns; ++column) {
      const TonmeshGridCell* cell = core_->GetCell(column, row);
      if (!cell) continue;
      const std::string& p = cell->content.text;
      const size_t skip = !p.empty() && p[0] == '/' ? 1 : 0;
      if (!StartsWithNoCase(p.c_str() + skip, kPaksPrefix)) continue;
      const size_t start = skip + prefix;
      const size_t end = p.find('/', start);
      if (end == std::string::npos || end == start) continue;
      const std::string name = p.substr(start, end - start);
      bool seen = false;
      for (const std::string& n : names)
        seen = seen || ZvFile_CompareNoCase(n.c_str(), name.c_str()) == 0;
      if (!seen) names.push_back(name);
    }
  }
  if (!names.empty()) {
    body += GetText(names.size() == 1 ? TONMESH_MSG_MAIL_ONE_PACK : TONMESH_MSG_MAIL_PACKS);
    for (size_t i = 0; i < names.size(); ++i) body += (i ? ", " : "") + names[i];
    body += ".";
  }
  return body;
}

int32_t QelAppTonmeshCoreGlue::MailRecording(const char* handler, const uint8_t* data,
                                             size_t size) {
  const std::string subject = MailSubject();
  const std::string body = MailBody();
  const int32_t r = hostinfo
                        ? hostinfo->SendMail(subject.c_str(), body.c_str(), handler ? handler : "",
                                             mailAttachment.c_str(), mailAttachmentPath.c_str(),
                                             data, size)
                        : ZV_ERR_UNKNOWN;
  if (r == 0) {
    ShowMailSent();
  } else {
    ShowMailFailed();
  }
  return r;
}

// ---------------------------------------------------------------------------
// The record list

std::vector<std::string> QelAppTonmeshCoreGlue::BuildRecordListItems() {
  std::vector<std::string> items;
  if (rec.listMode != 0) {
    for (const std::string& f : RecordingFiles()) items.push_back(f);
    return items;
  }
  const TonmeshRecordOptions& o = options.ringtone;
  const bool midi = o.recordToMidi == 1;
  const bool numbered = o.autoNumber == 1;
  if (!midi) SelectRecordFormat();
  // The row names the file the next recording makes: a numbered name shows
  // the number it will take.
  const std::string stem = midi ? o.midiFileName : o.audioFileName;
  const std::string extension = midi ? std::string("mid") : recordFormat.extension;
  items.push_back(TonmeshText_Format(
      GetText(TONMESH_MSG_LIST_RECORD),
      {GetText(midi ? TONMESH_MSG_LIST_MIDI : TONMESH_MSG_LIST_AUDIO), GetText(TONMESH_MSG_LIST_TO),
       stem, numbered ? Number(NextRecordingNumber(stem, extension)) : std::string(), extension}));
  items.push_back(GetText(TONMESH_MSG_LIST_PLAY));
  if (o.showAdv == 0) return items;
  if (!rec.listExpanded) {
    items.push_back(GetText(TONMESH_MSG_LIST_MORE));
    return items;
  }
  items.push_back(GetText(TONMESH_MSG_LIST_FEWER));
  items.push_back(GetText(TONMESH_MSG_LIST_RENAME));
  items.push_back(GetText(TONMESH_MSG_LIST_DELETE_RECORDING));
  items.push_back(GetText(TONMESH_MSG_LIST_FOLDER));
  items.push_back(TonmeshText_Format(GetText(TONMESH_MSG_LIST_BARS), {Number(o.numberBars)}));
  items.push_back(GetText(numbered ? TONMESH_MSG_LIST_NUMBERED_ON : TONMESH_MSG_LIST_NUMBERED_OFF));
  items.push_back(GetText(midi ? TONMESH_MSG_LIST_MODE_MIDI : TONMESH_MSG_LIST_MODE_AUDIO));
  if (!midi) {
    items.push_back(TonmeshText_Format(GetText(TONMESH_MSG_LIST_RATE),
                                       {Number(recordFormat.rate), Number(recordFormat.channels)}));
    items.push_back(
        TonmeshText_Format(GetText(TONMESH_MSG_LIST_FORMAT), {recordFormat.displayName}));
  }
  items.push_back(GetText(TONMESH_MSG_LIST_NAME));
  return items;
}

// The first number whose file (or unfinished recording) is not there.
int32_t QelAppTonmeshCoreGlue::NextRecordingNumber(const std::string& stem,
                                                    const std::string& extension) {
  const std::string folder = RecordingFolderInUse();
  for (int32_t n = 1; n < INT32_MAX; ++n) {
    const std::string full = MakeDataPath(folder + "/" + stem + Number(n) + "." + extension);
    if (!Exists(full) && !Exists(full + ".part")) return n;
  }
  return 1;
}

std::vector<std::string> QelAppTonmeshCoreGlue::RecordingFiles() {
  std::vector<std::string> files;
  const std::string folder = RecordingFolderInUse();
  ZvOpenDir dir;
  if (!dir.Open(MakeDataPath(folder).c_str())) return files;
  while (ZvDirEntry* e = dir.Next()) {
    if (e->isDirectory) continue;
    const std::string name = e->name;
    if (FilterListedFile(name.c_str())) files.push_back(name);
  }
  return files;
}

// ---------------------------------------------------------------------------
// Playing a recording

ZvResult QelAppTonmeshCoreGlue::StartEngineStream(const char* file, TonmeshEffectSlot* effect) {
  FinishEngine(0, 0);
  if (!file || !*file) return ZV_ERR_ARG;
  QelContext* ctx = core_->Context();
  if (!ctx) return ZV_ERR_ARG;
  ZvRef<ZvStream> input =
      ZvRef<ZvStream>::Adopt(ZvStream_ReadOnly_File::Create(ZvFile(MakeDataPath(file).c_str())));
  if (!input) return ZV_ERR_ARG;
  QelAppLibStreamSetup setup;
  // At the mix's rate: a recording or take is heard as it was made, not
  // through the previews' lower rate.
  setup.flags = 64 | QEL_APPLIB_SETUP_OWN_RATE;
  setup.format.sampleRate = core_->mixRate;
  setup.context = ctx;
  setup.owner = core_;
  setup.capture = core_->captureObject;
  ZvRef<QelAppLibGenericStreamAom> s = ZvRef<QelAppLibGenericStreamAom>::Adopt(
      QelAppLibGenericStreamAom::Create(ctx, file, &setup, input.get(), nullptr, 0));
  if (!s) return ZV_ERR_ARG;
  s->SetEffect(effect);
  // A recording or take plays at the level it was made at: the player's
  // own start volume is the quieter one of previews.
  s->SetLevel(127);
  const ZvResult r = s->Start(0, 0);
  if (r != ZV_OK) return r;
  rec.engineStream = std::move(s);
  return ZV_OK;
}

int32_t QelAppTonmeshCoreGlue::FinishEngine(int32_t, int32_t) {
  if (!rec.engineStream) return 0;
  const ZvResult r = rec.engineStream->Stop();
  rec.engineStream.reset();
  return r == ZV_OK ? 1 : 0;
}

int32_t QelAppTonmeshCoreGlue::StopEngineStream() { return FinishEngine(0, 0); }

bool QelAppTonmeshCoreGlue::EngineStreamPlayedOut() {
  // Played out once its last frames have been heard: the output plays a
  // block well after it pulled it, and it closes with its last client, so
  // a player stopped at its stream's end would lose them. Half a second of
  // pulls after the end is deeper than the output.
  if (!rec.engineStream || rec.engineStream->GetState() == QEL_APPLIB_STREAM_PLAYING) return false;
  return rec.engineStream->FramesAfterEnd() >= rec.engineStream->Format().sampleRate / 2;
}

int32_t QelAppTonmeshCoreGlue::FinishEngineStream(int32_t a, int32_t b) {
  const int32_t r = FinishEngine(a, b);
  rec.listMode = 0;
  if (recordingScreen) {
    recordingScreen->ShowRecordList(BuildRecordListItems(), 0);
    recordingScreen->UpdateSoftKeys();
  }
  return r;
}
