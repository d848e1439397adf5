/*
 * Plays audio and MIDI files as blocks of 32-bit samples and copies streams to files.
 * QelAppLibGenericstream picks an inner stream by file extension, either the audio stream, which
 * decodes and converts to the block format, or the MIDI stream, which renders through a song
 * player, and adds fades, level and looping. QelAppLibGenericStreamAom ties one such stream to an
 * output client: the server pulls blocks through Fill, while the control methods change the stream
 * under the server's mutex. A stream has to be opened and then started before it gives sound, and
 * its end is noticed in the block that reaches it.
 */
#include "mixer/cell_streams.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "audio/zv_dsp.h"
#include "audio/zv_fixed.h"
#include "foundation/zv_file.h"
#include "mixer/qel_context.h"
#include "mixer/tonmesh_atomic_stream.h"
#include "sound/midifile_player.h"
#include "sound/qel_mom.h"
#include "sound/qel_mom_rsoft.h"
#include "sound/sniffer.h"

namespace {

// The inner stream a file name chooses: audio for these extensions (any
// case), MIDI for everything else.
bool IsAudioFileName(const char* name) {
  // The last dot decides, so "a.mid.wav" is audio; a name without a dot is taken as MIDI.
  const char* dot = std::strrchr(name, '.');
  if (!dot) return false;
  const char* slash = std::strrchr(name, '/');
  // A dot before the last slash belongs to a folder: "set.wav/song" has no extension and is taken
  // as MIDI.
  if (slash && slash > dot) return false;
  return strcasecmp(dot, ".ogg") == 0 || strcasecmp(dot, ".wav") == 0 ||
         strcasecmp(dot, ".au") == 0;
}

ZvFileSystem* FileSystemOf(QelContext* context) {
  return context && context->zvContext ? &context->zvContext->fileSystem : nullptr;
}

// Turns a fraction into an 8.24 gain: 0.5 gives 8388608 and 1.0 gives 16777216.
int32_t ToGain(double fraction) {
  return ZvTruncToInt32(fraction * 16777216.0);
}

}  // namespace

// ---------------------------------------------------------------------------
// QelAppLibAudiostream

// The stream the converter is given as its output: it only carries the
// address of its audio stream to the write callback.
class QelAppLibAudiostream::SinkStream : public ZvStream {
 public:
  // The converter's output arrives through the write callback Sink, so reading or writing this
  // stream directly just fails.
  explicit SinkStream(QelAppLibAudiostream* owner) : owner_(owner) {}
  QelAppLibAudiostream* Owner() const { return owner_; }
  int64_t Read(void*, size_t) override { return -1; }
  int64_t Write(const void*, size_t) override { return -1; }
  int64_t Tell() override { return 0; }
  int Seek(int64_t, int) override { return 0; }
  int GetError() override { return 0; }
  int64_t GetLength() override { return 0; }

 private:
  QelAppLibAudiostream* owner_;
};

QelAppLibAudiostream* QelAppLibAudiostream::Create(const QelAppLibAudiostreamOpen* record) {
  auto* s = new (std::nothrow) QelAppLibAudiostream;
  return ZvCreate(s, [&](QelAppLibAudiostream* o) { return o->Open(record); });
}

QelAppLibAudiostream::QelAppLibAudiostream() = default;

QelAppLibAudiostream::~QelAppLibAudiostream() {
  // The converter writes through the sink; it goes first.
  converter_.reset();
  decoder_.reset();
}

// Returns 1 only when the whole path from decoder to converter to buffers stands. The block format
// must be interleaved 32-bit mono or stereo: 256 stereo frames need bytesPerBlock 256 * 2 * 4 =
// 2048.
int QelAppLibAudiostream::Open(const QelAppLibAudiostreamOpen* record) {
  if (!QelFxP::Init(nullptr)) return 0;
  if (!record || record->size != static_cast<int32_t>(sizeof(QelAppLibAudiostreamOpen)) ||
      !record->source)
    return 0;
  const ZvAudioFormat& f = record->format;
  if (f.sampleRate < 1 || f.channels < 1 || f.channels > 2 || f.framesPerBlock < 1 ||
      f.bytesPerBlock != f.framesPerBlock * f.channels * 4)
    return 0;
  format_ = f;
  sink_.reset(new (std::nothrow) SinkStream(this));
  if (!sink_) return 0;
  sink_->Init();

  QelDecodeResult r;
  if (QelDecode::Create(&r, record->source, kDecodeFrames, &source_) != ZV_OK) return 0;
  decoder_ = ZvRef<QelDecode>::Adopt(r.decoder);
  // 16-bit stereo gives 16 / 8 * 2 = 4 bytes a frame. A result below 1 is refused below, since
  // Process multiplies by it to size its writes.
  sourceFrameBytes_ = source_.bits / 8 * source_.channels;
  decodeBlock_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(r.blockBytes)]);
  if (!decodeBlock_ || sourceFrameBytes_ < 1) return 0;

  // The encoder serves as a sample converter here: raw output, from the file's own bits, rate and
  // channels to 32-bit samples in the block format's rate and channels.
  QelEncodeSettings s{};
  s.size = sizeof s;
  s.stream = sink_.get();
  s.type = "raw";
  s.input = QelEncodeFormat{source_.bits, source_.sampleRate, source_.channels, 0};
  s.output = QelEncodeFormat{32, f.sampleRate, f.channels, 0};
  s.writeCallback = Sink;
  int32_t frames = kDecodeFrames;
  ZvPtrResult<QelEncode> made = QelEncode_Create(&frames, &s);
  if (!made) return 0;
  converter_ = ZvRef<QelEncode>::Adopt(made.ptr);

  // One decode block converted, with room for what the rate converter holds
  // back, so Process never has to grow the buffer.
  const int64_t outFrames =
      (int64_t{kDecodeFrames} * f.sampleRate + source_.sampleRate - 1) / source_.sampleRate + 256;
  // The frame count is rounded up: from 22050 to 44100 Hz a decode block yields twice its frames,
  // plus the 256 spare ones. One output block is added on top, and 1000 bytes is the least.
  overflowCapacity_ = static_cast<size_t>(
      std::max<int64_t>(1000, outFrames * f.channels * 4 + f.bytesPerBlock));
  overflow_.reset(new (std::nothrow) uint8_t[overflowCapacity_]);
  if (!overflow_) return 0;
  totalFrames_ = decoder_->TotalFrames();
  state_ = QEL_APPLIB_STREAM_STOPPED;
  return 1;
}

