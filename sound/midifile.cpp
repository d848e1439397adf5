#include "sound/midifile.h"

#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "sound/qel_mom.h"

namespace {

constexpr int kModeSingle = 1;  // single-track piece: dispatch while reading
constexpr int kModeTempo = 2;   // tempo pass over the first track
constexpr int kModeMerge = 3;   // merge pass

constexpr int32_t kDefaultTempo = 500000;  // microseconds per quarter note
constexpr uint32_t kDlsProgramBit = 0x10000;

uint32_t ReadBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint16_t ReadBe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

int32_t ClampToInt32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

constexpr int64_t kMaxMs = std::numeric_limits<int32_t>::max();

// exact / (den x 1000) to the nearest millisecond, exact >= 0.
int64_t ExactToMs(int64_t exact, int64_t den) {
  const int64_t unit = den * 1000;
  const int64_t ms = exact / unit + (exact % unit >= unit - unit / 2 ? 1 : 0);
  return ms > kMaxMs ? kMaxMs : ms;
}

// The segment's start plus ticks x its time per tick, in microseconds x den,
// saturated: ticks from a hostile file can make the product pass 64 bits.
int64_t TickToExact(const QelMomMidifileTempo& seg, int64_t tick, int64_t den) {
  const int64_t ticks = tick - seg.startTick;
  if (ticks <= 0 || seg.usPerTickNum <= 0) return seg.startExact;
  // Past INT32_MAX ms the time is clamped anyway.
  const int64_t limit = (kMaxMs + 1) * 1000 * den;
  if (ticks > limit / seg.usPerTickNum) return limit;
  const int64_t t = seg.startExact + ticks * seg.usPerTickNum;
  return t > limit ? limit : t;
}

// A variable-length quantity of at most 4 bytes (28 bits). False when it
// passes the end or runs longer: neither can be read with any sense.
bool ReadVarLen(QelMomMidifileTrack& track, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (track.position >= track.usableLength) return false;
    uint8_t b = track.events[track.position++];
    v = (v << 7) | (b & 0x7Fu);
    if (!(b & 0x80)) {
      *value = v;
      return true;
    }
  }
  return false;
}

bool IsNote(uint32_t status) { return (status & 0xE0) == 0x80; }  // 0x80-0x9F

// Tracks with a pending event, smallest (time, track) on top.
class TrackHeap {
 public:
  bool Reserve(int32_t n) {
    items_.reset(new (std::nothrow) QelMomMidifileTrack*[n]);
    return items_ != nullptr;
  }
  bool Empty() const { return size_ == 0; }
  QelMomMidifileTrack* Top() const { return items_[0]; }

  void Push(QelMomMidifileTrack* t) {
    int32_t i = size_++;
    items_[i] = t;
    while (i > 0 && Before(items_[i], items_[(i - 1) / 2])) {
      std::swap(items_[i], items_[(i - 1) / 2]);
      i = (i - 1) / 2;
    }
  }

  QelMomMidifileTrack* Pop() {
    QelMomMidifileTrack* top = items_[0];
    items_[0] = items_[--size_];
    for (int32_t i = 0;;) {
      int32_t l = 2 * i + 1;
      int32_t m = i;
      if (l < size_ && Before(items_[l], items_[m])) m = l;
      if (l + 1 < size_ && Before(items_[l + 1], items_[m])) m = l + 1;
      if (m == i) break;
      std::swap(items_[i], items_[m]);
      i = m;
    }
    return top;
  }

 private:
  static bool Before(const QelMomMidifileTrack* a, const QelMomMidifileTrack* b) {
    return a->pendingTime != b->pendingTime ? a->pendingTime < b->pendingTime
                                            : a->mergeIndex < b->mergeIndex;
  }

  std::unique_ptr<QelMomMidifileTrack*[]> items_;
  int32_t size_ = 0;
};

}  // namespace

QelMomMidifileState::~QelMomMidifileState() { FreeTempoMap(); }

