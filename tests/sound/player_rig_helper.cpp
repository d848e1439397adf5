/*
 * Builds test inputs as bytes in memory (a container, a WAV file, a MIDI file and a MOD module)
 * and plays such data through an offline audio device. Rig ties the playing together: pumping the
 * device makes the adaptor pull blocks, and the observer callback fills each block from the loaded
 * player, or with silence, and appends it to rendered_. The same callback advances blocks_, which
 * Pump watches to know when enough has been played. OfflineContext has to select the offline
 * driver before the device is created.
 */
#include "tests/sound/player_rig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio/qel_encode.h"
#include "foundation/zv_stream.h"
#include "fx/fx_factory.h"
#include "platform/pf_audio.h"
#include "sound/midi_file_writer.h"
#include "sound/converters.h"
#include "sound/qel_mom_p.h"

namespace playertest {

namespace {

void PutLe32(Bytes* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

// The table of names and sizes for the whole container comes first, then the data in the same
// order.
Bytes Container(const std::vector<std::pair<std::string, Bytes>>& members) {
  Bytes b = {'S', 'Y', 'V', '2'};
  PutLe32(&b, static_cast<uint32_t>(members.size()));
  for (const auto& m : members) {
    // Room for the name and at least one zero byte, rounded up to a multiple of 4: "abc" takes 4
    // bytes, "abcd" takes 8.
    const size_t field = (m.first.size() + 1 + 3) / 4 * 4;
    PutLe32(&b, static_cast<uint32_t>(field));
    Bytes name(field, 0);
    std::memcpy(name.data(), m.first.data(), m.first.size());
    b.insert(b.end(), name.begin(), name.end());
    PutLe32(&b, static_cast<uint32_t>(m.second.size()));
  }
  for (const auto& m : members) {
    b.insert(b.end(), m.second.begin(), m.second.end());
    // Adds 1 to 4 zeros, never none: at size 13 three are added, at size 12 four.
    b.insert(b.end(), 4 - b.size() % 4, 0);
  }
  return b;
}

// An amplitude of 1.0 reaches 32767; anything larger would not fit the 16-bit samples.
Bytes SineWav(double hz, int32_t rate, int32_t frames, double amplitude) {
  std::vector<int16_t> pcm(static_cast<size_t>(frames));
  const double pi = 3.14159265358979323846;
  for (int32_t i = 0; i < frames; ++i)
    pcm[size_t(i)] =
        static_cast<int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * pi * hz * i / rate)));
  ZvRef<ZvStream_ReadWrite_Memory> out =
      ZvRef<ZvStream_ReadWrite_Memory>::Adopt(ZvStream_ReadWrite_Memory::Create(0));
  QelEncodeSettings s{};
  s.size = sizeof s;
  s.stream = out.get();
  s.type = "wav";
  s.input = {16, rate, 1, 0};
  s.output = s.input;
  int32_t block = 0;
  ZvPtrResult<QelEncode> made = QelEncode_Create(&block, &s);
  EXPECT_TRUE(made.ok());
  // EXPECT_TRUE does not leave the function, so a failed creation has to return empty bytes here.
  if (!made) return {};
  ZvRef<QelEncode> enc = ZvRef<QelEncode>::Adopt(made.ptr);
  // The length is in bytes, two per mono sample: 1000 frames make 2000.
  EXPECT_GE(enc->Write(pcm.data(), int64_t{frames} * 2), 0);
  EXPECT_EQ(enc->Finish(), ZV_OK);
  Bytes bytes(static_cast<size_t>(out->GetLength()));
  // Encoding has moved the stream position, so reading has to start again from the front.
  out->Seek(0, 0);
  out->Read(bytes.data(), bytes.size());
  return bytes;
}

Bytes WriterSmf(const std::vector<std::pair<int64_t, uint32_t>>& events) {
  MidiFileMemorySink sink;
  MidiFileWriter w;
  // 500 ticks per quarter note at 120 beats per minute: one tick per ms.
  EXPECT_EQ(w.Begin(500, 0, &sink, 4, 4, 120), ZV_OK);
  for (const auto& [tick, word] : events) {
    QelMomREvent e;
    e.time = tick;
    e.length = 3;
    e.data = word;
    w.WriteEvent(&e);
  }
  EXPECT_EQ(w.EndTrack(), ZV_OK);
  return sink.Bytes();
}

// ---------------------------------------------------------------------------
// MOD modules

ModCell& ModFile::Cell(int32_t pattern, int32_t row, int32_t channel) {
  if (cells.size() <= size_t(pattern)) cells.resize(size_t(pattern) + 1);
  std::vector<ModCell>& p = cells[size_t(pattern)];
  // A pattern gets its 64 rows on first use with the channel count of that moment, so channels
  // must be set before the first call and stay unchanged.
  if (p.empty()) p.resize(size_t(64 * channels));
  return p[size_t(row * channels + channel)];
}