// Follows the fwrite convention: the full item count when all bytes were taken, 0 when they were
// not.
size_t QelAppLibAudiostream::Sink(const void* data, size_t size, size_t count, ZvStream* stream) {
  auto* sink = static_cast<SinkStream*>(stream);
  if (!sink || !sink->Owner()) return 0;
  return sink->Owner()->Take(static_cast<const uint8_t*>(data), size * count) ? count : 0;
}

// Fills the block that Process is building first and keeps the surplus for the next one. With 1000
// bytes of room, 1500 incoming bytes put 1000 in the block and 500 in the overflow. Outside
// Process the room is 0, so everything goes to the overflow.
bool QelAppLibAudiostream::Take(const uint8_t* bytes, size_t n) {
  const size_t direct = std::min(n, cursorLeft_);
  if (direct > 0) {
    std::memcpy(cursor_, bytes, direct);
    cursor_ += direct;
    cursorLeft_ -= direct;
  }
  const size_t rest = n - direct;
  if (rest == 0) return true;
  if (held_ + rest > overflowCapacity_) {
    // Only a converter that gives more than it was sized for gets here.
    const size_t grown = std::max(overflowCapacity_ * 2, held_ + rest);
    // The holder gives the buffer up for the call, because the grown one may lie at another
    // address and the holder must not free the old one again.
    uint8_t* p = ZvRealloc(overflow_.release(), overflowCapacity_, grown);
    if (!p) return false;
    overflow_.reset(p);
    overflowCapacity_ = grown;
  }
  std::memcpy(overflow_.get() + held_, bytes + direct, rest);
  held_ += rest;
  return true;
}

// Takes leftover bytes first, then decodes until the block is full. The converter's Write calls
// back into Take, which moves cursor_ and lowers cursorLeft_; that is how the loop below advances.
ZvResult QelAppLibAudiostream::Process(int32_t* block, void*) {
  if (!block || !decoder_) return ZV_ERR_ARG;
  auto* dst = reinterpret_cast<uint8_t*>(block);
  const size_t want = static_cast<size_t>(format_.bytesPerBlock);
  const size_t fromOverflow = std::min(held_ - readOffset_, want);
  if (fromOverflow > 0) {
    std::memcpy(dst, overflow_.get() + readOffset_, fromOverflow);
    readOffset_ += fromOverflow;
  }
  // Decoding needs an overflow that has been read out, and this holds: if bytes are left in it,
  // the block is already full and the loop does not run. Take can then append from the start.
  if (readOffset_ >= held_) EmptyOverflow();
  cursor_ = dst + fromOverflow;
  cursorLeft_ = want - fromOverflow;
  // One decode may yield little or nothing while the rate converter holds samples back, so the
  // loop goes on until the block is full or the source ends.
  while (cursorLeft_ > 0 && state_ == QEL_APPLIB_STREAM_PLAYING) {
    if (framesToDecode_ <= 0) {
      state_ = QEL_APPLIB_STREAM_STOPPED;
      break;
    }
    int32_t n = decoder_->Read(decodeBlock_.get());
    if (n <= 0) {
      state_ = QEL_APPLIB_STREAM_STOPPED;
      framesToDecode_ = 0;
      break;
    }
    // Cuts the last read to the frames still due: with 100 left and 1024 decoded, only 100 are
    // converted.
    if (n > framesToDecode_) n = static_cast<int32_t>(framesToDecode_);
    framesToDecode_ -= n;
    if (source_.bits == 32) {
      // Decoded 32-bit samples are full scale; the converter takes 8.24.
      auto* s = reinterpret_cast<int32_t*>(decodeBlock_.get());
      // Full scale is 2^31 and 1.0 in 8.24 is 2^24, hence seven bits: -2147483648 becomes
      // -16777216.
      for (int64_t i = 0; i < int64_t{n} * source_.channels; ++i) s[i] >>= 7;
    }
    if (converter_->Write(decodeBlock_.get(), int64_t{n} * sourceFrameBytes_) < 0) {
      state_ = QEL_APPLIB_STREAM_STOPPED;
      break;
    }
  }
  // A source that ran out mid-block is padded with silence, and the stream counts as stopped from
  // this block on.
  if (cursorLeft_ > 0) {
    std::memset(cursor_, 0, cursorLeft_);
    state_ = QEL_APPLIB_STREAM_STOPPED;
  } else if (framesToDecode_ <= 0 && held_ == 0) {
    // The end fell exactly on the block's edge. Stopping now spares an extra silent block; with
    // bytes still in the overflow the stream keeps playing until they are out.
    state_ = QEL_APPLIB_STREAM_STOPPED;
  }
  // The block belongs to the caller, so no pointer into it may outlast the call.
  cursor_ = nullptr;
  cursorLeft_ = 0;
  return ZV_OK;
}