void QelMomMidifileState::FreeTempoMap() {
  for (QelMomMidifileTempo* s = tempoHead; s;) {
    QelMomMidifileTempo* n = s->next;
    delete s;
    s = n;
  }
  tempoHead = tempoTail = firstSegment = nullptr;
}

QelMomMidifile::QelMomMidifile() = default;

QelMomMidifile* QelMomMidifile::CreateFromData(QelMom* renderer, const uint8_t* data,
                                               int32_t size,
                                               const QelMomMidifileOptions* options) {
  return ZvCreate(new (std::nothrow) QelMomMidifile(),
                  [&](QelMomMidifile* m) { return m->Open(renderer, data, size, options); });
}

QelMomMidifile::~QelMomMidifile() {
  if (this_.state && this_.state->renderer) {
    this_.state->renderer->Flush();
    this_.state->renderer->Control(12, 0);
  }
  if (this_.converter) this_.converter->Release();
  this_.converter = nullptr;
  this_.state.reset();
}

int QelMomMidifile::Open(QelMom* renderer, const uint8_t* data, int32_t size,
                         const QelMomMidifileOptions* options) {
  titleTrack_ = copyrightTrack_ = INT32_MAX;
  for (int i = 0; i < 4; ++i) {
    texts_[i].reset();
    textLengths_[i] = 0;
  }
  if (this_.converter) this_.converter->Release();
  this_.converter = nullptr;
  this_.converterDriven = 0;
  this_.format = QELMOMMIDIFILE_FORMAT_UNKNOWN;
  syntheticFile_ = 0;
  renderer_ = renderer;
  optionsWord5_ = options ? options->word5 : 0;
  if (!ZvBase::Init()) return 0;
  if (!data || size < 0 || !mutex_.IsValid()) return 0;

  this_.state.reset(new (std::nothrow) QelMomMidifileState());
  if (!this_.state) return 0;
  QelMomMidifileState& st = *this_.state;
  st.owner = this;
  st.renderer = renderer;
  if (options && options->size >= 16) {
    if (options->tempo > 0) st.forcedTempo = options->tempo;
    st.transpose = options->transpose;
  }
  this_.data = data;
  this_.size = size;

  analyse_ = AVEQELMOMMETA_ANALYSE();
  analyse_.options = options;
  analyse_.optionsWord5 = optionsWord5_;
  analyse_.owner = this;
  int32_t identified = 0;
  if (size >= 4 && std::memcmp(data, "MThd", 4) == 0) {
    this_.format = QELMOMMIDIFILE_FORMAT_SMF;
  } else {
    ZvResult r = QelMomMidifile_Sniff(&analyse_, size, data, renderer, options);
    this_.format = analyse_.format;
    if (r != ZV_OK) {
      this_.state.reset();
      return 0;
    }
    if (analyse_.format != QELMOMMIDIFILE_FORMAT_SMF) {
      this_.converter = analyse_.converter;
      analyse_.converter = nullptr;
      if (analyse_.replacementData) {
        this_.data = analyse_.replacementData;
        this_.size = analyse_.replacementSize;
      }
      if (analyse_.controlValue != 0 && renderer) renderer->Control(12, analyse_.controlValue);
    }
    identified = analyse_.result;
  }
  syntheticFile_ = analyse_.syntheticFile;
  if (identified == 1) {
    this_.converterDriven = 1;
    return 1;
  }
  if (ParseHeader() != ZV_OK) {
    this_.state.reset();
    return 0;
  }
  return 1;
}

