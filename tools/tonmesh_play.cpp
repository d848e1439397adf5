// tonmesh-play [--wav OUT.wav] [--seconds S] [--bank FILE.dls] [--voices N] [--loop N]
//              [--seed N] [--fx TEXT]... FILE...
// every form also: [--rate R] [--synth-reverb on|off] [--synth-chorus on|off]
//              [--synth-filter on|off]
// tonmesh-play [--wav OUT.wav] [--seconds S] [--bank FILE.dls] [--voices N] --midi-in PATH
// tonmesh-play [--wav OUT.wav] --seconds S [--tempo BPM] --grid T,C=FILE...
//              [--command AT_MS:NUMBER[:TRACK[:CELL]]]...
// tonmesh-play [--wav OUT.wav] --seconds S [--command ...]... MIX.tonmesh
// every form also: [--rate R] (the output's rate, default 44100)
// with a grid or a mix also: --record FILE [--record-format ENTRY]
//              [--record-rate ENTRY] [--bars N] (then --seconds is optional)
//
// Plays every FILE at once through the audio output manager, each as one
// client buffer at the file's own rate and channels (volume 127, pan 64),
// a MIDI file, packed synth piece, MOD module or generative piece through the
// MIDI file player as the soft synthesiser renders it (22,050 Hz, stereo, N
// voices, default the options' or 64) with FILE.dls or the program's General MIDI bank (the
// content zip in ui/ beside the tool, else the storage root), repeated N
// more times with --loop N, until all have ended or S seconds have passed.
// A piece's end lets its last notes and the synthesiser's reverb and chorus
// ring out: its sound lasts until half a second lies below the output's last
// bit (at most 20 seconds more).
// A --bank FILE that is not a DLS bank, or holds no instrument, exits 1
// with one line naming it.
//
// With --midi-in PATH (a MIDI device node such as /dev/snd/midiC1D0, or a
// FIFO) it plays no file but the raw MIDI bytes that arrive on PATH, through
// the synthesiser's thru renderer, as they arrive: each message sounds in
// the device block after it came (--wav is then written in real time). It
// ends at --seconds S, or once every writer of a FIFO has closed and the
// sound has died away. A PATH that is missing or is no device or FIFO (a
// file, a folder, a socket) ends it at once with one line naming it.
// A generative piece ends when it rests, and its notes ring out for two
// seconds after that; --seed N pins its random numbers (also in a grid).
// Without --wav it plays through the configured device (TONMESH_AUDIO); with --wav it runs the
// Offline device and writes exactly what the device sends from the block in
// which the files start (R Hz, default 44100, stereo, 16-bit) as a WAV file,
// written whole or not at all (a device or pipe is written into, never
// replaced).
//
// Every synthesiser is made as the program makes its own: with the options
// of the storage root (TONMESH_STORAGE_ROOT; the shipped fixed options'
// defaults, then corvastrelle/tonmesh/configuration/options.xml), whose
// <dls reverb= chorus= filter=> switch its reverb and chorus buses and its
// instruments' own filters, and <dls poly=> sets its voices; --synth-reverb,
// --synth-chorus and --synth-filter override the three switches.
//
// Each --fx TEXT (a unit's type string with an optional parameter string,
// "equaliser 1055=6.", or a whole "<fxm>" graph text) adds an effect unit
// that every FILE runs through, in the order given, at the file's own rate
// and channels before it reaches the output manager. A file still ends where
// its source ends: an effect's tail after that is cut. A TEXT that makes no
// audio effect unit fails like a file that cannot be played.
//
// With --grid it plays a mix instead: FILE goes into track T, cell C of the
// mixer's grid (12 tracks of 4 cells; MIDI content with the bank and voices
// above), the mixer server starts with
// command 1 at BPM (default 120, 4/4) and renders through the output
// manager for S seconds, sending each --command NUMBER (with TRACK and CELL
// as its grid cell; TRACK is also its argument) at AT_MS of rendered time:
// before the first block the tool renders at or after it (the device
// renders up to three blocks ahead, so a command lands within 70 ms).
//
// With --record FILE the mix (a --grid or a mix document) is also recorded
// as the application records it: FILE's folder and name become the
// recordings folder and name (no number), ENTRY of --record-format and
// --record-rate is written as the fixed options' lists write an entry
// ("WAV 16-bit,wav,16,;" and "44100,2;"; the shipped lists' defaults when
// not given), FILE must end in the format's extension, and N bars are
// recorded (--bars N, else enough bars for --seconds), from the first block
// in which a track sounds. The mix plays until the recording has ended and
// --seconds (when given) have passed; the recording ends the playback.
// It is written as FILE.part, made new and locked while the tool runs (a
// program starting meanwhile leaves it alone), which replaces FILE once
// whole. A recording that cannot be written exits 1, and so does one whose
// FILE.part is there already (another recording under way, or a file
// another program left, which stays as it is).
//
// A mix document (a row of kMixKinds) plays the same way: it is opened as
// the application opens a mix, its cells' content found below the storage
// root or in the content zip, at the document's tempo; cells that cannot be
// loaded are named and stay silent.
//
// FILE kinds are tried in the order of kKinds (a file that shows an audio
// format by its first bytes or extension but does not decode is reported as
// such); options are the rows of kOptions. Exit status 0; 1 when a file
// cannot be read or played or OUT cannot be written (one line naming the
// file and the reason); 2 for a wrong command line, with the usage text.

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/aom_server.h"
#include "audio/qel_encode.h"
#include "audio/zv_pcm.h"
#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "foundation/zv_live_midi.h"
#include "foundation/zv_stream.h"
#include "foundation/zv_string.h"
#include "fx/fx_factory.h"
#include "fx/fx_graph.h"
#include "generative/fx_genwold.h"
#include "generative/zv_random.h"
#include "mixer/qel_context.h"
#include "mixer/tonmesh_atomic_stream.h"
#include "mixer/tonmesh_core.h"
#include "mixer/tonmesh_core_glue.h"
#include "mixer/tonmesh_options.h"
#include "mixer/tonmesh_svr.h"
#include "platform/pf_file.h"
#include "platform/pf_midi_in.h"
#include "platform/pf_output.h"
#include "platform/pf_signals.h"
#include "sound/dls.h"
#include "sound/midifile.h"
#include "sound/midifile_player.h"
#include "sound/qel_mom_p.h"
#include "sound/qel_mom_rsoft.h"
#include "sound/synth_engine.h"
#include "tools/tool_command_line.h"