// Plays from where the decoder stands, not from the beginning: at frame 300 of 1000, 700 are due.
// When the total is not above 0 the count is practically endless and the decoder's end stops the
// stream.
ZvResult QelAppLibAudiostream::Start() {
  if (!decoder_) return ZV_ERR_ARG;
  const int64_t at = std::max<int64_t>(decoder_->Tell(), 0);
  framesToDecode_ = totalFrames_ > 0 ? totalFrames_ - at : INT64_MAX;
  state_ = QEL_APPLIB_STREAM_PLAYING;
  EmptyOverflow();
  return ZV_OK;
}

// The decoder keeps its place, so a later Start goes on from there, without the converted audio
// dropped here.
ZvResult QelAppLibAudiostream::Stop() {
  state_ = QEL_APPLIB_STREAM_STOPPED;
  framesToDecode_ = 0;
  EmptyOverflow();
  return ZV_OK;
}

// Leaves the playing state as it is. 1500 ms at 44100 Hz asks for frame 66150; the frames still
// due are counted from the one the decoder reports reaching. A failed seek leaves count and
// overflow alone.
ZvResult QelAppLibAudiostream::SeekMs(int64_t ms) {
  if (!decoder_) return ZV_ERR_ARG;
  const int64_t frame = std::max<int64_t>(ms, 0) * source_.sampleRate / 1000;
  const int64_t reached = decoder_->Seek(frame);
  if (reached < 0) return ZV_ERR_ARG;
  framesToDecode_ = totalFrames_ > 0 ? std::max<int64_t>(totalFrames_ - reached, 0) : INT64_MAX;
  // What was converted before the seek is no longer wanted.
  EmptyOverflow();
  return ZV_OK;
}

// This is the decoder's place, which runs ahead of what was handed out by whatever still waits in
// the overflow.
int64_t QelAppLibAudiostream::GetPositionMs() {
  if (!decoder_ || source_.sampleRate < 1) return 0;
  return std::max<int64_t>(decoder_->Tell(), 0) * 1000 / source_.sampleRate;
}

int64_t QelAppLibAudiostream::GetLengthMs() {
  if (source_.sampleRate < 1) return 0;
  return totalFrames_ * 1000 / source_.sampleRate;
}

// ---------------------------------------------------------------------------
// QelAppLibGenericstream

QelAppLibGenericstream* QelAppLibGenericstream::Create(const QelAppLibGenericstreamOpen* record) {
  auto* s = new (std::nothrow) QelAppLibGenericstream;
  return ZvCreate(s, [&](QelAppLibGenericstream* o) { return o->Open(record); });
}

QelAppLibGenericstream::QelAppLibGenericstream() = default;

QelAppLibGenericstream::~QelAppLibGenericstream() {
  // Inner streams read from the data and stream held here.
  midi_.reset();
  audio_.reset();
}

int QelAppLibGenericstream::Open(const QelAppLibGenericstreamOpen* record) {
  if (!QelFxP::Init(nullptr)) return 0;
  if (!record || record->size != static_cast<int32_t>(sizeof(QelAppLibGenericstreamOpen)))
    return 0;
  return OpenFile(record);
}