ZvResult QelMomMidifile::ParseHeader() {
  QelMomMidifileState& st = *this_.state;
  const uint8_t* data = this_.data;
  const int64_t size = this_.size;
  if (!data || size < 14) return ZV_ERR_ARG;
  QelMomMidifileHeader& h = st.header;
  std::memcpy(h.magic, data, 4);
  h.headerLength = ReadBe32(data + 4);
  h.format = ReadBe16(data + 8);
  h.trackCount = ReadBe16(data + 10);
  h.division = static_cast<int16_t>(ReadBe16(data + 12));
  st.headerAddress = data;
  if (std::memcmp(h.magic, "MThd", 4) != 0) return ZV_ERR_ARG;
  // The header's fields need 6 bytes; a shorter header overlaps the tracks.
  if (h.headerLength < 6) return ZV_ERR_ARG;
  // Division 0 would divide the tempo by zero: the file has no timing.
  if (h.division == 0) return ZV_ERR_ARG;

  ZvResult r = SetTiming();
  if (r != ZV_OK) return r;
  r = ResetTempoMap();
  if (r != ZV_OK) return r;
  return FindTracks();
}

ZvResult QelMomMidifile::SetTiming() {
  QelMomMidifileState& st = *this_.state;
  const int16_t division = st.header.division;
  st.tempo = st.forcedTempo > 0 ? 60000000 / st.forcedTempo : kDefaultTempo;
  st.smpte = 0;
  if (division > 0) {
    st.division = division;
    st.usPerTickNum = st.tempo;
    st.timeDen = division;
    return ZV_OK;
  }
  // SMPTE time: frames per second (29 stands for 29.97 drop-frame) times
  // ticks per frame give a fixed rate that no tempo event changes.
  int32_t fps = -static_cast<int8_t>(static_cast<uint16_t>(division) >> 8);
  int32_t ticksPerFrame = division & 0xFF;
  int64_t fps100 = fps == 24 ? 2400 : fps == 25 ? 2500 : fps == 29 ? 2997 : fps == 30 ? 3000 : 0;
  if (fps100 == 0 || ticksPerFrame == 0) return ZV_ERR_ARG;
  st.division = 1;
  st.smpte = 1;
  st.usPerTickNum = 100000000;
  st.timeDen = fps100 * ticksPerFrame;
  return ZV_OK;
}

// "MTrk" chunks follow the header (skipped by its length); chunks of other
// kinds are skipped by theirs.
ZvResult QelMomMidifile::FindTracks() {
  QelMomMidifileState& st = *this_.state;
  const uint8_t* data = this_.data;
  const int64_t size = this_.size;
  // Every chunk needs its 8-byte header, so the data bounds the track count.
  int64_t firstChunk = 8 + static_cast<int64_t>(st.header.headerLength);
  int64_t room = size > firstChunk ? (size - firstChunk) / 8 + 1 : 0;
  int64_t wanted = st.header.trackCount < room ? st.header.trackCount : room;
  st.trackCount = 0;
  st.tracks.reset();
  if (wanted > 0) {
    st.tracks.reset(new (std::nothrow) QelMomMidifileTrack[static_cast<size_t>(wanted)]);
    if (!st.tracks) return ZV_ERR_NOMEM;
  }

  int64_t pos = firstChunk;
  int32_t found = 0;
  while (found < wanted && size - pos >= 8) {
    const uint8_t* chunk = data + pos;
    uint32_t length = ReadBe32(chunk + 4);
    int64_t body = pos + 8;
    pos = body + length;
    if (std::memcmp(chunk, "MTrk", 4) != 0) continue;
    QelMomMidifileTrack& t = st.tracks[found];
    std::memcpy(t.chunkId, chunk, 4);
    t.chunkLength = length;
    t.chunkHeader = chunk;
    t.index = found;
    t.events = chunk + 8;
    ++found;
    if (pos > size) {
      // A chunk that runs past the data is cut there; nothing can follow it.
      t.usableLength = static_cast<int32_t>(size - body);
      break;
    }
    t.usableLength = static_cast<int32_t>(length);
  }
  st.trackCount = found;
  return ZV_OK;
}