namespace {

const char* const kName = "tonmesh-play";
constexpr int32_t kBlock = 1024;  // device frames per block
constexpr int32_t kDeviceChannels = 2;
constexpr int64_t kGenerativeTailMs = 2000;

// ---------------------------------------------------------------------------
// Command line

struct Options {
  std::string wavPath;  // empty: play through the device
  std::string midiIn;   // live MIDI bytes from this device or FIFO instead of files
  double seconds = -1;  // < 0: until every file has ended
  std::string bank;     // a DLS bank for MIDI files instead of the GM bank
  int32_t voices = 0;   // the synthesiser's voices for MIDI files; 0: the options'
  int32_t rate = 44100;  // the output's rate
  int32_t synthReverb = -1;  // 1 on, 0 off, -1 as the options say
  int32_t synthChorus = -1;
  int32_t synthFilter = -1;  // the instruments' own filters
  int32_t loops = 0;    // repeats of a MIDI file after its first play
  bool seeded = false;  // generative pieces' random numbers pinned to seed
  uint32_t seed = 0;
  std::vector<std::string> fx;  // effect texts, in the order they run
  std::vector<std::string> files;
  // The mix: cells, tempo and timed server commands.
  struct GridCell {
    int32_t track, cell;
    std::string file;
  };
  struct GridCommand {
    int64_t atMs;
    int32_t number, track, cell;
  };
  std::vector<GridCell> grid;
  std::string mix;  // a mix document instead of --grid cells
  int32_t tempo = 120;
  std::vector<GridCommand> commands;
  // Recording the mix.
  std::string recordPath;
  std::string recordFormat;  // one entry of a format list; empty: the default
  std::string recordRate;    // one entry of a rate list; empty: the default
  int32_t bars = 0;          // 0: enough for --seconds
};

bool SetWav(Options* o, const char* v) {
  o->wavPath = v;
  return !o->wavPath.empty();
}

bool SetSeconds(Options* o, const char* v) {
  const char* end = v + std::strlen(v);
  double s = 0;
  auto r = std::from_chars(v, end, s);
  if (r.ec != std::errc() || r.ptr != end || !(s >= 0) || s > 86400) return false;
  o->seconds = s;
  return true;
}

bool SetBank(Options* o, const char* v) {
  o->bank = v;
  return !o->bank.empty();
}

bool SetVoices(Options* o, const char* v) {
  const char* end = v + std::strlen(v);
  auto r = std::from_chars(v, end, o->voices);
  return r.ec == std::errc() && r.ptr == end && o->voices >= 1 && o->voices <= 1024;
}

bool SetRate(Options* o, const char* v) {
  const char* end = v + std::strlen(v);
  auto r = std::from_chars(v, end, o->rate);
  return r.ec == std::errc() && r.ptr == end && o->rate >= 8000 && o->rate <= 192000;
}

// "on" or "off" into *switch_.
bool SetSwitch(int32_t* switch_, const char* v) {
  if (std::strcmp(v, "on") == 0) {
    *switch_ = 1;
  } else if (std::strcmp(v, "off") == 0) {
    *switch_ = 0;
  } else {
    return false;
  }
  return true;
}

bool SetSynthReverb(Options* o, const char* v) { return SetSwitch(&o->synthReverb, v); }
bool SetSynthChorus(Options* o, const char* v) { return SetSwitch(&o->synthChorus, v); }
bool SetSynthFilter(Options* o, const char* v) { return SetSwitch(&o->synthFilter, v); }

bool SetLoop(Options* o, const char* v) {
  const char* end = v + std::strlen(v);
  auto r = std::from_chars(v, end, o->loops);
  return r.ec == std::errc() && r.ptr == end && o->loops >= 0 && o->loops <= 1000000;
}

bool SetSeed(Options* o, const char* v) {
  const char* end = v + std::strlen(v);
  auto r = std::from_chars(v, end, o->seed);
  o->seeded = true;
  return r.ec == std::errc() && r.ptr == end;
}

// Reads a decimal integer from [p, end) up to the stop character (or the
// end); advances p past the stop.
bool ReadInt(const char** p, const char* end, char stop, int64_t lo, int64_t hi, int64_t* out) {
  const char* e = static_cast<const char*>(std::memchr(*p, stop, static_cast<size_t>(end - *p)));
  if (!e) e = end;
  auto r = std::from_chars(*p, e, *out);
  if (r.ec != std::errc() || r.ptr != e || *out < lo || *out > hi) return false;
  *p = e < end ? e + 1 : e;
  return true;
}

bool SetGrid(Options* o, const char* v) {
  const char* end = v + std::strlen(v);
  const char* eq = std::strchr(v, '=');
  int64_t t = 0, c = 0;
  const char* p = v;
  if (!eq || !ReadInt(&p, eq, ',', 0, QelAppTonmeshCore::kDefaultTracks - 1, &t) ||
      !ReadInt(&p, eq, '=', 0, QelAppTonmeshCore::kDefaultCellsInTrack - 1, &c) || p != eq ||
      eq + 1 == end)
    return false;
  o->grid.push_back({static_cast<int32_t>(t), static_cast<int32_t>(c), std::string(eq + 1)});
  return true;
}

bool SetTempo(Options* o, const char* v) {
  const char* end = v + std::strlen(v);
  auto r = std::from_chars(v, end, o->tempo);
  return r.ec == std::errc() && r.ptr == end && o->tempo >= 20 && o->tempo <= 400;
}

bool SetCommand(Options* o, const char* v) {
  const char* end = v + std::strlen(v);
  const char* p = v;
  int64_t at = 0, number = 0, track = 0, cell = 0;
  if (!ReadInt(&p, end, ':', 0, 86400000, &at) || !ReadInt(&p, end, ':', 1, 13, &number))
    return false;
  if (p < end && !ReadInt(&p, end, ':', 0, QelAppTonmeshCore::kDefaultTracks - 1, &track))
    return false;
  if (p < end && !ReadInt(&p, end, ':', 0, QelAppTonmeshCore::kDefaultCellsInTrack - 1, &cell))
    return false;
  if (p != end || v[std::strlen(v) - 1] == ':') return false;
  o->commands.push_back({at, static_cast<int32_t>(number), static_cast<int32_t>(track),
                         static_cast<int32_t>(cell)});
  return true;
}

bool SetRecord(Options* o, const char* v) {
  o->recordPath = v;
  return !o->recordPath.empty() && o->recordPath.back() != '/';
}

bool SetRecordFormat(Options* o, const char* v) {
  TonmeshRecordFormat r;
  if (QelAppTonmeshCoreGlue::ParseFormatEntry(v, &r, QelAppTonmeshCoreGlue::CountListEntries(v),
                                              0) != ZV_OK ||
      r.extension.empty())
    return false;
  o->recordFormat = v;
  return true;
}

bool SetRecordRate(Options* o, const char* v) {
  TonmeshRecordFormat r;
  if (QelAppTonmeshCoreGlue::ParseRateEntry(v, &r, QelAppTonmeshCoreGlue::CountListEntries(v), 0) !=
          ZV_OK ||
      r.rate < 1 || r.rate > QelEncode::kMaxRate || r.channels < 1 || r.channels > 2)
    return false;
  o->recordRate = v;
  return true;
}

bool SetBars(Options* o, const char* v) {
  const char* end = v + std::strlen(v);
  auto r = std::from_chars(v, end, o->bars);
  return r.ec == std::errc() && r.ptr == end && o->bars >= 1 && o->bars <= 100000;
}

bool SetMidiIn(Options* o, const char* v) {
  o->midiIn = v;
  return !o->midiIn.empty();
}

bool AddFx(Options* o, const char* v) {
  o->fx.push_back(v);  // checked when the units are made, so a bad text exits 1
  return true;
}

struct OptionRow {
  const char* name;
  bool (*apply)(Options* options, const char* value);  // every option takes a value
};

const OptionRow kOptions[] = {
    {"--wav", SetWav},
    {"--seconds", SetSeconds},
    {"--bank", SetBank},
    {"--voices", SetVoices},
    {"--loop", SetLoop},
    {"--seed", SetSeed},
    {"--grid", SetGrid},
    {"--tempo", SetTempo},
    {"--command", SetCommand},
    {"--fx", AddFx},
    {"--record", SetRecord},
    {"--record-format", SetRecordFormat},
    {"--record-rate", SetRecordRate},
    {"--bars", SetBars},
    {"--rate", SetRate},
    {"--synth-reverb", SetSynthReverb},
    {"--synth-chorus", SetSynthChorus},
    {"--synth-filter", SetSynthFilter},
    {"--midi-in", SetMidiIn},
};

const Options* gOptions = nullptr;  // for the sources' open functions

// Every input is a regular file, read whole: a FIFO, device or folder is
// refused before anything opens it, so nothing waits on a writer. True with
// *why set for such a path.
bool IsNotAFile(const std::string& path, std::string* why) {
  const char* what = PfFile_NotAFile(path.c_str());
  if (what) *why = std::string("is ") + what + ", not a regular file";
  return what != nullptr;
}

// The output's rate: --rate, else 44100.
int32_t DeviceRate() { return gOptions ? gOptions->rate : 44100; }

// Mix documents: loaded into the mixer's grid, then played as a --grid.
struct MixKind {
  const char* extension;
  // Fills the grid from the document; false with *why set.
  bool (*open)(QelAppTonmeshCoreGlue* glue, const char* path, std::string* why);
};

bool OpenTonmeshMix(QelAppTonmeshCoreGlue* glue, const char* path, std::string* why) {
  char full[PATH_MAX];
  if (IsNotAFile(path, why)) return false;
  if (!realpath(path, full)) {
    *why = "cannot be opened";
    return false;
  }
  if (glue->OpenMix(full, 0, nullptr, 0, 0) != ZV_OK) {
    *why = "is not a readable mix";
    return false;
  }
  return true;
}

const MixKind kMixKinds[] = {
    {".tonmesh", OpenTonmeshMix},
};

const MixKind* MixKindOf(const std::string& path) {
  for (const MixKind& k : kMixKinds) {
    const size_t n = std::strlen(k.extension);
    if (path.size() > n && strcasecmp(path.c_str() + path.size() - n, k.extension) == 0) return &k;
  }
  return nullptr;
}

bool IsMixDocument(const std::string& path) { return MixKindOf(path) != nullptr; }

int Usage(std::FILE* to = stderr) {
  std::fprintf(to,
               "usage: %s [--wav OUT.wav] [--seconds S] [--bank FILE.dls] [--voices N] "
               "[--loop N] [--seed N] [--fx TEXT]... FILE... | [--wav OUT.wav] --seconds S [--tempo BPM] --grid T,C=FILE... "
               "[--command AT_MS:NUMBER[:TRACK[:CELL]]]... | [--wav OUT.wav] --seconds S "
               "[--command ...]... MIX.tonmesh; with a grid or mix: --record FILE "
               "[--record-format ENTRY] [--record-rate ENTRY] [--bars N]; every form: "
               "[--rate R] [--synth-reverb on|off] [--synth-chorus on|off] "
               "[--synth-filter on|off] | [--wav OUT.wav] [--seconds S] [--bank FILE.dls] "
               "[--voices N] --midi-in PATH (OUT.wav is replaced when it is there, and the "
               "--record FILE once the recording is whole)\n",
               kName);
  return 2;
}

// 0 on success, else the exit status.
int Parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--") == 0) {
      for (++i; i < argc; ++i) o->files.push_back(argv[i]);
      break;
    }
    if (a[0] != '-' || a[1] == '\0') {
      o->files.push_back(a);
      continue;
    }
    const OptionRow* row = nullptr;
    for (const OptionRow& r : kOptions) {
      if (std::strcmp(a, r.name) == 0) row = &r;
    }
    if (!row || i + 1 >= argc || !row->apply(o, argv[i + 1])) return Usage();
    ++i;
  }
  // A mix document plays alone, as the whole grid.
  if (std::any_of(o->files.begin(), o->files.end(), IsMixDocument)) {
    if (o->files.size() != 1 || !o->grid.empty()) return Usage();
    o->mix = o->files[0];
    o->files.clear();
  }
  const bool recording = !o->recordPath.empty();
  if (!recording && (!o->recordFormat.empty() || !o->recordRate.empty() || o->bars != 0))
    return Usage();
  if (!o->grid.empty() || !o->mix.empty()) {
    // A recording of N bars knows its own end.
    const bool timed = o->seconds >= 0 || (recording && o->bars > 0);
    return o->files.empty() && timed ? 0 : Usage();
  }
  if (!o->commands.empty() || recording) return Usage();
  // Live input plays alone.
  if (!o->midiIn.empty()) return o->files.empty() ? 0 : Usage();
  return o->files.empty() ? Usage() : 0;
}