// The file name is needed even when data or a stream is given, because its extension chooses the
// inner stream.
int QelAppLibGenericstream::OpenFile(const QelAppLibGenericstreamOpen* r) {
  midi_.reset();
  audio_.reset();
  ownStream_.reset();
  ownData_.reset();
  midiPlaying_ = audioPlaying_ = 0;
  midiLevel_ = r->midiLevel;
  audioLevel_ = r->audioLevel;
  mixInPlace_ = r->mixInPlace;
  softClip_ = r->softClip;
  const ZvAudioFormat& f = r->format;
  if (f.sampleRate < 1 || f.channels < 1 || f.channels > 2 || f.framesPerBlock < 1 ||
      f.samplesPerBlock != f.framesPerBlock * f.channels ||
      f.bytesPerBlock != f.samplesPerBlock * 4)
    return 0;
  format_ = f;
  // Kept as a fraction so that fades do not drift: 441 frames at 44100 Hz are 10 ms, but 512
  // frames are about 11.61 ms.
  blockMs_ = static_cast<double>(f.framesPerBlock) * 1000.0 / f.sampleRate;
  if (!r->fileName || !*r->fileName) return 0;
  const bool audio = IsAudioFileName(r->fileName);
  ZvFileSystem* fs = FileSystemOf(r->context);

  if (audio) {
    // Bytes in memory come before the caller's stream, and the file is opened by name only when
    // neither is given.
    ZvStream* source = r->input;
    if (r->data && r->dataSize > 0) {
      ownStream_ = ZvRef<ZvStream>::Adopt(
          ZvStream_ReadOnly_MemoryBlock::Create(r->data, r->dataSize, 0));
      if (!ownStream_) return 0;
      source = ownStream_.get();
    } else if (!source) {
      // The whole file is read now, so the audio thread never waits on the disk.
      ownStream_ = ZvRef<ZvStream>::Adopt(ZvOpenVfsStream(r->fileName, fs));
      if (!ownStream_) return 0;
      source = ownStream_.get();
    }
    QelAppLibAudiostreamOpen o;
    o.source = source;
    o.context = r->context;
    o.format = f;
    audio_ = ZvRef<QelAppLibAudiostream>::Adopt(QelAppLibAudiostream::Create(&o));
    if (!audio_) return 0;
    lengthMs_ = audio_->GetLengthMs();
  } else {
    const uint8_t* data = r->data;
    uint32_t size = r->dataSize;
    if (!data || size == 0) {
      ZvPtrResult<uint8_t> loaded = ZvLoadFileToBuffer(r->fileName, &size, fs, r->input);
      if (!loaded || size == 0) {
        delete[] loaded.ptr;
        return 0;
      }
      // The MIDI stream reads from these bytes, so they are held for as long as it lives. Data
      // passed in by the caller is not copied here and has to stay valid just as long.
      ownData_.reset(loaded.ptr);
      data = loaded.ptr;
    }
    QelAppLibMidistreamOpen o;
    // Clipping is left to Process of this class, which does it after the fades.
    o.softClip = 0;
    o.format = f;
    o.data = data;
    o.dataSize = size;
    o.name = r->fileName;
    o.context = r->context;
    o.dls = r->dls;
    o.polyphony = r->polyphony;
    midi_ = ZvRef<QelAppLibMidistream>::Adopt(QelAppLibMidistream::Create(&o));
    if (!midi_) return 0;
    lengthMs_ = midi_->GetLength();
  }
  if (!mixInPlace_) {
    // Adding into the caller's block needs a separate block to render to; an in-place stream
    // writes over the caller's block instead.
    mix_.reset(new (std::nothrow) int32_t[static_cast<size_t>(f.samplesPerBlock)]());
    if (!mix_) return 0;
  }
  return 1;
}

// Each block gets one gain. A fade-in of 100 ms in 10 ms blocks uses the time before the block and
// gives 0, 0.1 up to 0.9; a fade-out counts the block first and gives 0.9 down to 0, then silence.
// Time is counted in blocks, so Seek does not rewind a fade, while Restart does.
void QelAppLibGenericstream::FadeStep(int32_t* block, int32_t samples, int64_t positionMs) {
  if (fadeInLength_ > 0 && fadeInRemaining_ > 0) {
    ZvDsp_Scale(samples, block, ToGain(fadeInElapsed_ / fadeInLength_));
    fadeInElapsed_ += blockMs_;
    fadeInRemaining_ -= blockMs_;
  }
  if (fadeOutLength_ > 0 && static_cast<double>(positionMs) >= fadeOutStart_) {
    if (fadeOutRemaining_ < 1) {
      std::memset(block, 0, static_cast<size_t>(samples) * 4);
    } else {
      fadeOutElapsed_ += blockMs_;
      fadeOutRemaining_ -= blockMs_;
      const double left = 1.0 - fadeOutElapsed_ / fadeOutLength_;
      ZvDsp_Scale(samples, block, ToGain(left < 0 ? 0 : left));
    }
  }
}

// Renders the one inner stream that plays, then applies fade and level. Returns 1 when audio was
// added into out, and 0 when out was overwritten or left alone.
ZvResult QelAppLibGenericstream::Process(int32_t* out, void* progress) {
  if (!out) return ZV_ERR_ARG;
  const int32_t samples = format_.samplesPerBlock;
  int32_t* target = mixInPlace_ ? out : mix_.get();
  if (!target) return ZV_ERR_ARG;
  bool fell = false;
  ZvResult added = 0;
  if (midi_ && midiPlaying_) {
    // The MIDI stream gives silence when progress is null, so callers that play MIDI must pass
    // one.
    midi_->Process(target, progress);
    FadeStep(target, samples, midi_->GetPosition());
    if (!mixInPlace_) {
      if (softClip_) ZvDsp_SoftClip(target, samples);
      ZvDsp_MixAdd(samples, out, target, midiLevel_);
      added = 1;
    } else {
      ZvDsp_Scale(samples, out, midiLevel_);
      if (softClip_) ZvDsp_SoftClip(out, samples);
    }
    // The end is checked after rendering, so the last block is still heard.
    if (midi_->GetParam(QEL_APPLIB_PARAM_ENDED) == 1) {
      midiPlaying_ = 0;
      fell = true;
    }
  } else if (audio_ && audioPlaying_) {
    audio_->Process(target, nullptr);
    FadeStep(target, samples, audio_->GetPositionMs());
    if (!mixInPlace_) {
      ZvDsp_MixAdd(samples, out, target, audioLevel_);
      added = 1;
    } else {
      ZvDsp_Scale(samples, out, audioLevel_);
    }
    if (audio_->GetState() != QEL_APPLIB_STREAM_PLAYING) {
      audioPlaying_ = 0;
      fell = true;
    }
  } else if (mixInPlace_) {
    // An adding stream that plays nothing leaves the block alone: what others
    // added into it stays.
    std::memset(out, 0, static_cast<size_t>(format_.bytesPerBlock));
  }
  // The loop rewinds after the last block has been delivered, so the next call begins at 0 ms.
  // Restart also arms the fades again, and a fade-in is heard on each pass.
  if (fell && loop_ == 1) Start(0);
  return added;
}