// The map starts as one segment at the header's (or the forced) tempo; every
// merge rebuilds it from the tempo events, so a second parse does not stack
// segments onto the first one's.
ZvResult QelMomMidifile::ResetTempoMap() {
  QelMomMidifileState& st = *this_.state;
  st.FreeTempoMap();
  auto* seg = new (std::nothrow) QelMomMidifileTempo();
  if (!seg) return ZV_ERR_NOMEM;
  seg->endTick = QELMOMMIDIFILE_LAST_TICK;
  // Every parse starts at the piece's first tempo, not at the last one the
  // previous parse met.
  if (!st.smpte) {
    st.tempo = st.forcedTempo > 0 ? 60000000 / st.forcedTempo : kDefaultTempo;
    st.usPerTickNum = st.tempo;
  }
  seg->usPerTickNum = st.usPerTickNum;
  st.tempoHead = st.tempoTail = st.firstSegment = seg;
  return ZV_OK;
}

void QelMomMidifile::ResetTrack(QelMomMidifileTrack& t) {
  t.active = 1;
  t.position = 0;
  t.tick = 0;
  t.time = 0;
  t.status = 0;
  t.runningStatus = 0;
  t.dataOffset = 0;
  t.pending = 0;
  t.pendingTime = 0;
  t.shortWord = 0;
  t.isLong = 0;
  t.longBytes.reset();
  t.longLength = 0;
  t.segment = this_.state->firstSegment;
}

void QelMomMidifile::UpdateTime(QelMomMidifileTrack& t, int mode) {
  QelMomMidifileTempo* seg = t.segment;
  if (!seg) return;
  if (mode == kModeMerge && this_.state->trackCount >= 2 && t.tick >= seg->endTick) {
    // Ticks only grow, so the segment is found from the current one on.
    while (seg->next && seg->endTick <= t.tick) seg = seg->next;
    t.segment = seg;
  }
  t.time = ExactToMs(TickToExact(*seg, t.tick, this_.state->timeDen), this_.state->timeDen);
}

ZvResult QelMomMidifile::ReadEvent(QelMomMidifileTrack& t, int mode) {
  t.longBytes.reset();
  t.longLength = 0;
  t.isLong = 0;
  if (!t.active) return 0;
  if (t.position >= t.usableLength) {
    t.active = 0;
    return 0;
  }
  uint32_t delta = 0;
  if (!ReadVarLen(t, &delta) || t.position >= t.usableLength) {
    t.active = 0;
    return 0;
  }
  if (delta > 0) {
    t.tick += delta;
    UpdateTime(t, mode);
  }
  t.dataOffset = static_cast<int32_t>(t.events + t.position - this_.data);
  uint8_t b = t.events[t.position];

  if (b >= 0xF0) {
    ++t.position;
    if (b == 0xF0 || b == 0xF7) return ReadSysEx(t, mode, b);
    if (b == 0xFF) return ReadMeta(t, mode);
    return 1;  // system common and real-time bytes carry nothing here
  }
  uint8_t status;
  if (b >= 0x80) {
    ++t.position;
    t.runningStatus = b;
    status = b;
  } else if (t.runningStatus) {
    status = static_cast<uint8_t>(t.runningStatus);
  } else {
    ++t.position;  // a data byte with no status to run on: skipped
    return 1;
  }
  t.status = status;
  uint8_t kind = status & 0xF0;
  int32_t dataBytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
  if (t.usableLength - t.position < dataBytes) {
    t.active = 0;
    return 0;
  }
  uint32_t word = status | static_cast<uint32_t>(t.events[t.position]) << 8;
  if (dataBytes == 2) word |= static_cast<uint32_t>(t.events[t.position + 1]) << 16;
  t.position += dataBytes;
  if (kind == 0xC0 && t.dlsProgram) word |= kDlsProgramBit;
  if (mode != kModeTempo) {
    t.pending = 1;
    t.pendingTime = t.time;
    t.shortWord = word;
    t.isLong = 0;
  }
  return 1;
}