// ---------------------------------------------------------------------------
// Sources: what one FILE plays as a client buffer.

// Opened before playback; Fill runs on the audio thread and only copies.
class PlaySource {
 public:
  virtual ~PlaySource() = default;
  virtual int32_t Bits() const = 0;
  virtual int32_t Rate() const = 0;
  virtual int32_t Channels() const = 0;
  // Writes frames of the source at dst, zeros after its end; the frames of
  // the source written.
  virtual int32_t Fill(uint8_t* dst, int32_t frames) = 0;
};

// A decoded audio file held whole in memory (WAV, AU, Ogg Vorbis).
class AudioFileSource : public PlaySource {
 public:
  explicit AudioFileSource(QelSndmap* map) : map_(map) {
    bits_ = map->format.bits;
    frameBytes_ = bits_ / 8 * map->format.channels;
  }
  ~AudioFileSource() override { map_->Release(); }

  // 32-bit files are full-scale; the manager takes 32 bits as 8.24.
  int32_t Bits() const override { return bits_; }
  int32_t Rate() const override { return map_->format.sampleRate; }
  int32_t Channels() const override { return map_->format.channels; }

  int32_t Fill(uint8_t* dst, int32_t frames) override {
    const int64_t left = map_->frames - position_;
    const int32_t n = left < frames ? static_cast<int32_t>(left < 0 ? 0 : left) : frames;
    const uint8_t* src = map_->data.get() + position_ * frameBytes_;
    if (bits_ == 32) {
      const auto* s = reinterpret_cast<const int32_t*>(src);
      auto* d = reinterpret_cast<int32_t*>(dst);
      for (int64_t i = 0; i < int64_t{n} * Channels(); ++i) d[i] = s[i] >> 7;
    } else if (n > 0) {
      std::memcpy(dst, src, static_cast<size_t>(n) * frameBytes_);
    }
    std::memset(dst + static_cast<size_t>(n) * frameBytes_, 0,
                static_cast<size_t>(frames - n) * frameBytes_);
    position_ += n;
    return n;
  }

 private:
  QelSndmap* map_;
  int32_t bits_;
  int32_t frameBytes_;
  int64_t position_ = 0;
};

// The audio format a file shows by its first bytes or, failing that, by its
// extension (any case); null for none.
const char* AudioFormatOf(const char* path) {
  struct Format {
    const char* name;
    const char* magic;   // at offset 0
    const char* magic8;  // at offset 8, or null
    const char* extension;
  };
  static const Format kFormats[] = {
      {"Ogg Vorbis", "OggS", nullptr, ".ogg"},
      {"WAV", "RIFF", "WAVE", ".wav"},
      {"AU", ".snd", nullptr, ".au"},
  };
  uint8_t head[12] = {};
  size_t got = 0;
  if (FILE* f = PfFile_Open(path, "rb")) {
    got = std::fread(head, 1, sizeof head, f);
    std::fclose(f);
  }
  for (const Format& k : kFormats) {
    if (got >= 4 && std::memcmp(head, k.magic, 4) == 0 &&
        (!k.magic8 || (got >= 12 && std::memcmp(head + 8, k.magic8, 4) == 0)))
      return k.name;
  }
  const char* dot = std::strrchr(path, '.');
  const char* slash = std::strrchr(path, '/');
  if (dot && (!slash || slash < dot)) {
    for (const Format& k : kFormats)
      if (strcasecmp(dot, k.extension) == 0) return k.name;
  }
  return nullptr;
}

bool IsAudioFile(const char* path) { return AudioFormatOf(path) != nullptr; }

std::unique_ptr<PlaySource> OpenAudioFile(QelContext* ctx, const char* path, std::string* why) {
  // Read whole as the program's audio cache reads a sound, so a file larger
  // than any sound it plays is refused before it is read or decoded.
  uint32_t size = 0;
  uint8_t* bytes = ZvFile_ReadAll(path, &size);
  if (!bytes) {
    *why = errno == EFBIG ? "cannot be opened (file too large)" : "cannot be opened";
    return nullptr;
  }
  ZvStream* in = ZvStream_ReadOnly_MemoryBlock::Create(bytes, size, 1);
  if (!in) {
    delete[] bytes;
    *why = "cannot be opened";
    return nullptr;
  }
  QelSndmap* map = QelContext::MakeSndmap(in, nullptr, ctx);
  in->Release();
  if (!map) {
    const char* format = AudioFormatOf(path);
    *why = format ? std::string("cannot be decoded as ") + format : "not a readable audio file";
    return nullptr;
  }
  const QelDecodeFormat& f = map->format;
  if (f.channels < 1 || f.channels > kDeviceChannels || f.sampleRate < 1 ||
      (f.bits != 8 && f.bits != 16 && f.bits != 32)) {
    map->Release();
    *why = "has a format the mixer cannot play";
    return nullptr;
  }
  return std::make_unique<AudioFileSource>(map);
}

// The bank of --bank, mapped whole into *data (which must outlive it); null
// with *why set for a file that cannot be read, is not a DLS bank, or holds
// no instrument (every note would be silent).
ZvRef<QelMomDls> LoadBank(const std::string& path, std::unique_ptr<ZvFileBytes>* data,
                          std::string* why) {
  if (IsNotAFile(path, why)) return ZvRef<QelMomDls>();
  errno = 0;
  *data = ZvFileBytes::MapAll(path.c_str());
  if (!*data) {
    // A file larger than any bank is refused before it is mapped.
    *why = errno == EFBIG ? "cannot be opened (file too large)" : "cannot be opened";
    return ZvRef<QelMomDls>();
  }
  ZvRef<QelMomDls> bank =
      ZvRef<QelMomDls>::Adopt(QelMomDls::Create((*data)->data(), (*data)->size(), nullptr));
  if (!bank) {
    *why = "is not a DLS sound bank";
  } else if (!bank->GetCollection() || bank->GetCollection()->instruments.empty()) {
    *why = "is a DLS sound bank without instruments";
    bank.reset();
  }
  return bank;
}

// A MIDI file, packed synth piece or MOD module, played by a MIDI file player
// from open and rendered as it is pulled; it lasts until the player stops
// playing at the end of the piece (after its repeats).
class MidiSource : public PlaySource {
 public:
  static constexpr int32_t kRate = 22050;
  static constexpr int32_t kFrames = 256;  // the synthesiser's block

  int32_t Bits() const override { return 32; }
  int32_t Rate() const override { return kRate; }
  int32_t Channels() const override { return 2; }

  int32_t Fill(uint8_t* dst, int32_t frames) override {
    auto* d = reinterpret_cast<int32_t*>(dst);
    int32_t n = 0;
    // Whole runs of the block at a time.
    while (n < frames) {
      if (used_ == kFrames) {
        if (ended_) break;
        RenderBlock();
      }
      const int32_t m = std::min(frames - n, kFrames - used_);
      std::memcpy(d + 2 * size_t(n), block_.data() + 2 * size_t(used_),
                  sizeof(int32_t) * 2 * size_t(m));
      n += m;
      used_ += m;
    }
    std::memset(d + 2 * n, 0, sizeof(int32_t) * 2 * size_t(frames - n));
    return n;
  }

  std::unique_ptr<uint8_t[]> data_;  // the file and the bank outlive what plays them
  std::unique_ptr<ZvFileBytes> bankData_;
  ZvRef<QelMomDls> bank_;
  ZvRef<QelMomMidifilePlayer> player_;
  int32_t repeats_ = 0;  // still to come
  int64_t endMs_ = 0;    // the end of the longest track, when later than the last event