ZvResult QelAppLibGenericstream::Start(int32_t seekMs) { return Restart(0, seekMs); }

// A seekMs of -1 keeps the current place; the fades begin anew either way. arg reaches the MIDI
// player as its loop flag, and audio ignores it.
ZvResult QelAppLibGenericstream::Restart(int32_t arg, int32_t seekMs) {
  fadeInRemaining_ = fadeInLength_;
  fadeInElapsed_ = 0;
  fadeOutRemaining_ = fadeOutLength_;
  fadeOutElapsed_ = 0;
  if (midi_) {
    if (seekMs != -1) midi_->Seek(seekMs);
    midiPlaying_ = 1;
    return midi_->Start(arg);
  }
  if (audio_) {
    if (seekMs != -1) audio_->SeekMs(seekMs);
    audioPlaying_ = 1;
    return audio_->Start();
  }
  return ZV_ERR_ARG;
}

ZvResult QelAppLibGenericstream::Stop(int32_t) {
  midiPlaying_ = audioPlaying_ = 0;
  if (midi_) return midi_->Stop();
  if (audio_) return audio_->Stop();
  return ZV_ERR_ARG;
}

// OpenFile makes either a MIDI or an audio stream, so the sum is 0 or 1.
int32_t QelAppLibGenericstream::GetPlayingCount() { return midiPlaying_ + audioPlaying_; }

int32_t QelAppLibGenericstream::GetState() {
  return GetPlayingCount() > 0 ? QEL_APPLIB_STREAM_PLAYING : QEL_APPLIB_STREAM_STOPPED;
}

ZvResult QelAppLibGenericstream::Seek(int32_t ms) {
  if (midi_) return midi_->Seek(ms);
  if (audio_) return audio_->SeekMs(ms);
  return ZV_ERR_ARG;
}

int64_t QelAppLibGenericstream::GetPosition() {
  if (midi_) return midi_->GetPosition();
  if (audio_) return audio_->GetPositionMs();
  return 0;
}

void QelAppLibGenericstream::SetLevelGain(int32_t gain) {
  if (midi_) {
    midiLevel_ = gain;
  } else {
    audioLevel_ = gain;
  }
}

// Maps 0 to 127 linearly to a gain: 64 gives 64/127, about one half. Values below 1 are silent,
// and 127 or more gives exactly ZV_FIXED_ONE.
void QelAppLibGenericstream::SetLevel(int32_t v) {
  int32_t g = ZV_FIXED_ONE;
  if (v < 1) {
    g = 0;
  } else if (v < 127) {
    g = static_cast<int32_t>(int64_t{v} * ZV_FIXED_ONE / 127);
  }
  SetLevelGain(g);
}

void QelAppLibGenericstream::SetFadeIn(int32_t ms) {
  fadeInLength_ = ms > 0 ? ms : 0;
  fadeInRemaining_ = fadeInLength_;
  fadeInElapsed_ = 0;
}

// The fade ends at endMs: 10000 and 3000 start it at 7000 ms. When the song is shorter than the
// fade, as with 2000 and 3000, it starts at 0 and lasts 2000 ms. A length or end of 0 or less
// leaves an earlier fade in force.
void QelAppLibGenericstream::SetFadeOut(int32_t endMs, int32_t lengthMs) {
  if (lengthMs <= 0) return;
  int64_t start = int64_t{endMs} - lengthMs;
  int64_t length = lengthMs;
  if (start < 0) {
    start = 0;
    length = endMs;
  }
  if (length <= 0) return;
  fadeOutStart_ = static_cast<double>(start);
  fadeOutLength_ = static_cast<double>(length);
  fadeOutRemaining_ = fadeOutLength_;
  fadeOutElapsed_ = 0;
}

// ---------------------------------------------------------------------------
// QelAppLibGenericStreamAom

QelAppLibGenericStreamAom* QelAppLibGenericStreamAom::Create(QelContext* context,
                                                             const char* fileName,
                                                             const QelAppLibStreamSetup* setup,
                                                             ZvStream* input, const uint8_t* data,
                                                             uint32_t size) {
  auto* s = new (std::nothrow) QelAppLibGenericStreamAom;
  return ZvCreate(s, [&](QelAppLibGenericStreamAom* o) {
    return o->ZvBase::Init() && o->Open(context, fileName, setup, input, data, size);
  });
}

QelAppLibGenericStreamAom::~QelAppLibGenericStreamAom() {
  if (session_) {
    // The client buffer goes first because Fill, which it calls, reads stream_.
    if (buffer_) session_->DestroyClientBuffer(buffer_);
    buffer_ = nullptr;
    session_->Release();
    session_ = nullptr;
  }
  stream_.reset();
}