ZvResult QelMomMidifile::ReadSysEx(QelMomMidifileTrack& t, int mode, uint8_t status) {
  uint32_t length = 0;
  if (!ReadVarLen(t, &length)) {
    t.active = 0;
    return 0;
  }
  // A length past the end of the track means the file is damaged.
  if (length > static_cast<uint32_t>(t.usableLength - t.position)) return ZV_ERR_ARG;
  const uint8_t* bytes = t.events + t.position;
  t.position += static_cast<int32_t>(length);
  if (mode == kModeTempo) return 1;

  uint32_t prefix = status == 0xF0 ? 1 : 0;
  uint32_t copyLength = length + prefix;
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[copyLength ? copyLength : 1]);
  if (!copy) return ZV_ERR_NOMEM;
  if (prefix) copy[0] = 0xF0;
  if (length) std::memcpy(copy.get() + prefix, bytes, length);
  CheckMip(copy.get(), copyLength);
  t.longBytes = std::move(copy);
  t.longLength = copyLength;
  t.isLong = 1;
  t.pending = 1;
  t.pendingTime = t.time;
  return 1;
}

ZvResult QelMomMidifile::ReadMeta(QelMomMidifileTrack& t, int mode) {
  if (t.position >= t.usableLength) {
    t.active = 0;
    return 0;
  }
  uint8_t type = t.events[t.position++];
  uint32_t length = 0;
  if (!ReadVarLen(t, &length)) {
    t.active = 0;
    return 0;
  }
  if (length > static_cast<uint32_t>(t.usableLength - t.position)) return ZV_ERR_ARG;
  const uint8_t* bytes = t.events + t.position;
  t.position += static_cast<int32_t>(length);

  switch (type) {
    case 0x01:
      if (texts_[QELMOMMIDIFILE_TEXT_TEXT] && length > 0) {
        ZvResult r = StoreText(QELMOMMIDIFILE_TEXT_TEXT, bytes, length);
        if (r != ZV_OK) return r;
      }
      break;
    case 0x02:
      KeepTrackText(QELMOMMIDIFILE_TEXT_COPYRIGHT, &copyrightTrack_, t, bytes, length);
      break;
    case 0x03:
      KeepTrackText(QELMOMMIDIFILE_TEXT_TITLE, &titleTrack_, t, bytes, length);
      break;
    case 0x2F:
      t.active = 0;
      return 0;  // the end of track itself is never queued
    case 0x51:
      if (mode != kModeMerge) ApplyTempo(t, bytes, length);
      break;
    case 0x60:
      if (length == 1 && bytes[0] == 3) t.dlsProgram = 1;
      break;
    default:
      break;
  }
  if (mode == kModeTempo) return 1;

  // FF, type, data and a zero byte; the zero byte travels with the message.
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[length + 4]);
  if (!copy) return ZV_ERR_NOMEM;
  copy[0] = 0xFF;
  copy[1] = type;
  if (length) std::memcpy(copy.get() + 2, bytes, length);
  copy[length + 2] = 0;
  t.longBytes = std::move(copy);
  t.longLength = length + 3;
  t.isLong = 1;
  t.pending = 1;
  t.pendingTime = t.time;
  return 1;
}

void QelMomMidifile::KeepTrackText(int32_t textIndex, int32_t* lowestIndex,
                                   const QelMomMidifileTrack& t, const uint8_t* bytes,
                                   uint32_t length) {
  if (t.index > *lowestIndex) return;
  if (length > 0) StoreText(textIndex, bytes, length);
  *lowestIndex = t.index;
}

// Tempo events shape the map only from the first track (or the only one).
// Tempo data that is empty, longer than 3 bytes or 0 leaves the tempo as it
// was: none of them gives a usable time per quarter note.
void QelMomMidifile::ApplyTempo(QelMomMidifileTrack& t, const uint8_t* bytes, uint32_t length) {
  QelMomMidifileState& st = *this_.state;
  if (st.smpte) return;
  int32_t tempo;
  if (st.forcedTempo > 0) {
    tempo = 60000000 / st.forcedTempo;
  } else {
    if (length == 0 || length > 3) return;
    uint32_t v = 0;
    for (uint32_t i = 0; i < length; ++i) v = v << 8 | bytes[i];
    if (v == 0) return;
    tempo = static_cast<int32_t>(v);
  }
  auto* seg = new (std::nothrow) QelMomMidifileTempo();
  if (!seg) return;  // the piece keeps its previous tempo
  st.tempo = tempo;
  st.usPerTickNum = tempo;
  st.tempoTail->endTick = t.tick;
  seg->startExact = TickToExact(*st.tempoTail, t.tick, st.timeDen);
  seg->startTime = t.time;
  seg->startTick = t.tick;
  seg->endTick = QELMOMMIDIFILE_LAST_TICK;
  seg->usPerTickNum = tempo;
  st.tempoTail->next = seg;
  st.tempoTail = seg;
  t.segment = seg;
}