 private:
  // One block of the synthesiser. A position that went back is a repeat;
  // after the last one the piece plays to its end, where the player stops
  // playing, on to the end of its longest track, and then on while its
  // released notes, reverb and chorus still ring: until kQuietMs in a row
  // lie below the output's last bit, or kMaxTailMs have passed.
  void RenderBlock() {
    player_->GetRenderer()->RenderBlock(block_.data(), nullptr);
    used_ = 0;
    if (player_->GetState() != QELMOM_SONG_PLAYING) {
      afterEndMs_ += kFrames * 1000.0 / kRate;
      if (player_->GetLength() + afterEndMs_ < double(endMs_)) return;
      tailMs_ += kFrames * 1000.0 / kRate;
      quietMs_ = IsQuiet() ? quietMs_ + kFrames * 1000.0 / kRate : 0;
      if (quietMs_ >= kQuietMs || tailMs_ >= kMaxTailMs) ended_ = true;
      return;
    }
    const int32_t at = player_->GetPosition();
    if (at < last_ && repeats_ > 0 && --repeats_ == 0) {
      QelMomMidifilePlayRecord once;
      player_->Play(&once);  // playing already: only the loop flag goes
    }
    last_ = at;
  }

  // Below half a step of 16-bit output (the block is 8.24).
  bool IsQuiet() const {
    for (int32_t v : block_)
      if (v >= kQuietLevel || v <= -kQuietLevel) return false;
    return true;
  }

  static constexpr int32_t kQuietLevel = 256;
  static constexpr double kQuietMs = 500;
  static constexpr double kMaxTailMs = 20000;

  std::vector<int32_t> block_ = std::vector<int32_t>(2 * kFrames);
  int32_t used_ = kFrames;
  int32_t last_ = 0;
  double afterEndMs_ = 0;
  double tailMs_ = 0;
  double quietMs_ = 0;
  bool ended_ = false;
};

// A ".genwold" file (any case) is meant to be a generative document.
bool IsGenerativeDocument(const char* path) {
  const size_t n = std::strlen(path);
  return n >= 8 && ZvFile_CompareNoCase(path + n - 8, ".genwold") == 0;
}

std::unique_ptr<PlaySource> OpenMidiFile(QelContext* ctx, const char* path, std::string* why) {
  auto m = std::make_unique<MidiSource>();
  uint32_t size = 0;
  m->data_.reset(ZvFile_ReadAll(path, &size));
  if (!m->data_ || size > INT32_MAX) {
    // A file larger than any MIDI file is refused before it is read.
    *why = !m->data_ && errno == EFBIG ? "cannot be opened (file too large)" : "cannot be opened";
    return nullptr;
  }
  QelMomConfig config;
  config.mode = 1;
  config.sampleRate = MidiSource::kRate;
  config.channels = 2;
  config.voices = gOptions->voices > 0 ? gOptions->voices
                  : ctx->synthVoices > 0  ? ctx->synthVoices
                                          : 64;
  config.synthFlags = ctx->synthFlags;
  config.output.framesPerBlock = MidiSource::kFrames;
  config.context = ctx;
  config.zvContext = ctx->GetZvContext();
  // Without FILE.dls the program's General MIDI bank plays, from its
  // content zip beside the tool.
  if (!gOptions->bank.empty()) {
    std::string bankWhy;
    m->bank_ = LoadBank(gOptions->bank, &m->bankData_, &bankWhy);
    if (!m->bank_) {
      *why = "cannot be played: the bank " + bankWhy;
      return nullptr;
    }
    config.dls = m->bank_.get();
  }
  m->player_ = ZvRef<QelMomMidifilePlayer>::Adopt(QelMomMidifilePlayer::Create(
      &config, m->data_.get(), static_cast<int32_t>(size), nullptr));
  if (!m->player_) {
    // Without a synthesiser nothing plays, whatever the file holds.
    ZvRef<QelMomP> probe = ZvRef<QelMomP>::Adopt(QelMomP_Create(ctx, &config));
    *why = !probe ? "cannot be played: no synthesiser (is the General MIDI bank there?)"
           : IsGenerativeDocument(path)
               ? "is not a readable generative document"
               : "not a playable MIDI file, synth piece, MOD module or generative document";
    return nullptr;
  }
  QelMomMidifile* midi = m->player_->Midifile();
  const intptr_t tracks = midi->GetProperty(QELMOMMIDIFILE_PROP_TRACK_COUNT);
  for (intptr_t i = 0; i < tracks; ++i) {
    intptr_t t = midi->GetIndexedProperty(QELMOMMIDIFILE_PROP_TRACK, i);
    if (!ZvIsFailureValue(t))
      m->endMs_ = std::max(m->endMs_, reinterpret_cast<const QelMomMidifileTrack*>(t)->time);
  }
  // A generative piece's last notes ring out after it has come to rest.
  if (m->player_->GetInfo(QELMOM_INFO_SLAVE) != 0)
    m->endMs_ = std::max<int64_t>(m->endMs_, m->player_->GetLength() + kGenerativeTailMs);
  m->repeats_ = gOptions->loops;
  QelMomMidifilePlayRecord play;
  play.loop = m->repeats_ > 0 ? 1 : 0;
  if (m->player_->Play(&play) != ZV_OK) {
    *why = "cannot be played";
    return nullptr;
  }
  return m;
}

// Live MIDI bytes read from a device node or FIFO, played by the soft
// synthesiser through its thru renderer: each message is queued at the audio
// clock's time when it arrives, so it sounds in the block after it came. The
// synthesiser renders one device block per pull, so every block's live
// events reach it once. It lasts until every writer of a FIFO has closed and
// the sound has died away (kQuietMs below the output's last bit); a device
// lasts until --seconds.
class LiveMidiSource : public PlaySource {
 public:
  ~LiveMidiSource() override {
    input_.Stop();
    if (zv_) zv_->collectDueEvents.store(0);
  }

  int32_t Bits() const override { return 32; }
  int32_t Rate() const override { return DeviceRate(); }
  int32_t Channels() const override { return 2; }

  int32_t Fill(uint8_t* dst, int32_t frames) override {
    auto* d = reinterpret_cast<int32_t*>(dst);
    int32_t n = 0;
    for (; n < frames; ++n, ++used_) {
      if (used_ == kBlock) {
        if (ended_) break;
        RenderBlock();
      }
      d[2 * n] = block_[size_t(2 * used_)];
      d[2 * n + 1] = block_[size_t(2 * used_ + 1)];
    }
    std::memset(d + 2 * n, 0, sizeof(int32_t) * 2 * size_t(frames - n));
    return n;
  }

  bool Open(QelContext* ctx, const std::string& path, std::string* why) {
    zv_ = ctx->GetZvContext();
    QelMomConfig config;
    config.mode = 1;
    config.sampleRate = DeviceRate();
    config.channels = 2;
    config.voices = gOptions->voices > 0 ? gOptions->voices
                    : ctx->synthVoices > 0  ? ctx->synthVoices
                                            : 64;
    config.synthFlags = ctx->synthFlags;
    config.output.framesPerBlock = kBlock;
    config.context = ctx;
    config.zvContext = zv_;
    if (!gOptions->bank.empty()) {
      std::string bankWhy;
      bank_ = LoadBank(gOptions->bank, &bankData_, &bankWhy);
      if (!bank_) {
        *why = "cannot be played: the bank " + bankWhy;
        return false;
      }
      config.dls = bank_.get();
    }
    renderer_ = ZvRef<QelMomP>::Adopt(QelMomP_Create(ctx, &config));
    if (!renderer_) {
      *why = "cannot be played: no synthesiser (is the General MIDI bank there?)";
      return false;
    }
    // Live events are collected from now on; the renderer's start makes its
    // thru renderer from them.
    zv_->midiEvents.Clear();
    zv_->collectDueEvents.store(1);
    path_ = path;
    return true;
  }

  // Starts the synthesiser and reads the input, as the output starts: the
  // first frame of the output is when the input opens, and the thru
  // renderer's time starts from the audio clock then.
  bool Listen() {
    renderer_->Start();
    ZvContext* zv = zv_;
    return input_.Start(path_, [zv](const uint8_t* bytes, size_t length) {
      return ZvLiveMidi_Take(zv, bytes, length);
    });
  }

 private:
  void RenderBlock() {
    renderer_->RenderBlock(block_.data(), nullptr);
    used_ = 0;
    if (input_.WriterEnds() == 0) return;
    bool quiet = true;
    for (int32_t v : block_)
      if (v >= kQuietLevel || v <= -kQuietLevel) quiet = false;
    quietMs_ = quiet ? quietMs_ + kBlock * 1000.0 / DeviceRate() : 0;
    if (quietMs_ >= kQuietMs) ended_ = true;
  }

  static constexpr int32_t kQuietLevel = 256;  // half a step of 16-bit output, in 8.24
  static constexpr double kQuietMs = 500;

  ZvContext* zv_ = nullptr;
  std::string path_;
  std::unique_ptr<ZvFileBytes> bankData_;
  ZvRef<QelMomDls> bank_;
  ZvRef<QelMomP> renderer_;
  PfMidiIn input_;
  std::vector<int32_t> block_ = std::vector<int32_t>(2 * kBlock);
  int32_t used_ = kBlock;
  double quietMs_ = 0;
  bool ended_ = false;
};