Bytes ModFile::Write() const {
  // 20 bytes of title, 31 sample headers of 30, 2 single bytes, 128 order entries and a 4-byte tag
  // make 1084.
  Bytes b(1084, 0);
  std::memcpy(b.data(), title.data(), std::min<size_t>(title.size(), 20));
  for (size_t i = 0; i < samples.size() && i < 31; ++i) {
    const ModSampleData& s = samples[i];
    uint8_t* h = b.data() + 20 + 30 * i;
    std::memcpy(h, s.name.data(), std::min<size_t>(s.name.size(), 22));
    // Lengths and loop points are stored in 2-byte words, high byte first: 1000 bytes become 500,
    // written as 0x01 0xF4.
    const uint32_t words = uint32_t(s.data.size() / 2);
    h[22] = uint8_t(words >> 8);
    h[23] = uint8_t(words);
    // Keeps the low four bits, so a fine tune of -1 is stored as 0x0F.
    h[24] = uint8_t(s.fineTune & 0x0F);
    h[25] = uint8_t(s.volume);
    h[26] = uint8_t((s.loopStart / 2) >> 8);
    h[27] = uint8_t(s.loopStart / 2);
    h[28] = uint8_t((s.loopLength / 2) >> 8);
    h[29] = uint8_t(s.loopLength / 2);
  }
  b[950] = uint8_t(order.size());
  b[951] = 0;
  for (size_t i = 0; i < order.size() && i < 128; ++i) b[952 + i] = order[i];
  std::memcpy(b.data() + 1080, tag.data(), 4);
  for (int32_t p = 0; p < patterns; ++p) {
    for (int32_t i = 0; i < 64 * channels; ++i) {
      ModCell c;
      // A pattern that Cell never touched is written with default cells, so the file still holds
      // as many patterns as the count says.
      if (size_t(p) < cells.size() && !cells[size_t(p)].empty()) c = cells[size_t(p)][size_t(i)];
      // The sample number is split over bytes 0 and 2. Sample 17 (0x11) with period 428 (0x1AC)
      // gives 0x11, 0xAC, then 0x10 combined with the effect.
      b.push_back(uint8_t((c.sample & 0xF0) | ((c.period >> 8) & 0x0F)));
      b.push_back(uint8_t(c.period));
      b.push_back(uint8_t(((c.sample & 0x0F) << 4) | (c.effect & 0x0F)));
      b.push_back(uint8_t(c.param));
    }
  }
  for (const ModSampleData& s : samples)
    for (int8_t v : s.data) b.push_back(static_cast<uint8_t>(v));
  return b;
}

// With a period of 8, four samples of 80 alternate with four of -80; an odd period has the longer
// half low.
std::vector<int8_t> SquareSample(int32_t n, int32_t period) {
  std::vector<int8_t> s(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) s[size_t(i)] = (i % period) < period / 2 ? 80 : -80;
  return s;
}

// ---------------------------------------------------------------------------
// Offline playing

OfflineContext::OfflineContext() { PfAudio_SetDriver("offline"); }

// The device is closed while the offline driver is still selected and before root, whose context
// it was created with, is destroyed.
OfflineContext::~OfflineContext() {
  if (aomServer) aomServer->Destroy(1);
  aomServer = nullptr;
  device_.reset();
  PfAudio_SetDriver(nullptr);
}

ZvDeviceAudioWin32* OfflineContext::Device() {
  if (!device_) device_.reset(ZvDeviceAudioWin32::Create(root.Context(), 44100, 2, 1024));
  return device_.get();
}

Rig::Rig() {
  QelFxRegisterCoreUnits();
  auto made = QelFxP_CreateUnit("corvastrelle/synvale/p/observer/class", nullptr);
  EXPECT_TRUE(made.ok());
  observer_ = ZvRef<QelFxP>::Adopt(made.ptr);
  QelFxObserverRecord rec;
  rec.user = this;
  rec.blockCallback = &Rig::OnBlock;
  observer_->SetObserver(&rec);
  request_.sampleRate = kRate;
  request_.channels = 2;
  QelFxAdaptorAomDescription d;
  d.request = &request_;
  d.unit = observer_.get();
  d.makeEventOwner = QelMomP_CreateEventListOwner;
  adaptor_ = ZvRef<QelFxAdaptorAom>::Adopt(QelFxAdaptorAom::Create(&ctx, &d));
  EXPECT_TRUE(adaptor_);
  // Read only after Create has had the pointer to request_. OnBlock sizes its copy by this value,
  // so Start comes last.
  frames_ = request_.framesPerPull;
  if (adaptor_) adaptor_->Start();
}

Rig::~Rig() {
  Drop();
  adaptor_.reset();
}