// SP-MIDI maximum instantaneous polyphony: F0 7F <dev> 0B 01 (channel, MIP)... F7.
void QelMomMidifile::CheckMip(const uint8_t* c, uint32_t n) {
  if (n < 5 || c[2] != 0x7F || c[3] != 0x0B || c[4] != 0x01) return;
  QelMomMidifileState& st = *this_.state;
  st.mipCount = 0;
  if (n == 5) return;
  std::memset(st.mipChannels, 0, sizeof st.mipChannels);
  std::memset(st.mipValues, 0, sizeof st.mipValues);
  std::memset(st.channelMip, 0, sizeof st.channelMip);
  for (int ch = 0; ch < 16; ++ch) st.channelPriority[ch] = -1;
  int32_t highest = 0;
  for (uint32_t i = 5; i + 1 < n; i += 2) {
    uint8_t channel = c[i];
    uint8_t mip = c[i + 1];
    if (channel == 0xF7 || channel > 15 || mip == 0xF7) break;
    int32_t entry = st.mipCount++;
    if (entry < 16) {
      st.mipChannels[entry] = channel;
      st.mipValues[entry] = mip;
    }
    st.channelPriority[channel] = entry;
    st.channelMip[channel] = mip;
    if (mip > highest) highest = mip;
  }
  int32_t next = st.mipCount;
  for (int ch = 0; ch < 16; ++ch) {
    if (st.channelPriority[ch] != -1) continue;
    st.channelPriority[ch] = next++;
    st.channelMip[ch] = highest;
  }
}

ZvResult QelMomMidifile::Dispatch(QelMomMidifileTrack& t) {
  QelMomMidifileState& st = *this_.state;
  t.pending = 0;
  if (!st.renderer) return ZV_ERR_ARG;
  const int64_t when = t.pendingTime;
  const int32_t queueTime = ClampToInt32(int64_t{st.baseTime} + when - st.startOffset);
  if (t.isLong) {
    // Long events are queued even before the offset: they carry state.
    if (t.longLength < 5) {
      uint32_t word = 0;
      for (uint32_t i = 0; i < t.longLength; ++i) word |= uint32_t{t.longBytes[i]} << (8 * i);
      return st.renderer->QueuePackedEvent(word, queueTime);
    }
    return st.renderer->QueueLongMessage(t.longBytes.get(), t.longLength, queueTime);
  }
  uint32_t word = t.shortWord;
  const bool note = IsNote(word & 0xFF);
  if (when < st.startOffset) {
    // Before the start: notes would sound late, everything else sets state.
    if (note) return ZV_OK;
    return st.renderer->QueuePackedEvent(word, queueTime);
  }
  if (st.transpose != 0 && note && (word & 0x0F) != 9) {
    int64_t moved = int64_t{(word >> 8) & 0xFF} + st.transpose;
    if (moved >= 1 && moved <= 127) word = (word & ~0xFF00u) | static_cast<uint32_t>(moved) << 8;
  }
  return st.renderer->QueuePackedEvent(word, queueTime);
}