int QelAppLibGenericStreamAom::Open(QelContext* context, const char* fileName,
                                    const QelAppLibStreamSetup* setup, ZvStream* input,
                                    const uint8_t* data, uint32_t size) {
  if (!context) return 0;
  session_ = AomServer::OpenSession(context);
  if (!session_) return 0;
  AomBufferRequest r;
  r.bitsPerSample = 32;
  // The setup's rate counts only when the record has the expected size, the flag is set and the
  // rate is above 0; otherwise the context's default rate is used.
  const bool ownRate = setup && setup->size == static_cast<int32_t>(sizeof(QelAppLibStreamSetup)) &&
                      (setup->flags & QEL_APPLIB_SETUP_OWN_RATE) && setup->format.sampleRate > 0;
  r.sampleRate = ownRate ? setup->format.sampleRate : context->defaultRate;
  r.channels = 2;
  r.fill = Fill;
  r.user = this;
  const bool fullSetup =
      setup && setup->size == static_cast<int32_t>(sizeof(QelAppLibStreamSetup));
  r.atHead = fullSetup && setup->atHead == 1 ? 1 : 0;
  ZvPtrResult<AOMAudioBuffer> b = session_->CreateClientBuffer(&r);
  if (!b) return 0;
  buffer_ = b.ptr;
  // The inner stream's block is made as long as one pull of the client, so each Fill is exactly
  // one Process call.
  if (ZvAudioFormat_Make(r.sampleRate, 2, r.framesPerPull, &format_) != ZV_OK) return 0;
  blockMs_ = static_cast<int32_t>(int64_t{r.framesPerPull} * 1000 / r.sampleRate);

  QelAppLibGenericstreamOpen o;
  o.input = input;
  o.data = data;
  o.dataSize = size;
  o.fileName = fileName;
  o.setup = setup;
  o.progress = &progress_;
  o.format = format_;
  o.context = context;
  // The block Fill receives is written over, not added to, so the inner stream can render straight
  // into it.
  o.mixInPlace = 1;
  o.softClip = 1;
  if (fullSetup) {
    o.dls = setup->dls;
    o.polyphony = setup->polyphony;
  }
  stream_ = ZvRef<QelAppLibGenericstream>::Adopt(QelAppLibGenericstream::Create(&o));
  return stream_ ? 1 : 0;
}

ZvMutex* QelAppLibGenericStreamAom::OutputLock() const {
  return session_ && session_->Server() ? &session_->Server()->Mutex() : nullptr;
}

// Called by the output for each block. It takes no lock itself, so it must stay short and must not
// wait.
int32_t QelAppLibGenericStreamAom::Fill(AomCBuffer*, AomFillInfo* info, void* data, void* user) {
  auto* self = static_cast<QelAppLibGenericStreamAom*>(user);
  const size_t bytes = info ? static_cast<size_t>(info->bytes) : 0;
  // Process writes a full bytesPerBlock, so a block of another size gets silence instead of an
  // overrun.
  if (!self->stream_ || bytes != static_cast<size_t>(self->format_.bytesPerBlock)) {
    std::memset(data, 0, bytes);
    return 0;
  }
  // Counts down whole silent blocks without moving the stream: a count of 3 delays its sound by
  // three blocks.
  if (self->silentBlocks_.load() > 0) {
    self->silentBlocks_.fetch_sub(1);
    std::memset(data, 0, bytes);
    return 0;
  }
  self->stream_->Process(static_cast<int32_t*>(data), &self->progress_);
  // Publishes a copy through an atomic, because progress_ itself is written by rendering.
  self->lastProgress_.store(self->progress_.value);
  if (self->stream_->GetState() == QEL_APPLIB_STREAM_PLAYING) {
    self->framesAfterEnd_.store(0);
  } else {
    // The state is read after Process, so the block in which the stream ends already counts: three
    // such blocks of 512 frames make 1536.
    self->framesAfterEnd_.fetch_add(self->format_.framesPerBlock);
  }
  // The effect also runs after the stream has ended, so that echoes can die away. The observer
  // comes second and sees the processed block.
  if (TonmeshEffectSlot* effect = self->effect_.load(std::memory_order_acquire))
    effect->Process(static_cast<int32_t*>(data));
  if (QelFxP* observer = self->observer_.load(std::memory_order_acquire))
    observer->Process(static_cast<int32_t*>(data), self);
  return 0;
}

void QelAppLibGenericStreamAom::SetObserver(QelFxP* observer) {
  // The unit learns its format before Fill can see it. No reference is taken here, so the caller
  // keeps the unit alive until another one or null has been set.
  if (observer) observer->SetFormat(&format_);
  ZvMutex* lock = OutputLock();
  if (lock) lock->Lock();
  observer_.store(observer, std::memory_order_release);
  if (lock) lock->Unlock();
}

void QelAppLibGenericStreamAom::SetEffect(TonmeshEffectSlot* slot) {
  // The chain gets the format here, on the caller's thread; the render
  // only ever runs it.
  if (slot) slot->SetFormat(&format_);
  ZvMutex* lock = OutputLock();
  if (lock) lock->Lock();
  effect_.store(slot, std::memory_order_release);
  if (lock) lock->Unlock();
}

ZvResult QelAppLibGenericStreamAom::StartClient() {
  AomStartSettings settings;
  settings.volume = volume_.load();
  settings.pan = 64;
  return session_->StartClientBuffer(buffer_, &settings);
}

