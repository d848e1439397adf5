/*
 * Turns a MOD module in memory into music for a MIDI renderer: its samples become the instruments
 * of a custom set and its pattern cells become timed channel messages. Convert reads the headers
 * into fields, builds the set and attaches it; TranslateEvents later walks the order list and
 * queues the song. Convert has to succeed first, since the translation uses the channel count,
 * order list and renderer it stored. The fields point into the module's bytes instead of copying
 * them, so the buffer must stay in place until the translation has run.
 */
#include "sound/mod_converter.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "sound/midifile.h"
#include "sound/qel_mom.h"
#include "sound/qel_mom_rsoft.h"

namespace {

constexpr int32_t kSampleHeaderOffset = 20;
constexpr int32_t kSampleHeaderSize = 30;
constexpr int32_t kSongLengthOffset = 950;
constexpr int32_t kRestartOffset = 951;
constexpr int32_t kOrderOffset = 952;
constexpr int32_t kTagOffset = 1080;
constexpr int32_t kTickMs = 20;
constexpr int32_t kStartRowMs = 120;

struct Tag {
  const char* text;
  int32_t channels;
};

// No entry may exceed 16 channels, the size of the state array in Translation. A tag that is not
// listed makes ReadSong refuse the module.
const Tag kTags[] = {
    {"M.K.", 4},  {"FLT4", 4},  {"M!K!", 4},  {"OCTA", 8},  {"FLT8", 8},  {"CD81", 8},
    {"TDZ1", 1},  {"TDZ2", 2},  {"TDZ3", 3},  {"2CHN", 2},  {"3CHN", 3},  {"4CHN", 4},
    {"5CHN", 5},  {"6CHN", 6},  {"7CHN", 7},  {"8CHN", 8},  {"9CHN", 9},  {"10CH", 10},
    {"11CH", 11}, {"12CH", 12}, {"13CH", 13}, {"14CH", 14}, {"15CH", 15}, {"16CH", 16},
};

// 2^(f / 96) for fine tunes f = -8..7: eighths of a semitone.
const float kFineTune[16] = {
    0.94387431f, 0.95071402f, 0.95760328f, 0.96454247f, 0.97153194f, 0.97857206f,
    0.98566320f, 0.99280572f, 1.00000000f, 1.00724641f, 1.01454533f, 1.02189715f,
    1.02930224f, 1.03676098f, 1.04427378f, 1.05184102f,
};

// The periods of five octaves, from C of the lowest (note 36) down to B of
// the highest (note 95).
const int32_t kPeriods[60] = {
    1712, 1616, 1525, 1440, 1357, 1281, 1209, 1141, 1077, 1017, 961, 907,
    856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480, 453,
    428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240, 226,
    214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120, 113,
    107,  101,  95,   90,   85,   80,   76,   71,   67,   64,   60,  56,
};

uint32_t Be16(const uint8_t* p) { return uint32_t(p[0]) << 8 | p[1]; }

int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

}  // namespace

// The low four bits are read as a signed nibble: -1 and 15 both pick entry 7, about 0.9928 of the
// base rate, which truncates to 8227.
int32_t QelMomMod_SampleRate(int32_t fineTune) {
  int32_t f = fineTune & 0x0F;
  if (f >= 8) f -= 16;
  return static_cast<int32_t>(QELMOM_MOD_BASE_RATE * kFineTune[f + 8]);
}