ZvResult QelMomMidifile::Merge() {
  QelMomMidifileState& st = *this_.state;
  if (!st.renderer) return ZV_ERR_ARG;
  // The note numbers are moved here already. The renderer is told the
  // transposition only so that it picks instrument regions as for the notes
  // before the move; it must not move the notes a second time.
  st.renderer->Control(36, st.transpose);
  ZvResult r = ResetTempoMap();
  if (r != ZV_OK) return r;
  for (int32_t i = 0; i < st.trackCount; ++i) ResetTrack(st.tracks[i]);

  if (st.trackCount >= 2) return MergeTracks();
  if (st.trackCount == 1) {
    QelMomMidifileTrack& t = st.tracks[0];
    for (;;) {
      r = ReadEvent(t, kModeSingle);
      if (r <= 0) return r;
      if (t.pending) {
        r = Dispatch(t);
        if (r != ZV_OK) return r;
      }
    }
  }
  return ZV_OK;
}

// Events at equal times leave round-robin over the tracks: each round every
// track whose pending event has the smallest time sends one event, in track
// order. A min-heap on (time, track) gives the same order without scanning
// every track per round.
ZvResult QelMomMidifile::MergeTracks() {
  QelMomMidifileState& st = *this_.state;
  const int32_t n = st.trackCount;
  for (int32_t i = 0; i < n; ++i) {
    st.tracks[i].nextTrack = i + 1 < n ? &st.tracks[i + 1] : nullptr;
    st.tracks[i].mergeIndex = i;
  }
  QelMomMidifileTrack& first = st.tracks[0];
  ZvResult r;
  while ((r = ReadEvent(first, kModeTempo)) > 0) {
  }
  if (r < 0) return r;
  ResetTrack(first);

  TrackHeap heap;
  std::unique_ptr<QelMomMidifileTrack*[]> round(new (std::nothrow) QelMomMidifileTrack*[n]);
  if (!heap.Reserve(n) || !round) return ZV_ERR_NOMEM;
  // Reads a track on to its next pending event, in track order per round.
  auto refill = [&](QelMomMidifileTrack* t) -> ZvResult {
    while (!t->pending) {
      ZvResult rr = ReadEvent(*t, kModeMerge);
      if (rr < 0) return rr;
      if (rr == 0) return ZV_OK;
    }
    heap.Push(t);
    return ZV_OK;
  };

  for (QelMomMidifileTrack* t = &first; t; t = t->nextTrack) {
    r = refill(t);
    if (r != ZV_OK) return r;
  }
  while (!heap.Empty()) {
    const int64_t now = heap.Top()->pendingTime;
    int32_t count = 0;
    while (!heap.Empty() && heap.Top()->pendingTime == now) round[count++] = heap.Pop();
    for (int32_t i = 0; i < count; ++i) {
      r = Dispatch(*round[i]);
      if (r != ZV_OK) return r;
    }
    for (int32_t i = 0; i < count; ++i) {
      r = refill(round[i]);
      if (r != ZV_OK) return r;
    }
  }
  return ZV_OK;
}

ZvResult QelMomMidifile::Reparse(intptr_t, intptr_t b) {
  if (this_.converterDriven) {
    return this_.converter ? this_.converter->TranslateEvents(this_.state.get(), b) : ZV_ERR_ARG;
  }
  if (!this_.state) return ZV_ERR_ARG;
  ZvMutexLock lock(mutex_);
  return Merge();
}

ZvResult QelMomMidifile::Reopen(QelMom* renderer, int32_t offset) {
  if (this_.converterDriven) return ZV_ERR_ARG;
  if (!this_.state) return ZV_ERR_ARG;
  ZvMutexLock lock(mutex_);
  QelMomMidifileState& old = *this_.state;
  std::unique_ptr<QelMomMidifileState> fresh(new (std::nothrow) QelMomMidifileState());
  if (!fresh) return ZV_ERR_NOMEM;
  fresh->owner = this;
  fresh->forcedTempo = old.forcedTempo;
  fresh->transpose = old.transpose;
  fresh->renderer = renderer;
  fresh->startOffset = offset;
  fresh->baseTime = renderer ? renderer->GetTime() : 0;
  this_.state = std::move(fresh);
  renderer_ = renderer;
  ZvResult r = ParseHeader();
  if (r != ZV_OK) return r;
  return Merge();
}