struct SourceKind {
  const char* name;
  // A source for the file, or null with *why set.
  std::unique_ptr<PlaySource> (*open)(QelContext* ctx, const char* path, std::string* why);
  // True when the file is surely of this kind: when it fails to open, no
  // later kind is tried and its reason stands. Null: never.
  bool (*claims)(const char* path);
};

const SourceKind kKinds[] = {
    {"audio file", OpenAudioFile, IsAudioFile},
    {"MIDI file, synth piece, MOD module or generative piece", OpenMidiFile, nullptr},
};

// ---------------------------------------------------------------------------
// Effects: a source run through the --fx units on its way to the manager.

// A source's blocks converted to 8.24 and processed by each unit in turn. The
// units and both buffers are made before playback; Fill only converts, runs
// the units and copies.
class FxSource : public PlaySource {
 public:
  static constexpr int32_t kFrames = 256;  // the units' block

  explicit FxSource(std::unique_ptr<PlaySource> source) : source_(std::move(source)) {
    const size_t samples = size_t{kFrames} * static_cast<size_t>(source_->Channels());
    raw_.assign(samples, 0);
    block_.assign(samples, 0);
  }

  int32_t Bits() const override { return 32; }
  int32_t Rate() const override { return source_->Rate(); }
  int32_t Channels() const override { return source_->Channels(); }

  int32_t Fill(uint8_t* dst, int32_t frames) override {
    auto* d = reinterpret_cast<int32_t*>(dst);
    const int32_t channels = Channels();
    int32_t got = 0;
    for (int32_t done = 0; done < frames;) {
      if (used_ == kFrames) NextBlock();
      const int32_t n = std::min(frames - done, kFrames - used_);
      std::memcpy(d + int64_t{done} * channels, block_.data() + int64_t{used_} * channels,
                  sizeof(int32_t) * static_cast<size_t>(n) * static_cast<size_t>(channels));
      // The source's own frames lead each block; the rest is the units' tail.
      got += std::clamp(real_ - used_, 0, n);
      used_ += n;
      done += n;
    }
    return got;
  }

  std::vector<ZvRef<QelFxP>> units_;

 private:
  void NextBlock() {
    real_ = source_->Fill(reinterpret_cast<uint8_t*>(raw_.data()), kFrames);
    const int32_t channels = Channels();
    switch (source_->Bits()) {
      case 8:
        ZvSampleConvert_S8ToFixed(reinterpret_cast<const int8_t*>(raw_.data()), block_.data(),
                                  kFrames, channels, channels);
        break;
      case 16:
        ZvSampleConvert_S16ToFixed(reinterpret_cast<const int16_t*>(raw_.data()), block_.data(),
                                   kFrames, channels, channels);
        break;
      default:
        std::copy(raw_.begin(), raw_.end(), block_.begin());
        break;
    }
    for (ZvRef<QelFxP>& unit : units_) unit->Process(block_.data(), nullptr);
    used_ = 0;
  }

  std::unique_ptr<PlaySource> source_;
  std::vector<int32_t> raw_;    // one block as the source writes it (at most 32 bits)
  std::vector<int32_t> block_;  // the same in 8.24, processed
  int32_t used_ = kFrames;      // frames of block_ already handed on
  int32_t real_ = 0;            // frames of block_ that came from the source
};

// Text for a one-line message: its first line, cut short.
std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find_first_of("\r\n"));
  return line.size() > 40 ? line.substr(0, 37) + "..." : line;
}

std::string FxLabel(const std::string& text) { return "--fx '" + FirstLine(text) + "'"; }

// A graph keeps a node whose type no registration holds, passing blocks by
// it; for a tool that is a typing error. The first such node's type, or null.
const char* UnknownGraphNode(QelFxP* unit) {
  auto* graph = dynamic_cast<QelFxM*>(unit);
  if (!graph) return nullptr;
  const intptr_t nodes = graph->GetParam(QEL_FXM_NODE_COUNT);
  for (intptr_t i = 1; i < nodes; ++i) {
    const intptr_t made = graph->Command(QEL_FXM_NODE_UNIT, i);
    if (!ZvIsFailureValue(made)) {
      reinterpret_cast<QelFxP*>(made)->Release();
      continue;
    }
    const intptr_t type = graph->Command(QEL_FXM_NODE_TYPE, i);
    return ZvIsFailureValue(type) ? "" : reinterpret_cast<const char*>(type);
  }
  return nullptr;
}

// The source run through a unit for each text, made for the source's rate
// and channels; null with *why set when a text makes no audio effect.
std::unique_ptr<PlaySource> WithEffects(std::unique_ptr<PlaySource> source, QelContext* ctx,
                                        const std::vector<std::string>& texts, std::string* why) {
  QelFxRegisterCoreUnits();
  ZvAudioFormat format{};
  if (ZvAudioFormat_Make(source->Rate(), source->Channels(), FxSource::kFrames, &format) != ZV_OK) {
    *why = "has a format the effect units cannot process";
    return nullptr;
  }
  auto fx = std::make_unique<FxSource>(std::move(source));
  for (const std::string& text : texts) {
    const auto length = static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
    QelFxLeftOut leftOut;
    ZvPtrResult<QelFxP> made = QelFxP_CreateFromText(
        text.data(), length, &format, reinterpret_cast<uintptr_t>(ctx->GetZvContext()), &leftOut);
    // The part within a chain's limits plays; the line says what did not.
    if (leftOut.Any())
      std::fprintf(stderr, "%s: %s: asks more than a chain may hold; left out: %s\n", kName,
                   FxLabel(text).c_str(), QelFxLeftOut_Describe(leftOut).c_str());
    if (!made.ok() || !made.ptr) {
      const size_t start = text.find_first_not_of(" \t\r\n");
      const bool graph = start != std::string::npos && text[start] == '<';
      std::string type;
      if (!graph && start != std::string::npos)
        type = text.substr(start, text.find_first_of(" \t\r\n", start) - start);
      *why = FxLabel(text) + (graph || QelFxP_IsRegistered(type.c_str())
                                  ? ": makes no effect unit (a bad text or format)"
                                  : ": no such effect unit");
      return nullptr;
    }
    ZvRef<QelFxP> unit = ZvRef<QelFxP>::Adopt(made.ptr);
    if (const char* type = UnknownGraphNode(unit.get())) {
      *why = FxLabel(text) + ": no such effect unit \"" + FirstLine(type) + "\" in the graph";
      return nullptr;
    }
    // A control source writes one value where the block should be.
    if (unit->GetParam(QEL_FX_PARAM_CONTROL_RATE) == 1) {
      *why = FxLabel(text) + ": is a control source, not an audio effect";
      return nullptr;
    }
    fx->units_.push_back(std::move(unit));
  }
  return fx;
}

// ---------------------------------------------------------------------------
// Playing

// One client buffer of the output manager. Pulls before the gate opens give
// silence, so every file starts in the same device block.
struct Voice {
  std::unique_ptr<PlaySource> source;
  AOMAudioBuffer* handle = nullptr;
  const std::atomic<bool>* gate = nullptr;
  int32_t framesPerPull = 0;
  std::atomic<int64_t> pulls{0};      // every pull
  int64_t playedPulls = 0;            // pulls after the gate
  std::atomic<bool> ended{false};
  std::atomic<int64_t> endFrame{0};   // device frames after the gate

  static int32_t Fill(AomCBuffer*, AomFillInfo* info, void* data, void* user) {
    auto* v = static_cast<Voice*>(user);
    v->pulls.fetch_add(1);
    auto* dst = static_cast<uint8_t*>(data);
    if (!v->gate->load()) {
      std::memset(dst, 0, static_cast<size_t>(info->bytes));
      return 0;
    }
    const int32_t got = v->source->Fill(dst, v->framesPerPull);
    if (!v->ended.load() && got < v->framesPerPull) {
      // The device frames this pull's source frames cover.
      const int64_t tail = (int64_t{got} * kBlock + v->framesPerPull - 1) / v->framesPerPull;
      v->endFrame.store(v->playedPulls * kBlock + tail);
      v->ended.store(true);
    }
    ++v->playedPulls;
    return 0;
  }
};

int Fail(const std::string& what, const char* reason) {
  // A path's bytes that are not UTF-8 are shown as replacement characters.
  std::fprintf(stderr, "%s: %s: %s\n", kName, ZvUtf8_ShowBytes(what).c_str(), reason);
  return 1;
}

// SIGINT or SIGTERM ends a run the way its own end would: what was played
// is written and kept (with a live input it is the only way to end a take).
bool Stopped() { return PfSignals_StopSignal() != 0; }

// Where a second signal finds the unfinished files: the --wav file's and
// the recording's.
constexpr int kWavSlot = 0;
constexpr int kRecordingSlot = 1;

// The one line of a file kept at a signal.
void SayStopped(int sig, const std::string& path, int64_t frames) {
  std::fprintf(stderr, "%s: %s: %s keeps the %.2f s played\n", kName,
               sig == SIGINT ? "interrupted" : "terminated", ZvUtf8_ShowBytes(path).c_str(),
               double(frames) / DeviceRate());
}