// The first argument is a start position in ms, handed on to the stream's Start; the second is not
// used. The lock is let go before the session is called.
ZvResult QelAppLibGenericStreamAom::Start(int32_t a, int32_t) {
  if (!stream_) return ZV_ERR_ARG;
  {
    ZvMutexLock lock(*OutputLock());
    startedAtMs_ = 0;
    framesAfterEnd_.store(0);
    stream_->Start(a);
  }
  return StartClient();
}

ZvResult QelAppLibGenericStreamAom::Restart(int32_t a, int32_t b) {
  if (!stream_) return ZV_ERR_ARG;
  // Stop also rewinds to 0, so a b of -1, which elsewhere keeps the place, starts from the
  // beginning here.
  Stop();
  {
    ZvMutexLock lock(*OutputLock());
    framesAfterEnd_.store(0);
    stream_->Restart(a, b);
  }
  return StartClient();
}

ZvResult QelAppLibGenericStreamAom::Stop() {
  if (!stream_) return ZV_ERR_ARG;
  // The client is stopped before the lock is taken and the stream rewound, so no block from the
  // new place slips out.
  session_->StopClientBuffer(buffer_);
  ZvMutexLock lock(*OutputLock());
  return stream_->Seek(0);
}

int32_t QelAppLibGenericStreamAom::GetPlayingCount() {
  if (!stream_) return 0;
  ZvMutexLock lock(*OutputLock());
  return stream_->GetPlayingCount();
}

int32_t QelAppLibGenericStreamAom::GetState() {
  if (!stream_) return 0;
  ZvMutexLock lock(*OutputLock());
  return stream_->GetState();
}

ZvResult QelAppLibGenericStreamAom::Seek(int32_t ms) {
  if (!stream_) return ZV_ERR_ARG;
  ZvMutexLock lock(*OutputLock());
  return stream_->Seek(ms);
}

int64_t QelAppLibGenericStreamAom::GetPosition() {
  if (!stream_) return 0;
  ZvMutexLock lock(*OutputLock());
  return stream_->GetPosition();
}

int64_t QelAppLibGenericStreamAom::GetLengthMs() {
  if (!stream_) return 0;
  ZvMutexLock lock(*OutputLock());
  return stream_->GetLengthMs();
}

// Sets the output client's volume, not the inner stream's gain. The value is stored before the
// changed flag, so a reader that sees the flag finds the new volume.
void QelAppLibGenericStreamAom::SetLevel(int32_t volume) {
  volume_.store(std::clamp(volume, 0, 127));
  // A running client takes it at its next block; a stopped one when it starts.
  if (buffer_ && buffer_->record) {
    buffer_->record->volume.store(volume_.load());
    buffer_->record->volumeChanged.store(1);
  }
}

void QelAppLibGenericStreamAom::SetFadeIn(int32_t ms) {
  if (!stream_) return;
  // A fade spans several fields that have to change together, hence the lock here and in
  // SetFadeOut.
  ZvMutexLock lock(*OutputLock());
  stream_->SetFadeIn(ms);
}

void QelAppLibGenericStreamAom::SetFadeOut(int32_t endMs, int32_t lengthMs) {
  if (!stream_) return;
  ZvMutexLock lock(*OutputLock());
  stream_->SetFadeOut(endMs, lengthMs);
}

void QelAppLibGenericStreamAom::SetLoop(int32_t loop) {
  if (!stream_) return;
  ZvMutexLock lock(*OutputLock());
  stream_->SetLoop(loop);
}

// ---------------------------------------------------------------------------
// Stream copies

ZvResult ZvCopyStream(ZvStream* source, ZvStream* destination, int32_t chunk) {
  if (!source || !destination || chunk < 1) return ZV_ERR_ARG;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(chunk)]);
  if (!buffer) return ZV_ERR_NOMEM;
  // Copies from the source's beginning wherever it stood, so a source that cannot seek is refused.
  // The destination is written from its current place.
  if (source->Seek(0, 0) != 0) return ZV_ERR_ARG;
  for (;;) {
    // Short reads are fine, as only the bytes read are written: 10000 bytes with a chunk of 4096
    // go as 4096, 4096 and 1808.
    const int64_t n = source->Read(buffer.get(), static_cast<size_t>(chunk));
    if (n < 0) return ZV_ERR_ARG;
    if (n == 0) break;
    if (destination->Write(buffer.get(), static_cast<size_t>(n)) != n) return ZV_ERR_ARG;
  }
  // A failed flush fails the copy, since buffered bytes may not have been written.
  return destination->Flush() == 0 ? ZV_OK : ZV_ERR_ARG;
}

ZvResult ZvWriteStreamToFile(ZvStream* source, const char* path, int32_t chunk) {
  if (!source || !path || !*path) return ZV_ERR_ARG;
  TonmeshAtomicStream* out = TonmeshAtomicStream::Create(path);
  if (!out) return ZV_ERR_ARG;
  ZvResult r = ZvCopyStream(source, out, chunk);
  // Close puts the new file in place, so it is called only after a complete copy, and its own
  // failure counts as well.
  if (r == ZV_OK && out->Close() != 0) r = ZV_ERR_ARG;
  out->Release();  // without a Close the old file stays
  return r;
}

// ---------------------------------------------------------------------------
// QelAppLibMidistream