void Rig::OwnerEnd(intptr_t, QelMomEndStatus*, intptr_t, QelMomEndCallbackBlock*) {
  ADD_FAILURE() << "the player calls no owner callback";
}

QelMomMidifilePlayer* Rig::Load(const Bytes& data, const QelMomMidifileOptions* options) {
  Drop();
  // The player is given a pointer into this copy. Copies stay until the rig goes, and each has its
  // own allocation, so a growing data_ does not move them.
  data_.push_back(std::make_unique<Bytes>(data));
  const Bytes& kept = *data_.back();
  QelMomConfig config;
  config.mode = 1;
  config.sampleRate = kRate;
  config.channels = 2;
  config.output.framesPerBlock = frames_;
  config.zvContext = ctx.root.Context();
  config.endCallback = &Rig::OwnerEnd;
  config.endValue = 77;
  player_ = ZvRef<QelMomMidifilePlayer>::Adopt(QelMomMidifilePlayer::Create(
      &config, kept.data(), static_cast<int32_t>(kept.size()), options));
  return player_.get();
}

void Rig::Drop() { player_.reset(); }

ZvResult Rig::OnBlock(QelFxPObserver*, int32_t* block, void* user, void*) {
  auto* rig = static_cast<Rig*>(user);
  const size_t n = size_t(rig->frames_) * 2;
  if (rig->player_) {
    rig->player_->GetRenderer()->RenderBlock(block, nullptr);
  } else {
    std::memset(block, 0, n * sizeof(int32_t));
  }
  // Copied after rendering, as interleaved stereo: n is frames times two.
  rig->rendered_.insert(rig->rendered_.end(), block, block + n);
  ++rig->blocks_;
  return ZV_OK;
}

void Rig::Pump(int32_t blocks) {
  // The device refills two blocks at a time: at least the blocks asked for,
  // perhaps one more.
  const int32_t target = blocks_ + blocks;
  std::vector<int16_t> pcm(1024 * 2);
  // The second condition ends the loop if the callback stops coming: for one block, at most 6
  // pumps.
  for (int i = 0; blocks_ < target && i < 2 * blocks + 4; ++i)
    ASSERT_EQ(ctx.Device()->PumpOutput(pcm.data(), 1024), 1024);
}

// Returns the number of Pump calls, which can be less than the blocks rendered. A song that stops
// playing ends the wait early.
int32_t Rig::PumpToPosition(int32_t ms, int32_t limit) {
  int32_t n = 0;
  while (n < limit && player_ && player_->GetState() == QELMOM_SONG_PLAYING &&
         player_->GetPosition() < ms) {
    Pump(1);
    ++n;
  }
  return n;
}

QelMomRSoftDls1* Rig::Soft() const {
  if (!player_) return nullptr;
  // Both casts are unchecked: they rely on the player having been created with this kind of
  // renderer.
  return static_cast<QelMomRSoftDls1*>(static_cast<QelMomP*>(player_->GetRenderer())->Renderer());
}

KSynthEngine* Rig::Engine() const {
  QelMomRSoftDls1* s = Soft();
  return s ? s->Engine() : nullptr;
}

// Peak divided by RMS of the left channel, with from and to in frames. A sine gives about 1.41, a
// square wave 1, and silence or an empty range 0.
double Crest(const std::vector<int32_t>& interleaved, size_t from, size_t to) {
  double peak = 0, sum = 0;
  size_t n = 0;
  for (size_t i = from; i < to && 2 * i < interleaved.size(); ++i) {
    double v = interleaved[2 * i];
    peak = std::max(peak, std::fabs(v));
    sum += v * v;
    ++n;
  }
  return n && sum > 0 ? peak / std::sqrt(sum / double(n)) : 0;
}

void NoteOnCounter::Attach(QelMom* renderer) {
  QelMomSynthControl record;
  record.function = reinterpret_cast<void*>(&NoteOnCounter::OnEvent);
  // The renderer gets the bare address of this counter, so the counter must stay in place while
  // events can still arrive.
  record.user = reinterpret_cast<intptr_t>(this);
  EXPECT_EQ(renderer->Control(QELMOM_CONTROL_EVENT_CALLBACK, reinterpret_cast<intptr_t>(&record)),
            ZV_OK);
}

void NoteOnCounter::OnEvent(intptr_t user, const QelMomREvent* e) {
  auto* self = reinterpret_cast<NoteOnCounter*>(user);
  // Counts short note-ons of any channel, leaving out velocity 0, which means note-off in MIDI.
  // 0x643C90 passes with velocity 100 and counts for note 60.
  if (e->length > 4 || (e->data & 0xF0) != 0x90 || ((e->data >> 16) & 0xFF) == 0) return;
  ++self->perNote[(e->data >> 8) & 0x7F];
  ++self->total;
}

}  // namespace playertest