// Periods outside the table land on one of its ends: 10 gives note 95 and 4000 gives note 36.
// Period 428 is entry 24, so note 60.
int32_t QelMomMod_PeriodToNote(int32_t period) {
  int32_t best = 0;
  int32_t bestDistance = INT32_MAX;
  for (int32_t i = 0; i < 60; ++i) {
    int32_t d = period > kPeriods[i] ? period - kPeriods[i] : kPeriods[i] - period;
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return 36 + best;
}

QelMomMidifileMetaMod::QelMomMidifileMetaMod() = default;

QelMomMidifileMetaMod::~QelMomMidifileMetaMod() { ReleaseSet(); }

void QelMomMidifileMetaMod::ReleaseSet() {
  // The set leaves the renderer before its last reference goes, so no voice
  // still reads its waves.
  if (module_ && renderer_) {
    QelMomCustomInstrumentRequest r;
    r.set = module_.get();
    r.kind = QELMOM_CUSTOM_REMOVE;
    renderer_->SetCustomInstrument(&r);
  }
  module_.reset();
  sampleSet_.reset();
  instruments_.clear();
  regions_.clear();
}

int QelMomMidifileMetaMod::Convert(const uint8_t* data, int32_t size, QelMom* renderer,
                                   AVEQELMOMMETA_ANALYSE* record) {
  // Must run before renderer_ is replaced: the old set has to be removed from the renderer it was
  // attached to.
  ReleaseSet();
  renderer_ = renderer;
  data_ = data;
  size_ = size;
  const QelMomMidifileOptions* options = record ? record->options : nullptr;
  if (options && options->size >= 16 && renderer) renderer->Control(20, options->transpose);
  if (!ZvBase::Init()) return 0;
  if (ReadSong() != ZV_OK) return 0;
  // Running out of memory is the one failure that ends the conversion here; without a set the song
  // can still be translated.
  if (BuildInstruments() == ZV_ERR_NOMEM) return 0;
  if (title_[0] && record && record->owner) {
    QelMomMidifileTextRecord text;
    text.index = QELMOMMIDIFILE_TEXT_TITLE;
    text.length = static_cast<int32_t>(std::strlen(title_));
    text.bytes = reinterpret_cast<const uint8_t*>(title_);
    record->owner->SetText(QELMOMMIDIFILE_PROP_TEXT, &text);
  }
  return 1;
}

// The size test covers the fixed header offsets read below, and the pattern test near the end
// covers the cells that the order list can reach.
ZvResult QelMomMidifileMetaMod::ReadSong() {
  if (!data_ || size_ <= QELMOM_MOD_HEADER_SIZE) return ZV_ERR_ARG;
  std::memcpy(title_, data_, 20);
  title_[20] = 0;

  channels_ = 0;
  for (const Tag& t : kTags)
    if (std::memcmp(data_ + kTagOffset, t.text, 4) == 0) channels_ = t.channels;
  if (channels_ == 0) return ZV_ERR_ARG;
  if (renderer_) renderer_->Control(QELMOM_CONTROL_CHANNELS, channels_);

  for (int32_t i = 0; i < QELMOM_MOD_SAMPLES; ++i) {
    const uint8_t* h = data_ + kSampleHeaderOffset + i * kSampleHeaderSize;
    QelMomModSample& s = samples_[i];
    s = QelMomModSample();
    std::memcpy(s.name, h, 22);
    s.name[22] = 0;
    // Lengths and loop points are stored in 16-bit words and doubled into bytes: a stored 0x0800
    // is 2048 words, or 4096 bytes.
    s.length = Be16(h + 22) * 2;
    s.fineTune = (h[24] & 0x0F) >= 8 ? (h[24] & 0x0F) - 16 : (h[24] & 0x0F);
    s.volume = std::min<int32_t>(h[25], 64);
    s.loopStart = Be16(h + 26) * 2;
    s.loopLength = Be16(h + 28) * 2;
    s.looped = (s.loopStart != 0 || s.loopLength > 2) ? 1 : 0;
  }
  songLength_ = std::min<int32_t>(data_[kSongLengthOffset], 128);
  restart_ = data_[kRestartOffset];
  std::memcpy(order_, data_ + kOrderOffset, sizeof order_);
  // Entries past the song length count too, because the sample data follows all stored patterns. A
  // highest entry of 12 means 13 patterns.
  patternCount_ = *std::max_element(order_, order_ + 128) + 1;

  // Patterns that run past the data cannot be played; refused here so the
  // translation never reads beyond it.
  const int64_t patternBytes = int64_t{patternCount_} * QELMOM_MOD_ROWS * channels_ * 4;
  // With 4 channels a pattern takes 64 * 4 * 4 = 1024 bytes, so 13 patterns put the first sample
  // at 1084 + 13312 = 14396.
  int64_t offset = QELMOM_MOD_HEADER_SIZE + patternBytes;
  if (offset > size_) return ZV_ERR_ARG;
  for (QelMomModSample& s : samples_) {
    // A sample that runs past the data is cut there; later ones are empty.
    const int64_t present = std::max<int64_t>(0, std::min<int64_t>(s.length, size_ - offset));
    s.data = present > 0 ? data_ + offset : nullptr;
    // Advances by the length the header states, before s.length is cut. With 5000 bytes stated and
    // 3000 left, this sample keeps 3000 and the next one starts 2000 past the end, so it gets
    // none.
    offset += s.length;
    s.length = static_cast<uint32_t>(present);
    // Tested against the cut length, so an empty sample loses its loop here. In a sample of 3000
    // bytes, a loop of 2000 from 2000 is shortened to 1000.
    if (s.loopStart >= s.length) {
      s.loopStart = 0;
      s.loopLength = 0;
      s.looped = 0;
    } else if (s.loopStart + s.loopLength > s.length) {
      s.loopLength = s.length - s.loopStart;
    }
  }
  return ZV_OK;
}

// Adds a node, an instrument and a region together for each filled slot, then builds the set in
// one call. A module without sample data returns ZV_OK and gets no set.
ZvResult QelMomMidifileMetaMod::BuildInstruments() {
  sampleSet_.reset(new (std::nothrow) QelMomDlsCustomSampleFile());
  if (!sampleSet_) return ZV_ERR_NOMEM;
  for (int32_t i = 0; i < QELMOM_MOD_SAMPLES; ++i) {
    const QelMomModSample& s = samples_[i];
    // An empty slot gets no node, no instrument and no region: a region on
    // an empty sample would fail the whole set.
    if (!s.data || s.length == 0) continue;
    auto node = std::unique_ptr<QelMomDlsSampleNode>(new (std::nothrow)
                                                         QelMomDlsSampleNode(uint32_t(i)));
    if (!node) return ZV_ERR_NOMEM;
    char name[16] = "sample_";
    // Slot 12 is named sample_bc. The region below copies the same ten bytes, terminator included,
    // so that it refers to this node.
    name[7] = static_cast<char>('a' + i / 10);
    name[8] = static_cast<char>('a' + i % 10);
    name[9] = 0;
    node->SetName(name);
    node->SetData(s.data, s.length, 0);
    node->params[QELMOM_PARAM_KIND] = QELMOM_MEMBER_OTHER;
    node->params[QELMOM_PARAM_FORMAT] = QELMOM_SAMPLE_RAW_PCM;
    node->params[QELMOM_PARAM_BITS] = 8;
    node->params[QELMOM_PARAM_RATE] = QelMomMod_SampleRate(s.fineTune);
    node->params[QELMOM_PARAM_CHANNELS] = 1;
    node->params[QELMOM_PARAM_SIGNED] = 1;
    sampleSet_->nodes.push_back(std::move(node));

    QelMomDlsInstrumentRecord ins;
    QelMomDlsInitInstrumentRecord(&ins);
    ins.bank = 0;
    // The patch follows the slot and not the position in instruments_. Empty slots leave gaps, and
    // Cell can use sample - 1 as the program.
    ins.patch = i;
    ins.isDrum = 0;
    ins.regionCount = 1;
    ins.firstRegion = static_cast<int32_t>(regions_.size());
    instruments_.push_back(ins);

    QelMomDlsRegionRecord r;
    QelMomDlsInitRegionRecord(&r);
    std::memcpy(r.file, name, 10);
    r.pitch = 60;
    r.start = 0;
    r.end = -1;
    r.loop = s.looped;
    r.loopType = 1;
    r.loopStart = static_cast<int32_t>(s.loopStart);
    r.loopLength = static_cast<int32_t>(s.loopLength);
    QelMomDlsArticulation& a = r.articulation;
    a.words[DLS_ART_GAIN] = s.volume << 18;
    a.words[DLS_ART_LFO_FREQUENCY] = 4000;
    a.words[DLS_ART_LFO_DELAY] = 0;
    a.words[DLS_ART_LFO_PITCH] = 0;
    a.words[DLS_ART_LFO_PITCH_CC1] = 200000;
    r.articulationCount = 5;
    regions_.push_back(r);
  }
  if (instruments_.empty()) return ZV_OK;

  module_ = ZvRef<QelMomDls>::Adopt(QelMomDls::Create(nullptr, 0, nullptr));
  if (!module_) return ZV_ERR_NOMEM;
  QelMomDlsCustom builder;
  QelMomDlsPatchDescription patch;
  // Plain pointers into the vectors, taken only after the last push_back, which could have moved
  // the storage.
  patch.instruments = instruments_.data();
  patch.instrumentCount = static_cast<int32_t>(instruments_.size());
  patch.regions = regions_.data();
  patch.regionCount = static_cast<int32_t>(regions_.size());
  ZvResult r = builder.Build(module_.get(), *sampleSet_, patch);
  if (r < 0) {
    // The song plays on the renderer's own instruments.
    module_.reset();
    return r == ZV_ERR_NOMEM ? r : ZV_OK;
  }
  if (renderer_) {
    QelMomCustomInstrumentRequest request;
    request.set = module_.get();
    request.kind = QELMOM_CUSTOM_ANY;
    renderer_->SetCustomInstrument(&request);
  }
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// Pattern translation

struct QelMomMidifileMetaMod::Channel {
  // The note last started, or -1 before the first. The next note, or the end of the song, has to
  // switch it off.
  int32_t note = -1;
  int32_t sample = -1;
  // Runs from 0 to 63 and is sent doubled, as 0 to 126, on controller 11.
  int32_t volume = 63;
  int32_t volumeSlide = 0;
  int32_t bend = 0;
  int32_t pitchSlide = 0;
  int32_t vibrato = 0;
};

// A small module with slides in every cell of every row would queue
// millions of events (tens of megabytes); a real song needs far fewer, so a
// module is cut after this many.
constexpr int64_t kMaxModEvents = int64_t{1} << 20;

// Makes a single pass over the song. Time, row length and channel state carry over from row to
// row, and a queue failure or the event limit stops the loops through ok().
class QelMomMidifileMetaMod::Translation {
 public:
  explicit Translation(const QelMomMidifileMetaMod& mod) : m_(mod) {}

  ZvResult Run() {
    for (int32_t c = 0; c < m_.channels_ && ok(); ++c) SetUp(c);
    // A pattern break leaves its target row here; the next position uses it once and sets it back
    // to 0.
    int32_t startRow = 0;
    for (int32_t pos = 0; pos < m_.songLength_ && ok(); ++pos) {
      const int32_t pattern = m_.order_[pos];
      int32_t row = startRow;
      startRow = 0;
      for (; row < QELMOM_MOD_ROWS && ok(); ++row) {
        if (Row(pattern, row, &startRow)) break;
      }
    }
    // Whatever still sounds ends two rows after the song (also when the song
    // was cut at the event limit).
    full_ = false;
    // With full_ cleared and ending_ set, the closing note-offs pass Send even after the limit was
    // hit. A queue failure still stops them.
    ending_ = true;
    const int64_t end = time_ + 2 * int64_t{rowMs_};
    for (int32_t c = 0; c < m_.channels_ && ok(); ++c)
      if (channels_[c].note >= 0) Send(end, c, 0x90, channels_[c].note, 0);
    return failure_;
  }

 private:
  bool ok() const { return failure_ == ZV_OK && !full_; }

  // A channel message; channel c plays on MIDI channel c % 16 with c / 16 in
  // the fourth byte.
  void Send(int64_t time, int32_t c, uint32_t status, int32_t data1, int32_t data2) {
    if (!ok()) return;
    if (!ending_ && ++events_ > kMaxModEvents) {
      full_ = true;  // the rest of the song is cut
      return;
    }
    const uint32_t word = (status | uint32_t(c % 16)) | uint32_t(data1 & 0x7F) << 8 |
                          uint32_t(data2 & 0x7F) << 16 | uint32_t(c / 16) << 24;
    const int32_t t = time > INT32_MAX ? INT32_MAX : static_cast<int32_t>(time);
    failure_ = m_.renderer_->QueuePackedEvent(word, t);
  }
  void Controller(int64_t time, int32_t c, int32_t number, int32_t value) {
    Send(time, c, 0xB0, number, value);
  }
  void Bend(int64_t time, int32_t c, int32_t bend) {
    // Shifted to 0..16383 and split into two 7-bit halves, low half first: bend 0 becomes 8192,
    // sent as 0 and 64.
    const int32_t v = bend + 8192;
    Send(time, c, 0xE0, v & 0x7F, v >> 7);
  }

  // Controllers 101 and 100 at 0 select the pitch bend range, which 6 and 38 then set to 96
  // semitones, so these four must stay in order. One bend unit is then 96 / 8192 of a semitone, a
  // little over a cent.
  void SetUp(int32_t c) {
    const int32_t n = m_.channels_;
    Controller(0, c, 32, 0);
    Send(0, c, 0xC0, c, 0);
    Controller(0, c, 10, std::min(127, c * 127 / n + n / 64));
    Controller(0, c, 101, 0);
    Controller(0, c, 100, 0);
    Controller(0, c, 6, 96);
    Controller(0, c, 38, 0);
  }

  // Plays one row; true when a pattern break ends the pattern after it.
  bool Row(int32_t pattern, int32_t row, int32_t* nextStart) {
    const int32_t n = m_.channels_;
    const uint8_t* cells = m_.data_ + QELMOM_MOD_HEADER_SIZE +
                           (int64_t{pattern} * QELMOM_MOD_ROWS + row) * n * 4;
    // Speed changes are found before any cell plays, because the length holds for the whole row;
    // the last channel that has one wins. Parameter 3 makes this and later rows 60 ms long, while
    // 32 and above are ignored.
    for (int32_t c = 0; c < n; ++c) {
      const uint8_t* cell = cells + 4 * c;
      if ((cell[2] & 0x0F) == 0x0F && cell[3] < 32) rowMs_ = cell[3] * kTickMs;
    }
    bool brk = false;
    for (int32_t c = 0; c < n && ok(); ++c) Cell(c, cells + 4 * c, &brk, nextStart);
    Ticks();
    time_ += rowMs_;
    return brk;
  }

  // The effect is applied first, then the note. At equal times the queue keeps this order: old
  // note off, program, resets, new note on.
  void Cell(int32_t c, const uint8_t* cell, bool* brk, int32_t* nextStart) {
    Channel& ch = channels_[c];
    // The number is split over two bytes: 0x10 in the first and a high digit of 2 in the third
    // give 0x12, sample 18.
    int32_t sample = (cell[0] & 0xF0) | (cell[2] >> 4);
    // Sample numbers beyond the module's name no sample.
    if (sample > QELMOM_MOD_SAMPLES) sample = 0;
    const int32_t period = cell[1] | (cell[0] & 0x0F) << 8;
    const int32_t effect = cell[2] & 0x0F;
    const int32_t param = cell[3];
    const int32_t hi = param >> 4;
    const int32_t lo = param & 0x0F;
    switch (effect) {
      case 0x1:
        if (param) ch.pitchSlide = param;
        break;
      case 0x2:
        if (param) ch.pitchSlide = -param;
        break;
      case 0x4:
        ch.vibrato = lo * 8;
        Controller(time_, c, 1, ch.vibrato);
        break;
      case 0x8: Controller(time_, c, 10, std::min(127, param / 2)); break;
      // A high digit slides up and wins over the low one, which slides down: 0x20 adds 2 per tick
      // and 0x03 takes 3 away.
      case 0xA: ch.volumeSlide = hi ? hi : -lo; break;
      case 0xC:
        ch.volume = std::min(param, 63);
        Controller(time_, c, 11, ch.volume * 2);
        break;
      // The two digits are read as decimal, so 0x12 means row 12 of the next position. The rest of
      // this row still plays.
      case 0xD:
        *brk = true;
        *nextStart = hi * 10 + lo;
        break;
      case 0xE:
        if (hi == 0xA || hi == 0xB) {
          ch.volume = Clamp(ch.volume + (hi == 0xA ? lo : -lo), 0, 63);
          Controller(time_, c, 11, ch.volume * 2);
        }
        break;
      default: break;
    }
    if (period == 0) return;
    const int32_t note = QelMomMod_PeriodToNote(period);
    if (ch.note >= 0) Send(time_, c, 0x90, ch.note, 0);
    if (sample && sample != ch.sample) {
      Send(time_, c, 0xC0, sample - 1, 0);
      ch.sample = sample;
    }
    // A note that names a sample returns to full volume, unless effect C in the same cell has just
    // set one.
    if (sample && effect != 0xC) {
      if (ch.volume != 63) Controller(time_, c, 11, 126);
      ch.volume = 63;
    }
    // A note without a pitch slide starts from the centre. This has to precede the note-on, or the
    // note would begin detuned by the last slide.
    if (effect != 0x1 && effect != 0x2 && ch.bend != 0) {
      ch.bend = 0;
      Bend(time_, c, 0);
    }
    if (effect != 0x4 && ch.vibrato != 0) {
      ch.vibrato = 0;
      Controller(time_, c, 1, 0);
    }
    Send(time_, c, 0x90, note, 127);
    ch.note = note;
  }

  // The slides move every 20 ms after the row's start while the row lasts,
  // and end with it.
  void Ticks() {
    // The row's start is not a tick: a 120 ms row slides at 20, 40, 60, 80 and 100 ms, a 20 ms row
    // not at all.
    for (int32_t k = 1; k * kTickMs < rowMs_ && ok(); ++k) {
      const int64_t t = time_ + int64_t{k} * kTickMs;
      for (int32_t c = 0; c < m_.channels_ && ok(); ++c) {
        Channel& ch = channels_[c];
        if (ch.volumeSlide) {
          ch.volume = Clamp(ch.volume + ch.volumeSlide, 0, 63);
          Controller(t, c, 11, ch.volume * 2);
        }
        if (ch.pitchSlide) {
          ch.bend = Clamp(ch.bend + ch.pitchSlide, -8192, 8191);
          Bend(t, c, ch.bend);
        }
      }
    }
    // A slide has to be repeated in each row to go on; the volume and bend it reached stay.
    for (Channel& ch : channels_) ch.volumeSlide = ch.pitchSlide = 0;
  }

  const QelMomMidifileMetaMod& m_;
  Channel channels_[16];
  int64_t time_ = 0;
  int32_t rowMs_ = kStartRowMs;
  ZvResult failure_ = ZV_OK;
  int64_t events_ = 0;
  bool full_ = false;
  bool ending_ = false;  // the closing note-offs pass the limit
};

ZvResult QelMomMidifileMetaMod::TranslateEvents(QelMomMidifileState*, intptr_t) {
  if (!renderer_ || !data_ || channels_ <= 0) return ZV_ERR_ARG;
  Translation t(*this);
  return t.Run();
}