ZvResult QelMomMidifile::StoreText(int32_t index, const uint8_t* bytes, uint32_t length) {
  if (index < 0 || index > 3) return ZV_OK;
  if (length > static_cast<uint32_t>(std::numeric_limits<int32_t>::max() - 1)) return ZV_ERR_ARG;
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[length + 1]);
  if (!copy) return ZV_ERR_NOMEM;
  if (length) std::memcpy(copy.get(), bytes, length);
  copy[length] = 0;
  texts_[index] = std::move(copy);
  textLengths_[index] = static_cast<int32_t>(length);
  return ZV_OK;
}

ZvResult QelMomMidifile::SetText(int32_t what, const QelMomMidifileTextRecord* record) {
  if (what != QELMOMMIDIFILE_PROP_TEXT || !record || record->length < 0) return ZV_ERR_ARG;
  if (record->length > 0 && !record->bytes) return ZV_ERR_ARG;
  return StoreText(record->index, record->bytes, static_cast<uint32_t>(record->length));
}

intptr_t QelMomMidifile::GetProperty(int32_t what) {
  const QelMomMidifileState* st = this_.state.get();
  switch (what) {
    case QELMOMMIDIFILE_PROP_FORMAT: return this_.format;
    case QELMOMMIDIFILE_PROP_MIME: {
      const char* mime = QelMomMidifile_MimeType(this_.format);
      return mime ? reinterpret_cast<intptr_t>(mime) : ZV_ERR_UNKNOWN;
    }
    case QELMOMMIDIFILE_PROP_CONVERTER: return reinterpret_cast<intptr_t>(this_.converter);
    case QELMOMMIDIFILE_PROP_SYNTHETIC: return syntheticFile_;
    case QELMOMMIDIFILE_PROP_HEADER:
      return st ? reinterpret_cast<intptr_t>(&st->header) : 0;
    case QELMOMMIDIFILE_PROP_TRACK_COUNT: return st ? st->trackCount : 0;
    case QELMOMMIDIFILE_PROP_CONVERTER_DRIVEN: return this_.converterDriven;
    case QELMOMMIDIFILE_PROP_MIP_COUNT: return st ? st->mipCount : -1;
    default: return ZV_ERR_ARG;
  }
}

intptr_t QelMomMidifile::GetIndexedProperty(int32_t what, intptr_t arg) {
  if (what == QELMOMMIDIFILE_PROP_TEXT) {
    auto* record = reinterpret_cast<QelMomMidifileTextRecord*>(arg);
    if (!record) return ZV_ERR_ARG;
    if (record->index < 0 || record->index > 3) {
      record->length = 0;
      record->bytes = nullptr;
      return 0;
    }
    record->length = textLengths_[record->index];
    record->bytes = texts_[record->index].get();
    return reinterpret_cast<intptr_t>(record->bytes);
  }
  const QelMomMidifileState* st = this_.state.get();
  if (!st) return ZV_ERR_ARG;
  if (what == QELMOMMIDIFILE_PROP_TRACK) {
    // The track record rather than the raw chunk header: its usable length
    // is cut at the end of the data, the header's length field is not.
    if (arg < 0 || arg >= st->trackCount) return ZV_ERR_ARG;
    return reinterpret_cast<intptr_t>(&st->tracks[arg]);
  }
  if (arg < 0 || arg > 15) return ZV_ERR_ARG;
  switch (what) {
    case QELMOMMIDIFILE_PROP_MIP_ENTRY_CHANNEL: return st->mipChannels[arg];
    case QELMOMMIDIFILE_PROP_MIP_ENTRY_VALUE: return st->mipValues[arg];
    case QELMOMMIDIFILE_PROP_CHANNEL_PRIORITY: return st->channelPriority[arg];
    case QELMOMMIDIFILE_PROP_CHANNEL_MIP: return st->channelMip[arg];
    default: return ZV_ERR_ARG;
  }
}