QelAppLibMidistream* QelAppLibMidistream::Create(const QelAppLibMidistreamOpen* record) {
  auto* s = new (std::nothrow) QelAppLibMidistream;
  return ZvCreate(s, [&](QelAppLibMidistream* o) { return o->Open(record); });
}

QelAppLibMidistream::QelAppLibMidistream() = default;

QelAppLibMidistream::~QelAppLibMidistream() {
  if (player_) player_->Release();
  player_ = nullptr;
  // The renderer belongs to the player and is only borrowed, so it gets no Release.
  renderer_ = nullptr;
}

int QelAppLibMidistream::Open(const QelAppLibMidistreamOpen* r) {
  if (!QelFxP::Init(nullptr)) return 0;
  // The player takes the size as a signed 32-bit number, so larger data is refused before the
  // cast.
  if (!r || r->size != static_cast<int32_t>(sizeof(QelAppLibMidistreamOpen)) || !r->data ||
      r->dataSize == 0 || r->dataSize > INT32_MAX)
    return 0;
  const ZvAudioFormat& f = r->format;
  if (f.sampleRate < 1 || f.channels < 1 || f.channels > 2 || f.framesPerBlock < 1 ||
      f.samplesPerBlock != f.framesPerBlock * f.channels ||
      f.bytesPerBlock != f.samplesPerBlock * 4)
    return 0;
  format_ = f;
  softClip_ = r->softClip == 1 ? 1 : 0;
  QelMomConfig config;
  config.mode = 1;
  config.sampleRate = f.sampleRate;
  config.channels = f.channels;
  config.output.sampleRate = f.sampleRate;
  config.output.channels = f.channels;
  config.output.framesPerBlock = f.framesPerBlock;
  // The program's synthesiser settings, unless the caller asks for voices.
  config.voices = r->voices > 0 ? r->voices : r->context ? r->context->synthVoices : 0;
  config.synthFlags = r->context ? r->context->synthFlags : 0;
  config.dls = r->dls;
  config.spMidi = r->polyphony > 0 ? 1 : 0;
  config.context = r->context;
  config.zvContext = r->context ? r->context->zvContext : nullptr;
  QelMomMidifileOptions options;
  options.tempo = r->tempo;
  player_ = QelMomMidifilePlayer::Create(&config, r->data, static_cast<int32_t>(r->dataSize),
                                         &options);
  if (!player_) return 0;
  renderer_ = player_->GetRenderer();
  if (!renderer_) return 0;
  // The voice limit can be sent only once the player has made its renderer; spMidi was switched on
  // for it in the configuration.
  if (r->polyphony > 0) renderer_->Control(QELMOM_CONTROL_POLYPHONY, r->polyphony);
  return 1;
}

// progress must point to a QelAppLibProgress. Without one, or without a renderer, the block is
// silenced and an error returned, so the caller never plays stale samples.
ZvResult QelAppLibMidistream::Process(int32_t* block, void* progress) {
  if (!block) return ZV_ERR_ARG;
  if (!progress || !renderer_) {
    std::memset(block, 0, static_cast<size_t>(format_.bytesPerBlock));
    return ZV_ERR_ARG;
  }
  static_cast<QelAppLibProgress*>(progress)->value = 0;
  renderer_->RenderBlock(block, nullptr);
  if (softClip_) ZvDsp_SoftClip(block, format_.samplesPerBlock);
  return ZV_OK;
}

intptr_t QelAppLibMidistream::GetParam(int32_t id) {
  switch (id) {
    case QEL_APPLIB_PARAM_ENDED:
      // Played to its end: the player paused itself there.
      return started_ && player_ && player_->GetState() != QELMOM_SONG_PLAYING ? 1 : 0;
    case QEL_APPLIB_PARAM_STATE: return player_ ? player_->GetState() : 0;
    case QEL_APPLIB_PARAM_PLAYER: return reinterpret_cast<intptr_t>(player_);
    default: return QelFxP::GetParam(id);
  }
}

ZvResult QelAppLibMidistream::Start(int32_t loop) {
  if (!player_) return ZV_ERR_ARG;
  QelMomMidifilePlayRecord r;
  // Only 1 makes the player repeat the song itself; any other value plays it once.
  r.loop = loop == 1 ? 1 : 0;
  started_ = 1;
  return player_->Play(&r);
}

ZvResult QelAppLibMidistream::Stop() {
  if (!player_) return ZV_ERR_ARG;
  started_ = 0;
  return player_->Stop();
}

// Unlike Stop this leaves started_ set, so the ended parameter turns 1 as soon as the player no
// longer reports playing.
ZvResult QelAppLibMidistream::LetRing() {
  if (!player_) return ZV_ERR_ARG;
  return player_->PauseRinging();
}

ZvResult QelAppLibMidistream::Seek(int32_t ms) {
  if (!player_) return ZV_ERR_ARG;
  const int32_t r = player_->Seek(ms < 0 ? 0 : ms);
  // Negative results are failure codes and are passed on; any other result becomes ZV_OK.
  return r < 0 ? r : ZV_OK;
}

int32_t QelAppLibMidistream::GetPosition() { return player_ ? player_->GetPosition() : 0; }
int32_t QelAppLibMidistream::GetLength() { return player_ ? player_->GetLength() : 0; }
int32_t QelAppLibMidistream::GetState() { return player_ ? player_->GetState() : 0; }