bool AllEnded(const std::vector<std::unique_ptr<Voice>>& voices) {
  for (const auto& v : voices) {
    if (!v->ended.load()) return false;
  }
  return true;
}

int64_t LastEnd(const std::vector<std::unique_ptr<Voice>>& voices) {
  int64_t end = 0;
  for (const auto& v : voices) end = std::max(end, v->endFrame.load());
  return end;
}

// Gathers the encoder's block-sized writes into runs of 64 KB for the file
// below, so a long render makes a few hundred writes rather than thousands.
// A seek (the header patched at the end) and a flush pass what is held on
// first; a write that fails below fails every later call and the flush.
class GatheredStream : public ZvStream {
 public:
  explicit GatheredStream(ZvStream* below) : below_(below) {
    Init();
    held_.reserve(kRun);
  }
  const char* GetClassName() const override { return "GatheredStream"; }
  int64_t Read(void*, size_t) override { return -1; }
  int64_t Write(const void* buffer, size_t n) override {
    if (failed_ || (!buffer && n)) return -1;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    if (held_.size() + n > kRun && Flush() != 0) return -1;
    if (n >= kRun) return below_->Write(bytes, n) == static_cast<int64_t>(n) ? Count(n) : Fail();
    held_.insert(held_.end(), bytes, bytes + n);
    return Count(n);
  }
  int64_t Tell() override { return position_; }
  int Seek(int64_t offset, int whence) override {
    if (Flush() != 0 || below_->Seek(offset, whence) != 0) return -1;
    position_ = below_->Tell();
    return 0;
  }
  int GetError() override { return failed_ ? -1 : below_->GetError(); }
  int64_t GetLength() override { return std::max(below_->GetLength(), position_); }
  int Flush() override {
    if (failed_) return -1;
    if (held_.empty()) return 0;
    const int64_t n = static_cast<int64_t>(held_.size());
    const bool written = below_->Write(held_.data(), held_.size()) == n;
    held_.clear();
    if (written) return 0;
    Fail();
    return -1;
  }

 private:
  static constexpr size_t kRun = 64 * 1024;
  int64_t Count(size_t n) {
    position_ += static_cast<int64_t>(n);
    return static_cast<int64_t>(n);
  }
  int64_t Fail() {
    failed_ = true;
    return -1;
  }
  ZvStream* below_;
  std::vector<uint8_t> held_;
  int64_t position_ = 0;
  bool failed_ = false;
};

// The --wav file: 16-bit stereo at the device rate through the WAV encoder
// into an atomic stream, so the file appears only whole.
struct WavOut {
  WavOut(const std::string& path, int32_t frames) : path(path) {
    stream = TonmeshAtomicStream::Create(path.c_str());
    if (!stream) return;
    // A second SIGINT or SIGTERM removes it on its way out.
    PfSignals_SetUnfinished(kWavSlot, stream->TempPath().c_str());
    gathered = std::make_unique<GatheredStream>(stream);
    QelEncodeSettings s{};
    s.size = sizeof s;
    s.stream = gathered.get();
    s.type = "wav";
    s.input = {16, DeviceRate(), kDeviceChannels, 0};
    s.output = s.input;
    ZvPtrResult<QelEncode> e = QelEncode_Create(&frames, &s);
    if (e) enc = e.ptr;
  }
  ~WavOut() {
    if (enc) enc->Release();
    if (stream) stream->Release();  // without a Close the old file stays
    PfSignals_SetUnfinished(kWavSlot, nullptr);
  }
  // Ends the header and commits the file when everything went well: 0, or
  // the exit status after the one line.
  int Finish(bool ok) {
    if (enc) {
      ok = enc->Finish() == ZV_OK && ok;
      enc->Release();
      enc = nullptr;
    }
    ok = ok && gathered && gathered->Flush() == 0 && stream->Close() == 0;
    PfSignals_SetUnfinished(kWavSlot, nullptr);
    if (!ok) return Fail(path, "cannot be written");
    if (const int sig = PfSignals_StopSignal()) SayStopped(sig, path, frames);
    return 0;
  }
  // Frames of the device written, for the line of a run ended by a signal.
  void Wrote(int64_t n) { frames += n; }
  int64_t frames = 0;
  std::string path;
  TonmeshAtomicStream* stream = nullptr;
  std::unique_ptr<GatheredStream> gathered;  // what the encoder writes to
  QelEncode* enc = nullptr;
};

// Pumps the Offline device and writes what it sends from the gate's block
// on, until every file has ended or the time is up.
int WriteWav(ZvDeviceAudioWin32* device, const std::vector<std::unique_ptr<Voice>>& voices,
             int64_t gateFrame, const Options& o) {
  WavOut wav(o.wavPath, 2 * kBlock);
  if (!wav.enc) return wav.Finish(false);
  QelEncode* enc = wav.enc;
  const int64_t limit =
      o.seconds >= 0 ? static_cast<int64_t>(std::llround(o.seconds * DeviceRate())) : -1;
  // Live input is rendered as it arrives: one block at a time, each when
  // the clock reaches it. Files are rendered as fast as the machine goes.
  const bool live = !o.midiIn.empty();
  const int32_t pump = live ? kBlock : 2 * kBlock;
  const auto started = std::chrono::steady_clock::now();
  std::vector<int16_t> pcm(static_cast<size_t>(2 * kBlock) * kDeviceChannels);
  int64_t played = 0;   // device frames pumped
  int64_t written = 0;  // frames written after the gate
  bool ok = true;
  while (!Stopped()) {
    int64_t target = -1;
    if (AllEnded(voices)) target = LastEnd(voices);
    if (limit >= 0) target = target < 0 ? limit : std::min(target, limit);
    if (target >= 0 && written >= target) break;
    if (live) {
      // The manager renders ahead of what is pumped: the next block it
      // renders is the one that must wait for its time, so a message lands
      // in the output where it arrived.
      const int64_t rendered = std::max<int64_t>(voices[0]->pulls.load() * kBlock - gateFrame, 0);
      std::this_thread::sleep_until(started +
                                    std::chrono::microseconds(rendered * 1000000 / DeviceRate()));
    }
    if (device->PumpOutput(pcm.data(), pump) != pump) {
      ok = false;
      break;
    }
    // The part of this buffer at or after the gate, up to the target.
    int64_t from = std::max<int64_t>(gateFrame - played, 0);
    played += pump;
    int64_t n = pump - from;
    if (n <= 0) continue;
    if (target >= 0) n = std::min(n, target - written);
    if (n > 0 && enc->Write(pcm.data() + from * kDeviceChannels, n * kDeviceChannels * 2) < 0)
      ok = false;
    written += n;
    wav.Wrote(n);
    if (!ok) break;
  }
  return wav.Finish(ok);
}

// Waits while the device plays, then for the blocks still queued ahead.
void WaitWhilePlaying(const std::vector<std::unique_ptr<Voice>>& voices, const Options& o) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (;;) {
    if (AllEnded(voices)) break;
    if (Stopped()) return;
    if (o.seconds >= 0 && Clock::now() - start >= std::chrono::duration<double>(o.seconds)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Up to 11 blocks are rendered ahead of what is heard.
  std::this_thread::sleep_for(std::chrono::milliseconds(12 * kBlock * 1000 / DeviceRate() + 100));
}

// ---------------------------------------------------------------------------
// Playing a grid through the mixer server

// What the mixer would show on the screens, printed instead. While a
// recording runs its boxes are held back: the box of a recording that could
// not be kept becomes the reason in the tool's one line about it.
class ToolScreen : public TonmeshCoreScreen {
 public:
  int32_t MessageBox(const char* title, const char* text, int32_t) override {
    if (holding) {
      held.push_back({title ? title : "", text ? text : ""});
    } else {
      Print(title ? title : "", text ? text : "");
    }
    return 1;
  }
  void Invalidate(int32_t) override {}

  // Prints the held boxes; with last false all but the last, which is
  // given back (empty when none was held).
  std::string Release(bool last) {
    holding = false;
    std::string kept;
    if (!last && !held.empty()) {
      kept = held.back().second;
      held.pop_back();
    }
    for (const auto& box : held) Print(box.first, box.second);
    held.clear();
    return kept;
  }

  bool holding = false;

 private:
  static void Print(const std::string& title, const std::string& text) {
    std::fprintf(stderr, "%s: %s: %s\n", kName, ZvUtf8_ShowBytes(text).c_str(),
                 ZvUtf8_ShowBytes(title).c_str());
  }
  std::vector<std::pair<std::string, std::string>> held;  // title, text
};

// Content files are the paths given, read from the disk.
ZvPtrResult<uint8_t> LoadPlainFile(void*, const char* path, uint32_t* size) {
  uint8_t* p = ZvFile_ReadAll(path, size);
  return p ? ZvPtrResult<uint8_t>::Ok(p) : ZvPtrResult<uint8_t>::Fail(ZV_ERR_ARG);
}

// Audio cells are read in pieces as they are decoded.
ZvStream* OpenPlainFile(void*, const char* path) {
  return ZvStream_ReadOnly_File::Create(ZvFile(path));
}

// Sends every command due by the rendered time; next is the first not sent.
void SendDueCommands(QelAppTonmeshCore* core, const std::vector<Options::GridCommand>& commands,
                     size_t* next) {
  const int64_t renderedMs = core->clockFrames.load() * 1000 / std::max(core->mixRate, 1);
  for (; *next < commands.size() && commands[*next].atMs <= renderedMs; ++*next) {
    const Options::GridCommand& c = commands[*next];
    core->commandColumn = c.cell;
    core->commandRow = c.track;
    core->swapTrack = c.track;
    core->swapCellA = c.cell;
    core->swapCellB = c.cell;
    const int32_t r = core->ServerCommand(c.number, c.track);
    if (r != ZV_OK)
      std::fprintf(stderr, "%s: command %d at %lld ms: result %d\n", kName, c.number,
                   static_cast<long long>(c.atMs), r);
  }
}

// The mix's recording while the grid plays: the application tick's part,
// run every 50 ms of rendered (or real) time.
struct GridRecording {
  QelAppTonmeshCoreGlue* glue = nullptr;  // null: nothing is recorded
  int64_t giveUpFrames = 0;               // a mix that has not sounded long enough by then

  bool Running() const { return glue && glue->Core()->recordingFlag == 1; }
  void Tick() {
    if (glue) glue->RecordingTick();
  }
};

// Frames of a tick at the device rate.
int64_t TickFrames() { return DeviceRate() / 20; }

// Plays until the time is up and a recording has ended.
bool KeepPlaying(const Options& o, const GridRecording& recording, int64_t rendered) {
  const int64_t limit =
      o.seconds >= 0 ? static_cast<int64_t>(std::llround(o.seconds * DeviceRate())) : 0;
  if (rendered < limit) return true;
  return recording.Running() && rendered < recording.giveUpFrames;
}

// Pumps the Offline device for the whole time and writes what it sends
// (all of it, or the first --seconds).
int WriteGridWav(ZvDeviceAudioWin32* device, QelAppTonmeshCore* core, const Options& o,
                 const std::vector<Options::GridCommand>& commands, GridRecording* recording) {
  WavOut wav(o.wavPath, kBlock);
  bool ok = wav.enc != nullptr;
  const int64_t limit =
      o.seconds >= 0 ? static_cast<int64_t>(std::llround(o.seconds * DeviceRate())) : -1;
  std::vector<int16_t> pcm(static_cast<size_t>(kBlock) * kDeviceChannels);
  size_t next = 0;
  // The server's first block is the device's first: nothing else plays.
  for (int64_t rendered = 0; ok && !Stopped() && KeepPlaying(o, *recording, rendered);) {
    SendDueCommands(core, commands, &next);
    // A stopped mix (command 2) closes the output: silence until it plays.
    if (device->PumpOutput(pcm.data(), kBlock) != kBlock) std::fill(pcm.begin(), pcm.end(), 0);
    const int64_t n = limit < 0 ? kBlock : std::clamp<int64_t>(limit - rendered, 0, kBlock);
    if (n > 0 && wav.enc->Write(pcm.data(), n * kDeviceChannels * 2) < 0) ok = false;
    if (n > 0) wav.Wrote(n);
    if ((rendered + kBlock) / TickFrames() != rendered / TickFrames()) recording->Tick();
    rendered += kBlock;
  }
  return wav.Finish(ok);
}

// The recording as the options would give it: FILE's folder and name, the
// entries given (or the shipped lists' defaults), N bars. 0, or the exit
// status.
int SetUpRecording(QelAppTonmeshCoreGlue* glue, ZvContext* zv, const Options& o) {
  TonmeshFixedOptions shipped;
  TonmeshOptions defaults;
  uint32_t size = 0;
  if (uint8_t* text = zv->fileSystem.LoadFile(TONMESH_FIXED_OPTIONS_PATH, &size)) {
    TonmeshFixedOptions_Read(reinterpret_cast<const char*>(text), size, glue->OptionLimits(),
                             &shipped, &defaults);
    delete[] text;
  }
  TonmeshFixedOptions& f = glue->fixed;
  f.recordFormats = o.recordFormat.empty() ? glue->ExpandNameList(shipped.recordFormats.data(),
                                                                  shipped.recordFormats.size())
                                           : o.recordFormat;
  f.recordFormatDefault = o.recordFormat.empty() ? shipped.recordFormatDefault : 0;
  f.recordRates = o.recordRate.empty() ? shipped.recordRates : o.recordRate;
  f.recordRateDefault = o.recordRate.empty() ? shipped.recordRateDefault : 0;
  TonmeshRecordOptions& r = glue->options.ringtone;
  r.formatIndex = f.recordFormatDefault;
  r.rateIndex = f.recordRateDefault;
  if (glue->SelectRecordFormat() != ZV_OK)
    return Fail(o.recordPath, "has no recording format (the shipped lists cannot be read)");
  const std::string& path = o.recordPath;
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.rfind('.');
  const std::string& extension = glue->recordFormat.extension;
  if (dot == std::string::npos || dot == 0 ||
      strcasecmp(name.c_str() + dot + 1, extension.c_str()) != 0) {
    std::fprintf(stderr, "%s: %s: must end in .%s, the extension of the recording format\n", kName,
                 path.c_str(), extension.c_str());
    return 2;
  }
  const std::string folder = slash == std::string::npos ? std::string(".")
                             : slash == 0               ? std::string("/")
                                                        : path.substr(0, slash);
  char full[PATH_MAX];
  if (!realpath(folder.c_str(), full)) return Fail(path, "cannot be written (no such folder)");
  // Known before anything plays: a folder (or the like) is never written.
  std::string target;
  if (PfOutput_Resolve(path.c_str(), &target) == PfOutputKind::kRefused)
    return Fail(path, "cannot be written (not a file, device or pipe)");
  r.folderPath = full;
  r.audioFileName = name.substr(0, dot);
  r.autoNumber = 0;
  r.recordToMidi = 0;
  QelAppTonmeshCore* core = glue->Core();
  const int64_t bar = std::max(core->quantum, 1);
  const int64_t wanted = static_cast<int64_t>(std::ceil(std::max(o.seconds, 0.0) * core->mixRate));
  r.numberBars =
      o.bars > 0 ? o.bars : static_cast<int32_t>(std::max<int64_t>(1, (wanted + bar - 1) / bar));
  return 0;
}

// The content zip beside the tool mounted, the synthesisers' settings as
// the program reads them from the storage root's options (with the command
// line's overrides), and the output device at --rate. False when the device
// cannot be made.
bool SetUpContext(ZvContext* zv, QelContext* ctx, const Options& o) {
  std::string zip = ZvFile_GetApplicationFolder().Data();
  zip += "/ui/tonmesh_content.zip";
  zv->fileSystem.MountZip(zip.c_str(), "", nullptr);
  TonmeshOptions options;
  TonmeshFixedOptions fixed;
  const TonmeshOptionsLimits limits;
  uint32_t size = 0;
  if (uint8_t* text = zv->fileSystem.LoadFile(TONMESH_FIXED_OPTIONS_PATH, &size)) {
    TonmeshFixedOptions_Read(reinterpret_cast<const char*>(text), size, limits, &fixed, &options);
    delete[] text;
  }
  if (uint8_t* text = zv->fileSystem.LoadFile(TONMESH_OPTIONS_PATH, &size)) {
    if (size <= TONMESH_OPTIONS_MAX_BYTES)
      TonmeshOptions_Read(reinterpret_cast<const char*>(text), size, limits, &options);
    delete[] text;
  }
  int32_t flags = TonmeshDls_SynthFlags(options.dls);
  auto override = [&flags](int32_t wanted, int32_t bit) {
    if (wanted >= 0) flags = wanted ? flags | bit : flags & ~bit;
  };
  override(o.synthReverb, KSYNTH_OPTION_REVERB);
  override(o.synthChorus, KSYNTH_OPTION_CHORUS);
  override(o.synthFilter, KSYNTH_OPTION_ARTICULATION_FILTER);
  ctx->synthFlags = flags;
  ctx->synthVoices = TonmeshDls_Voices(options.dls);
  ctx->audioDevice.reset(ZvDeviceAudioWin32::Create(zv, o.rate, kDeviceChannels, kBlock));
  return ctx->audioDevice != nullptr;
}

int PlayGrid(const Options& o) {
  if (!o.wavPath.empty()) PfAudio_SetDriver("offline");
  ZvContext zv;
  QelContext ctx;
  if (!ctx.Init(&zv)) return Fail("audio", "cannot set up the application context");
  if (!SetUpContext(&zv, &ctx, o)) return Fail("audio", "the output device cannot be made");
  ToolScreen screen;
  QelAppTonmeshCore core(&ctx, &screen);
  if (!core.Init()) return Fail("mixer", "cannot set up the grid");
  // --grid cells are the paths given; a mix's cells are found through the
  // file system: below the storage root, then in the content zip.
  if (o.mix.empty()) {
    core.fileLoader = LoadPlainFile;
    core.fileOpener = OpenPlainFile;
    core.cellsAnywhere = 1;
  }
  // MIDI cells play with FILE.dls, or the General MIDI bank of the content
  // zip beside the tool.
  std::unique_ptr<ZvFileBytes> bankData;
  ZvRef<QelMomDls> bank;
  if (!o.bank.empty()) {
    std::string why;
    bank = LoadBank(o.bank, &bankData, &why);
    if (!bank) return Fail(o.bank, why.c_str());
    core.bank = bank.get();
  }
  core.midiVoices = o.voices;
  TonmeshTempo tempo;
  tempo.tempo = o.tempo;
  core.SetTempo(tempo);
  for (const Options::GridCell& g : o.grid) {
    std::string why;
    if (IsNotAFile(g.file, &why)) return Fail(g.file, why.c_str());
    if (core.SetCellFile(g.cell, g.track, g.file.c_str()) != ZV_OK) {
      // A signal that stopped the decode ends the run without blaming the file.
      if (Stopped()) return 1;
      return Fail(g.file, "cannot be read or played");
    }
  }
  QelAppTonmeshCoreGlue glue(&core);
  if (!o.mix.empty() || !o.recordPath.empty()) {
    if (!glue.Init()) return Fail("mixer", "cannot set up the grid");
  }
  if (!o.mix.empty()) {
    std::string why;
    if (!MixKindOf(o.mix)->open(&glue, o.mix.c_str(), &why)) return Fail(o.mix, why.c_str());
  }
  GridRecording recording;
  if (!o.recordPath.empty()) {
    if (int status = SetUpRecording(&glue, &zv, o)) return status;
    recording.glue = &glue;
  }
  std::vector<Options::GridCommand> commands = o.commands;
  std::stable_sort(commands.begin(), commands.end(),
                   [](const auto& a, const auto& b) { return a.atMs < b.atMs; });
  if (core.CreateServer() != 0) return Fail("mixer", "cannot make the mixer server");
  if (recording.glue) {
    // The recording starts the mix, as the record command does.
    screen.holding = true;
    if (glue.StartRecording(0) != ZV_OK || core.recordingFlag != 1) {
      const std::string why = screen.Release(false);
      // The part is made new only: one that is there is another writer's
      // or another program's, and is what stood in the way.
      const std::string part = o.recordPath + ".part";
      PfFileInfo there;
      if (PfFile_IsLink(part.c_str()) || PfFile_Stat(part.c_str(), &there))
        return Fail(o.recordPath, ("cannot be recorded: " + ZvUtf8_ShowBytes(part) +
                                   " is there already (a recording under way, or a file another "
                                   "program left) and stays as it is")
                                      .c_str());
      return Fail(o.recordPath, why.empty() ? "cannot be recorded" : why.c_str());
    }
    PfSignals_SetUnfinished(kRecordingSlot, glue.rec.partPath.c_str());
    // A mix that never sounds records nothing; give it a minute past the
    // recording's length.
    recording.giveUpFrames =
        int64_t{glue.options.ringtone.numberBars} * std::max(core.quantum, 1) + 60 * DeviceRate();
  } else if (core.ServerCommand(TONMESH_CMD_PLAY, 0) != ZV_OK) {
    return Fail("audio", "the output device cannot be opened");
  }
  int status = 0;
  if (!o.wavPath.empty()) {
    status = WriteGridWav(ctx.GetAudioDevice(), &core, o, commands, &recording);
  } else {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    auto lastTick = start;
    size_t next = 0;
    for (;;) {
      const auto now = Clock::now();
      const int64_t rendered =
          static_cast<int64_t>(std::chrono::duration<double>(now - start).count() * DeviceRate());
      if (Stopped() || !KeepPlaying(o, recording, rendered)) break;
      SendDueCommands(&core, commands, &next);
      if (now - lastTick >= std::chrono::milliseconds(50)) {
        recording.Tick();
        lastTick = now;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  if (recording.glue) {
    const bool done = !recording.Running();
    glue.StopRecordingIfActive();
    PfSignals_SetUnfinished(kRecordingSlot, nullptr);
    // One line for a recording not kept: its box's text, else the tool's.
    const bool failed = !glue.rec.kept;
    const std::string why = screen.Release(!failed);
    if (status == 0 && !done && !Stopped())
      status = Fail(o.recordPath, "was not recorded whole: the mix did not sound long enough");
    else if (failed)
      status = Fail(o.recordPath, !why.empty() ? why.c_str() : "cannot be written");
  }
  core.ServerCommand(TONMESH_CMD_STOP_ALL, 0);
  core.DestroyServer();
  return status;
}

int Play(const Options& o) {
  gOptions = &o;
  if (!o.bank.empty()) {
    // A bank that cannot play is named before any file is opened.
    std::unique_ptr<ZvFileBytes> data;
    std::string why;
    if (!LoadBank(o.bank, &data, &why)) return Fail(o.bank, why.c_str());
  }
  if (!o.grid.empty() || !o.mix.empty()) return PlayGrid(o);
  if (!o.wavPath.empty()) PfAudio_SetDriver("offline");
  ZvContext zv;
  QelContext ctx;
  if (!ctx.Init(&zv)) return Fail("audio", "cannot set up the application context");
  if (!SetUpContext(&zv, &ctx, o)) return Fail("audio", "the output device cannot be made");

  std::atomic<bool> gate{false};
  std::vector<std::unique_ptr<Voice>> voices;
  LiveMidiSource* live = nullptr;
  if (!o.midiIn.empty()) {
    auto v = std::make_unique<Voice>();
    auto source = std::make_unique<LiveMidiSource>();
    std::string why;
    // A path that gives no MIDI is refused, not waited on for ever.
    if (!PfMidiIn::CanRead(o.midiIn, &why)) return Fail(o.midiIn, why.c_str());
    if (!source->Open(&ctx, o.midiIn, &why)) return Fail(o.midiIn, why.c_str());
    live = source.get();
    v->source = std::move(source);
    v->gate = &gate;
    voices.push_back(std::move(v));
  }
  for (const std::string& path : o.files) {
    auto v = std::make_unique<Voice>();
    std::string why = "is of no kind this tool plays";
    if (IsNotAFile(path, &why)) return Fail(path, why.c_str());
    for (const SourceKind& k : kKinds) {
      if ((v->source = k.open(&ctx, path.c_str(), &why))) break;
      if (k.claims && k.claims(path.c_str())) break;
    }
    if (!v->source) return Fail(path, why.c_str());
    if (!o.fx.empty() && !(v->source = WithEffects(std::move(v->source), &ctx, o.fx, &why)))
      return Fail(path, why.c_str());
    v->gate = &gate;
    voices.push_back(std::move(v));
  }

  AomSession* session = AomServer::OpenSession(&ctx);
  if (!session) return Fail("audio", "cannot open the output manager");
  int status = 0;
  for (size_t i = 0; i < voices.size() && status == 0; ++i) {
    Voice& v = *voices[i];
    AomBufferRequest r;
    r.bitsPerSample = v.source->Bits();
    r.sampleRate = v.source->Rate();
    r.channels = v.source->Channels();
    r.fill = Voice::Fill;
    r.user = &v;
    ZvPtrResult<AOMAudioBuffer> h = session->CreateClientBuffer(&r);
    if (!h) {
      status = Fail(o.midiIn.empty() ? o.files[i] : o.midiIn,
                    "cannot be mixed at its rate and format");
      break;
    }
    v.handle = h.ptr;
    v.framesPerPull = r.framesPerPull;
  }
  for (size_t i = 0; i < voices.size() && status == 0; ++i) {
    AomStartSettings settings;
    settings.volume = 127;
    settings.pan = 64;
    if (session->StartClientBuffer(voices[i]->handle, &settings) != ZV_OK)
      status = Fail("audio", "the output device cannot be opened");
  }
  int64_t gateFrame = 0;
  if (status == 0) {
    // The first buffer was pulled in every block since the device opened,
    // so its pulls give the block in which all files start.
    gateFrame = voices[0]->pulls.load() * kBlock;
    gate.store(true);
    if (live && !live->Listen()) status = Fail(o.midiIn, "cannot be read");
  }
  if (status == 0) {
    if (!o.wavPath.empty()) {
      status = WriteWav(ctx.GetAudioDevice(), voices, gateFrame, o);
    } else {
      WaitWhilePlaying(voices, o);
    }
  }
  for (auto& v : voices) {
    if (v->handle) session->DestroyClientBuffer(v->handle);
  }
  session->Release();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (TonmeshTool_AsksForHelp(argc, argv)) return Usage(stdout), 0;
  Options o;
  if (int status = Parse(argc, argv, &o)) return status;
  FxPGenwold_Register();
  if (o.seeded) ZvRandom_UseFixedSeeds(o.seed);
  PfSignals_InstallStop();
  const int status = Play(o);
  // What was played is kept; the caller still learns what ended the run.
  if (const int sig = PfSignals_StopSignal()) PfSignals_EndBy(sig);
  return status;
}
