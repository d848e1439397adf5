#include "mixer/tonmesh_svr.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "audio/aom_server.h"
#include "audio/zv_dsp.h"
#include "audio/zv_fixed.h"
#include "audio/zv_pcm.h"
#include "fx/adaptor_aom.h"
#include "fx/fx_factory.h"
#include "fx/fx_graph.h"
#include "mixer/qel_context.h"
#include "mixer/tonmesh_core.h"
#include "sound/converters.h"

namespace {

constexpr int32_t kUnity = ZV_FIXED_ONE;

// The record a chain notification carries.
struct TonmeshChainEvent {
  int32_t size = 36;
  int32_t words[8] = {};
};

bool IsMutedMode(int32_t mode) { return mode == 1 || mode == 2; }

// Whether a unit type makes sound of its own (a tone generator or an
// envelope), with or without the class-path prefixes.
bool IsGeneratorType(const char* type) {
  if (!type) return false;
  static const char* const kPrefixes[] = {"", "corvastrelle/synvale/", "ave/qel/fx/"};
  for (const char* p : kPrefixes) {
    const size_t n = std::strlen(p);
    if (strncasecmp(type, p, n) != 0) continue;
    const char* rest = type + n;
    if (strncasecmp(rest, "p/tg", 4) == 0) return true;
    if (strcasecmp(rest, "c/envelope") == 0 || strcasecmp(rest, "p/c/envelope/class") == 0)
      return true;
  }
  return false;
}

bool ChainHasGenerator(QelFxP* chain) {
  if (!chain) return false;
  auto* graph = dynamic_cast<QelFxM*>(chain);
  if (!graph) return chain->GetParam(QEL_FX_PARAM_TONE_GENERATOR) == 1;
  const intptr_t nodes = graph->GetParam(QEL_FXM_NODE_COUNT);
  for (intptr_t i = 1; i < nodes; ++i) {
    const char* type = reinterpret_cast<const char*>(graph->Command(QEL_FXM_NODE_TYPE, i));
    if (IsGeneratorType(type)) return true;
  }
  return false;
}

// The last n frames of a pass fade out linearly: the first keeps 1 - 1/n,
// the last is 0.
void FadeOutTail(int32_t* out, int32_t frames, int32_t channels) {
  const int32_t n = std::min(frames, TONMESH_CUT_FADE_FRAMES);
  if (n <= 0) return;
  const int32_t step = kUnity / n;
  int32_t* p = out + static_cast<size_t>(frames - n) * channels;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t g = i == n - 1 ? 0 : kUnity - (i + 1) * step;
    for (int32_t c = 0; c < channels; ++c) p[i * channels + c] = ZvMul824(p[i * channels + c], g);
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// MmCell

MmCell::MmCell(Track* t, int32_t trackIdx, int32_t cellIdx)
    : track(t), trackIndex(trackIdx), cellIndex(cellIdx) {}

void MmCell::InitPlayback(TonmeshGridCell* r, int32_t quantum) {
  record = r;
  const TonmeshGridCellContent* c = r ? &r->content : nullptr;
  pcm = c ? c->pcm : nullptr;
  channelShift = c ? c->channelShift : 0;
  pcmBytes = c && c->pcm ? c->pcmBytes : 0;
  if (channelShift != 1 && channelShift != 2) pcmBytes = 0;
  pcmFrames = pcmBytes > 0 ? pcmBytes >> channelShift : 0;
  stream = c ? c->stream.get() : nullptr;
  second = c ? c->second.get() : nullptr;
  // A stream renders whole blocks into the track's staging block: one made
  // for another block size or channel count is not played.
  auto fits = [this](QelFxP* s) {
    const ZvAudioFormat& f = s->Format();
    return f.framesPerBlock == track->blockFrames && f.channels == track->channels;
  };
  if (stream && !fits(stream)) stream = nullptr;
  if (second && !fits(second)) second = nullptr;
  played = 0;
  progress = QelAppLibProgress{};
  rewound = 0;
  const int64_t q = std::max(quantum, 1);
  if (HasPcm()) {
    const int64_t bars = (int64_t{pcmFrames} + q - 1) / q;
    length = static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(bars, 1) * q,
                                                    INT32_MAX / q * q));
  } else {
    length = static_cast<int32_t>(q);
  }
}

bool MmCell::IsBlank() const { return !record || record->content.type == 1; }

int32_t MmCell::StartWord() const { return record ? record->content.startSkip : 0; }

void MmCell::RewindSources() {
  if (stream) {
    stream->Stop();
    stream->Seek(StartWord());
    stream->Start(0);
  } else if (second) {
    second->Start(StartWord());
  }
}

void MmCell::StopSources() {
  if (stream) {
    stream->Stop();
  } else if (second) {
    second->Stop(0);
  }
}

// ---------------------------------------------------------------------------
// Track

Track::Track(TonmeshSvr* s, int32_t idx, int32_t count, int32_t frames, int32_t startCell,
             int32_t ch)
    : index(idx), cellCount(count), blockFrames(frames), channels(ch), current(startCell),
      server(s) {
  const size_t samples = static_cast<size_t>(frames) * ch;
  // Two spare words at the end, as every block buffer here has. The staging
  // block and the tails' blocks trade places when a song ends, so all hold
  // two blocks: a closing tail may need one more than it has.
  mix.reset(new (std::nothrow) int32_t[samples + 2]());
  staging.reset(new (std::nothrow) int32_t[2 * samples + 2]());
  cells.resize(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    cells[static_cast<size_t>(i)].reset(new (std::nothrow) MmCell(this, idx, i));
    if (!cells[static_cast<size_t>(i)]) status = ZV_ERR_NOMEM;
  }
  for (Tail& tail : tails_) {
    tail.block.reset(new (std::nothrow) int32_t[2 * samples + 2]());
    if (!tail.block) status = ZV_ERR_NOMEM;
  }
  if (!mix || !staging) status = ZV_ERR_NOMEM;
  if (current < 0 || current >= count) current = NoCell();
}

Track::~Track() {
  // A stream left ringing would start its next play from its end.
  DropTails();
  for (auto& c : cells) {
    if (c && c->record && c->record->content.cell == c.get()) c->record->content.cell = nullptr;
  }
}

void Track::Silence(int32_t from, int32_t frames) {
  if (frames > 0)
    std::memset(mix.get() + static_cast<size_t>(from) * channels, 0,
                static_cast<size_t>(frames) * channels * sizeof(int32_t));
}

int32_t Track::ReadSource(MmCell* cell, int32_t at, int32_t frames, int32_t* out, int32_t gain) {
  const int shift = cell->channelShift;
  int64_t pos = int64_t{at} << shift;
  // The cursor only walks forward; it starts again at the head for a new
  // list, the start of the content, or a position behind it.
  if (pos == 0 || cursorList != cell->pcm || pos < cursorStart) {
    cursorList = cell->pcm;
    cursorChunk = cell->pcm;
    cursorStart = 0;
  }
  while (cursorChunk && cursorStart + cursorChunk->size <= pos) {
    cursorStart += cursorChunk->size;
    cursorChunk = cursorChunk->next;
  }
  int32_t done = 0;
  while (done < frames && cursorChunk) {
    const int64_t offset = pos - cursorStart;
    const int32_t avail = static_cast<int32_t>((cursorChunk->size - offset) >> shift);
    const int32_t m = std::min(avail, frames - done);
    if (m <= 0) break;
    const auto* src = reinterpret_cast<const int16_t*>(cursorChunk->data + offset);
    int32_t* dst = out + static_cast<size_t>(done) * channels;
    if (shift == channels) {
      ZvDsp_S16ToFixed(m * channels, dst, src, gain);
    } else if (shift == 1) {
      ZvDsp_S16MonoToFixedStereo(m * 2, dst, src, gain);
    } else {
      // Stereo content on a mono output: the two sides averaged.
      for (int32_t i = 0; i < m; ++i) {
        const int32_t s = (int32_t{src[2 * i]} + src[2 * i + 1]) * 256;
        dst[i] = gain == kUnity ? s : ZvMul824(s, gain);
      }
    }
    done += m;
    pos += int64_t{m} << shift;
    if (pos >= cursorStart + cursorChunk->size) {
      cursorStart += cursorChunk->size;
      cursorChunk = cursorChunk->next;
    }
  }
  return done;
}

int32_t Track::RenderStreamPass(MmCell* cell, int32_t* out, int32_t pass, int32_t g) {
  QelAppTonmeshCore* core = server->core_;
  const int32_t F = blockFrames;
  cell->played += pass;
  for (int32_t copied = 0; copied < pass;) {
    if (stagingLeft == 0) {
      if (cell->stream) {
        cell->stream->Process(staging.get(), &cell->progress);
      } else {
        std::memset(staging.get(), 0, static_cast<size_t>(F) * channels * sizeof(int32_t));
        cell->second->Process(staging.get(), &cell->progress);
      }
      cell->rewound = 0;
      stagingLeft = F;
    }
    const int32_t m = std::min(stagingLeft, pass - copied);
    std::memcpy(out + static_cast<size_t>(copied) * channels,
                staging.get() + static_cast<size_t>(F - stagingLeft) * channels,
                static_cast<size_t>(m) * channels * sizeof(int32_t));
    stagingLeft -= m;
    copied += m;
  }
  if (g != kUnity) ZvDsp_Scale(pass * channels, out, g);

  bool ended = false;
  if (!cell->endRequested) {
    if (cell->stream) {
      ended = cell->stream->GetParam(QEL_APPLIB_PARAM_ENDED) == 1;
    } else {
      ended = cell->second->GetPlayingCount() <= 0;
    }
    // A stream that plays on keeps the rest of this pass and one more block
    // ahead, so a cut always lands at the end of the next block and the
    // passes stay whole blocks; one that ends at the bar plays up to it.
    if (!ended && cell->endAtBar) {
      if (cell->remaining <= pass) cell->endRequested = 1;
    } else if (!ended) {
      cell->remaining = pass + F;
    }
  }
  if (ended || cell->endRequested) {
    // A song rings out: its notes are released and its stream goes on
    // rendering as a tail over what follows. Anything else is cut with a
    // short fade and rewound at once.
    const int32_t from = static_cast<int32_t>((out - mix.get()) / channels) + pass;
    if (!StartTail(cell, from)) {
      cell->RewindSources();
      cell->rewound = 1;
      FadeOutTail(out, pass, channels);
    }
    if ((core->trackFlags[static_cast<size_t>(index)] & TONMESH_TRACK_ONE_SHOT) &&
        core->oneShotState[static_cast<size_t>(index)] == 1) {
      g = 0;
      core->oneShotState[static_cast<size_t>(index)] = -1;
    }
    stagingLeft = 0;
    const int64_t q = server->quantum_;
    const int64_t r = cell->played % q;
    if (r > 0) {
      cell->remaining = static_cast<int32_t>(q - r + pass);
      cell->finished = 1;  // silent up to the boundary
    } else {
      cell->remaining = pass;
    }
  }
  return g;
}

bool Track::Ringing() const {
  for (const Tail& tail : tails_)
    if (tail.Active()) return true;
  return false;
}

Track::Tail* Track::TailOf(const MmCell* cell) {
  for (Tail& tail : tails_)
    if (cell && tail.cell == cell) return &tail;
  return nullptr;
}

bool Track::StartTail(MmCell* cell, int32_t from) {
  if (!cell->stream) return false;
  Tail* slot = TailOf(cell);
  if (!slot) {
    // A free place, else the tail that began first makes room.
    for (Tail& tail : tails_)
      if (!tail.Active() && (!slot || tail.serial < slot->serial)) slot = &tail;
    if (!slot) {
      for (Tail& tail : tails_)
        if (!slot || tail.serial < slot->serial) slot = &tail;
      EndTail(*slot);
    }
  }
  if (!slot->block) return false;
  // A song still playing (the cell was stopped or another was queued) is
  // let go as its own end would.
  if (cell->stream->GetParam(QEL_APPLIB_PARAM_ENDED) != 1) cell->stream->LetRing();
  // The staged block already holds what follows the pass: the tail goes on
  // from there, so the sound runs on without a seam.
  std::swap(slot->block, staging);
  slot->end = blockFrames;
  slot->at = blockFrames - stagingLeft;
  stagingLeft = 0;
  slot->cell = cell;
  slot->from = from;
  slot->fade = 0;
  slot->faded = 0;
  slot->quiet = 0;
  slot->rung = 0;
  slot->serial = ++tailSerial_;
  cell->ringing = 1;
  return true;
}

void Track::EndTail(Tail& tail) {
  if (MmCell* cell = tail.cell) {
    cell->ringing = 0;
    cell->RewindSources();
  }
  tail.cell = nullptr;
  tail.at = tail.end = 0;
  tail.fade = tail.faded = 0;
}

void Track::DropTails(MmCell* cell) {
  for (Tail& tail : tails_)
    if (!cell || tail.cell == cell) EndTail(tail);
}

void Track::CloseTail(MmCell* cell) {
  Tail* tail = TailOf(cell);
  if (!tail) {
    cell->ringing = 0;
    return;
  }
  // The tail rings unfaded up to where the cell starts again; one that died
  // away meanwhile has been rewound already.
  RenderTails(cellsAt_);
  if (tail->cell != cell) return;
  // The stream's state is already past what the tail holds; one block more
  // is rendered now when too little is left for a fade, since the stream
  // starts over from silence next.
  const size_t K = static_cast<size_t>(channels);
  int32_t left = tail->end - tail->at;
  if (left < TONMESH_TAIL_FADE_FRAMES) {
    int32_t* b = tail->block.get();
    std::memmove(b, b + static_cast<size_t>(tail->at) * K,
                 static_cast<size_t>(left) * K * sizeof(int32_t));
    cell->stream->Process(b + static_cast<size_t>(left) * K, &cell->progress);
    tail->at = 0;
    tail->end = left + blockFrames;
    left = tail->end;
  }
  tail->fade = left;
  tail->faded = 0;
  tail->cell = nullptr;
  cell->ringing = 0;
  cell->RewindSources();
}

void Track::RenderTails(int32_t upTo) {
  const int32_t gain = tailGain_;
  // Below half a step of 16-bit output for half a second: died away. A
  // tail that never does (a drone) is ended after twenty seconds.
  constexpr int32_t kQuietLevel = 256;
  const int64_t rate = std::max(server->format_.sampleRate, 1);
  const int64_t quietFrames = rate / 2;
  const int64_t longest = rate * 20;
  const size_t K = static_cast<size_t>(channels);
  const int32_t F = blockFrames;
  upTo = std::min(upTo, F);
  for (Tail& tail : tails_) {
    if (!tail.Active()) continue;
    int32_t f = std::max(tail.from, tailsAt_);
    while (f < upTo) {
      if (tail.at >= tail.end) {
        MmCell* cell = tail.cell;
        if (!cell) {
          EndTail(tail);  // a closing tail has played its fade
          break;
        }
        int32_t* b = tail.block.get();
        cell->stream->Process(b, &cell->progress);
        tail.at = 0;
        tail.end = F;
        tail.rung += F;
        bool quiet = true;
        for (size_t i = 0, n = static_cast<size_t>(F) * K; i < n && quiet; ++i)
          quiet = b[i] < kQuietLevel && b[i] > -kQuietLevel;
        tail.quiet = quiet ? tail.quiet + F : 0;
        if (tail.quiet >= quietFrames || tail.rung >= longest) {
          EndTail(tail);
          break;
        }
      }
      const int32_t m = std::min(tail.end - tail.at, upTo - f);
      const int32_t* src = tail.block.get() + static_cast<size_t>(tail.at) * K;
      int32_t* dst = mix.get() + static_cast<size_t>(f) * K;
      if (tail.fade > 0) {
        // A straight line from the gain down to 0 over the fade.
        for (int32_t i = 0; i < m; ++i) {
          const int64_t step = tail.fade - tail.faded - i - 1;
          const auto g = static_cast<int32_t>(int64_t{gain} * step / tail.fade);
          for (size_t c = 0; c < K; ++c)
            dst[static_cast<size_t>(i) * K + c] = ZvSaturate32(
                int64_t{dst[static_cast<size_t>(i) * K + c]} +
                ZvMul824(src[static_cast<size_t>(i) * K + c], g));
        }
        tail.faded += m;
      } else {
        ZvDsp_MixAdd(m * channels, dst, src, gain);
      }
      tail.at += m;
      f += m;
      tailPlayed_ = true;
    }
  }
  tailsAt_ = std::max(tailsAt_, upTo);
}

void Track::MakeCurrent(int32_t c) {
  current = c;
  if (MmCell* cell = Cell(c)) {
    // Its song starts over: a tail of its last play makes way.
    if (cell->ringing) CloseTail(cell);
    TakeNextStream(cell);
    cell->remaining = cell->length;
    cell->finished = 0;
    cell->played = 0;
    cell->endAtBar = 0;
  }
}

void Track::TakeNextStream(MmCell* cell) {
  TonmeshGridCellContent* content = cell->record ? &cell->record->content : nullptr;
  // The one it replaces waits for the screens' thread to release it: the
  // audio thread frees nothing. A stream still waiting there keeps the new
  // one waiting until the next start.
  if (!content || !content->nextStream || content->retiredStream || cell->ringing) return;
  const ZvAudioFormat& f = content->nextStream->Format();
  if (f.framesPerBlock != blockFrames || f.channels != channels) return;
  content->retiredStream = std::move(content->stream);
  content->stream = std::move(content->nextStream);
  cell->stream = content->stream.get();
  cell->progress = QelAppLibProgress{};
  cell->rewound = 0;
  stagingLeft = 0;
}

void Track::RestartAtBar() {
  MmCell* cell = CurrentCell();
  if (!cell || current == NoCell()) return;
  pending = current;
  if (cell->stream && !cell->finished && !cell->endRequested) {
    const int64_t q = std::max(server->quantum_, 1);
    cell->remaining = static_cast<int32_t>(q - cell->played % q);
    cell->endAtBar = 1;
  } else {
    cell->remaining %= server->quantum_;
    cell->endRequested = 1;
  }
}

void Track::ChooseNext() {
  QelAppTonmeshCore* core = server->core_;
  const size_t t = static_cast<size_t>(index);
  const int32_t none = NoCell();
  auto playable = [&](int32_t i) {
    MmCell* c = Cell(i);
    return i >= 0 && i < none && c && !c->IsBlank();
  };
  int32_t next = none;
  bool shown = true;
  if (pending == -2) {
    pending = -1;
    shown = false;
  } else if (pending >= 0 && playable(pending)) {
    next = pending;
    pending = -1;
  } else {
    if (pending >= 0) pending = -1;  // a queued cell that became blank
    const int32_t lock = core->cellLock[t];
    const int32_t global = core->globalLockCell;
    if (lock != -1 && playable(lock)) {
      next = lock;
    } else if (core->trackFlags[t] & TONMESH_TRACK_NO_CELL) {
      shown = false;
    } else if (current == global && playable(global)) {
      next = current;
    } else if (current == none) {
      // A track stopped at a boundary stays silent until a cell is queued.
      shown = false;
    } else {
      shown = false;
      for (int32_t k = 1; k <= none && !shown; ++k) {
        const int32_t i = (current + k) % none;
        if (playable(i)) {
          next = i;
          shown = true;
        }
      }
    }
  }
  MakeCurrent(next);
  core->displayedCell[t] = shown && next != none ? next : -1;
}

void Track::CompleteCell(MmCell* cell) {
  QelAppTonmeshCore* core = server->core_;
  const size_t t = static_cast<size_t>(index);
  elapsedFrames += framesInCell;
  framesInCell = 0;
  elapsedMs = static_cast<int64_t>(static_cast<double>(elapsedFrames) * server->msPerFrame_);
  if (cell->endRequested) {
    cell->endRequested = 0;
    if (!IsMutedMode(core->trackMode[t])) server->NotifyChain(index, TONMESH_CHAIN_SOUNDING);
    if (!cell->rewound && !cell->ringing) cell->RewindSources();
  }
  cell->remaining = cell->length;
  cell->finished = 0;
  cell->played = 0;
  cell->rewound = 0;
  cell->endAtBar = 0;
  ChooseNext();
  position = 0;
  stagingLeft = 0;
  core->displayedBar[t] = 0;
  core->displayChanged = 1;
}

int32_t Track::Render() {
  if (status != 0 || !mix || !staging) return ZV_ERR_ARG;
  QelAppTonmeshCore* core = server->core_;
  const size_t t = static_cast<size_t>(index);
  const int32_t F = blockFrames;
  const int32_t K = channels;

  int32_t g = ZvSaturate32((int64_t{core->trackVolume[t]} * core->masterVolume) >> 24);
  const int32_t mode = core->trackMode[t];
  const bool muted = IsMutedMode(mode) && !server->IsGeneratorChain(index + 1);
  if (mode != storedMode) {
    server->NotifyChain(index, IsMutedMode(mode) ? TONMESH_CHAIN_SILENT : TONMESH_CHAIN_SOUNDING);
    storedMode = mode;
  }
  const bool oneShot = (core->trackFlags[t] & TONMESH_TRACK_ONE_SHOT) != 0;
  // A song's tail rings at the track's level, also after a one-shot's end.
  const int32_t tailGain = muted && fadeState != 0 ? 0 : g;
  tailGain_ = tailGain;
  tailsAt_ = cellsAt_ = 0;
  tailPlayed_ = false;
  if (oneShot && core->oneShotState[t] != 1) g = 0;
  // Muting fades the block out over its length, on top of the track gain.
  bool fadeOut = false;
  if (muted && fadeState == 0) {
    fadeOut = g != 0 || tailGain != 0;
  } else if (muted) {
    g = 0;
  }
  fadeState = muted ? 1 : 0;

  bool sounded = false;
  int32_t done = 0;
  // Each pass ends a cell or the block; a cell that ends without frames
  // hands over at once, so a block sees at most a few passes per cell.
  for (int32_t guard = 0; done < F && guard < 4 * cellCount + F; ++guard) {
    MmCell* cell = CurrentCell();
    if (!cell) break;
    const int32_t pass = std::max(0, std::min(cell->remaining, F - done));
    int32_t* out = mix.get() + static_cast<size_t>(done) * K;
    if (!cell->finished && cell->HasPcm()) {
      const int32_t gain = core->midiRecorder && !cell->HasSource() ? 0 : g;
      const int32_t n = std::max(0, std::min(cell->pcmFrames - position, pass));
      const int32_t got = n > 0 ? ReadSource(cell, position, n, out, gain) : 0;
      Silence(done + got, pass - got);
      if (got > 0) sounded = true;
      if (int64_t{position} + pass >= cell->pcmFrames) {
        cell->finished = 1;
        if (oneShot && core->oneShotState[t] == 1) {
          g = 0;
          core->oneShotState[t] = -1;
        }
      }
    } else if (!cell->finished && !cell->HasSource()) {
      cell->finished = 1;
      Silence(done, pass);
    } else if (!cell->finished) {
      g = RenderStreamPass(cell, out, pass, g);
      sounded = true;
    } else {
      Silence(done, pass);
    }
    cell->remaining -= pass;
    framesInCell += pass;
    if (cell->remaining > 0) position += pass;
    done += pass;
    cellsAt_ = done;
    if (cell->remaining <= 0) CompleteCell(cell);
  }
  // Whatever no cell filled is silence.
  Silence(done, F - done);
  if (Ringing()) RenderTails(F);
  if (tailPlayed_) sounded = true;
  for (Tail& tail : tails_) tail.from = 0;
  tailsAt_ = cellsAt_ = 0;

  const int32_t q = std::max(server->quantum_, 1);
  core->displayedBar[t] = (position / q) % cellCount;
  const int64_t first = mix[0];
  core->trackPeak[t] = static_cast<int32_t>(
      std::min<int64_t>(std::max<int64_t>(core->trackPeak[t], first < 0 ? -first : first),
                        INT32_MAX));
  if (fadeOut) {
    // A linear ramp over all samples of the block, from unity to 0.
    const int64_t samples = int64_t{F} * K;
    for (int64_t i = 0; i < samples; ++i) {
      const int32_t factor = static_cast<int32_t>(kUnity - (int64_t{kUnity} * i) / samples);
      mix[static_cast<size_t>(i)] = ZvMul824(mix[static_cast<size_t>(i)], factor);
    }
  }
  return sounded ? 1 : 0;
}

ZvResult Track::SwapCells(int32_t a, int32_t b) {
  MmCell* ca = Cell(a);
  MmCell* cb = Cell(b);
  if (!ca || !cb || !ca->record || !cb->record || a == NoCell() || b == NoCell())
    return ZV_ERR_NOMEM;
  if (a == b) return ZV_OK;
  TonmeshGridCell* ra = ca->record;
  TonmeshGridCell* rb = cb->record;
  std::swap(ra->content, rb->content);
  std::swap(cells[static_cast<size_t>(a)], cells[static_cast<size_t>(b)]);
  // Each cell keeps its content and state and takes the other's place.
  MmCell* na = Cell(a);
  MmCell* nb = Cell(b);
  na->cellIndex = a;
  na->record = ra;
  ra->content.cell = na;
  nb->cellIndex = b;
  nb->record = rb;
  rb->content.cell = nb;
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// TonmeshSvr

TonmeshSvr* TonmeshSvr::Create(QelAppTonmeshCore* core) {
  auto* s = new (std::nothrow) TonmeshSvr;
  return ZvCreate(s, [&](TonmeshSvr* o) { return o->Init(core); });
}

TonmeshSvr::TonmeshSvr() = default;

TonmeshSvr::~TonmeshSvr() { StopOutput(); }

int TonmeshSvr::Init(QelAppTonmeshCore* core) {
  if (!ZvBase::Init() || !core) return 0;
  core_ = core;
  layout_ = core->GridLayout();
  StartOutput();
  return 1;
}

int32_t TonmeshSvr::StartOutput() {
  QelAppTonmeshCore* core = core_;
  core->framesToBoundary = 0;
  QelFxCreateRecord rec;
  ZvPtrResult<QelFxP> unit = QelFxP_CreateUnit("corvastrelle/synvale/p/observer/class", &rec);
  if (!unit) return ZV_ERR_ARG;
  observer_ = unit.ptr;
  tracks_.clear();
  tracks_.resize(static_cast<size_t>(std::max(layout_->trackCount, 0)));
  chains_.assign(tracks_.size() + 1, nullptr);
  quantum_ = ZvBarLengthSamples(core->mixRate, &core->tempo);
  core->quantum = quantum_;
  msPerFrame_ = 1000.0 / std::max(core->mixRate, 1);
  callbacks_.user = this;
  callbacks_.formatCallback = OnOutputFormat;
  callbacks_.blockCallback = Render;
  observer_->SetObserver(&callbacks_);

  AomBufferRequest request;
  request.bitsPerSample = 32;
  request.sampleRate = core->mixRate;
  request.channels = core->mixChannels;
  QelFxAdaptorAomDescription description;
  description.request = &request;
  description.unit = observer_;
  // Event chains a unit leaves go back to a renderer proxy. Without a
  // General MIDI bank no proxy can be made: the adaptor then frees them
  // itself, so a mix of audio alone still plays.
  description.makeEventOwner = QelMomP_CreateEventListOwner;
  adaptor_ = QelFxAdaptorAom::Create(core->Context(), &description);
  if (!adaptor_) {
    description.makeEventOwner = nullptr;
    adaptor_ = QelFxAdaptorAom::Create(core->Context(), &description);
  }
  if (!adaptor_) {
    observer_->Release();
    observer_ = nullptr;
    return ZV_ERR_ARG;
  }
  core->mixBits = 32;
  output_ = core->Context() ? core->Context()->GetAudioDevice() : nullptr;
  return 1;
}

void TonmeshSvr::StopOutput() {
  if (!core_) return;
  StopAll();
  {
    ZvMutexLock lock(core_->appLock);
    formatKnown_ = 0;
    for (auto& track : tracks_) {
      if (!track) continue;
      for (auto& cell : track->cells) {
        if (cell && cell->record) ReleaseCellSourcesAt(cell->record);
      }
    }
    tracks_.clear();
    chains_.clear();
  }
  ReleaseDeferred();
  if (adaptor_) adaptor_->Release();
  adaptor_ = nullptr;
  if (observer_) observer_->Release();
  observer_ = nullptr;
}

void TonmeshSvr::OnOutputFormat(QelFxPObserver*, const ZvAudioFormat* format, void* user) {
  auto* self = static_cast<TonmeshSvr*>(user);
  if (!self || !format) return;
  ZvMutexLock lock(self->core_->appLock);
  self->SetFormatLocked(*format);
}

void TonmeshSvr::SetFormatLocked(const ZvAudioFormat& f) {
  QelAppTonmeshCore* core = core_;
  formatKnown_ = 1;
  format_ = f;
  core->format = f;
  blockFrames_ = f.framesPerBlock;
  samplesPerBlock_ = f.samplesPerBlock;
  blockBytes_ = f.bytesPerBlock;
  core->mixChannels = f.channels;
  core->bytesPerFrame = f.channels * 4;
  const int32_t N = layout_->cellsInTrack;
  for (size_t t = 0; t < tracks_.size(); ++t) {
    tracks_[t].reset();
    int32_t start = N;
    if (core->cellLock[t] != -1) {
      start = core->cellLock[t];
    } else if (!(core->trackFlags[t] & TONMESH_TRACK_NO_CELL)) {
      start = core->globalLockCell != -1 ? core->globalLockCell : 0;
    }
    auto track = std::unique_ptr<Track>(new (std::nothrow) Track(
        this, static_cast<int32_t>(t), N + 1, blockFrames_, start, f.channels));
    if (!track) continue;
    for (int32_t i = 0; i <= N; ++i) {
      MmCell* cell = track->Cell(i);
      if (!cell) continue;
      TonmeshGridCell* record =
          i < N ? core->GetCell(layout_->firstTrackCellX + i,
                                layout_->firstTrackCellY + static_cast<int32_t>(t))
                : nullptr;
      if (record) record->content.cell = cell;
      cell->InitPlayback(record, quantum_);
      cell->remaining = cell->length;
    }
    tracks_[t] = std::move(track);
  }
  for (QelFxP* chain : chains_)
    if (chain) chain->SetFormat(&format_);
  if (core->masterEq) core->masterEq->SetFormat(&format_);
  core->snapshot.reset(new (std::nothrow) int32_t[static_cast<size_t>(f.samplesPerBlock)]());
  core->snapshotSamples = core->snapshot ? f.samplesPerBlock : 0;
  scratch_.reset(new (std::nothrow) int32_t[static_cast<size_t>(f.samplesPerBlock)]());
  recordShaped_.reset(new (std::nothrow) int32_t[static_cast<size_t>(f.samplesPerBlock)]());
}

bool TonmeshSvr::IsGeneratorChain(int32_t n) const {
  return Chain(n) != nullptr && core_->chainGenerator[static_cast<size_t>(n)] == 1;
}

void TonmeshSvr::NotifyChain(int32_t track, int32_t event) {
  if (!IsGeneratorChain(track + 1)) return;
  TonmeshChainEvent record;
  Chain(track + 1)->SetParam(event, reinterpret_cast<intptr_t>(&record));
}

ZvResult TonmeshSvr::Render(QelFxPObserver*, int32_t* block, void* user, void*) {
  auto* self = static_cast<TonmeshSvr*>(user);
  if (!self || !block) return ZV_ERR_ARG;
  return self->RenderBlock(block);
}

void TonmeshSvr::MixTracks(int32_t* out, int32_t samples) {
  QelAppTonmeshCore* core = core_;
  int32_t sounding = 0;
  for (size_t t = 0; t < tracks_.size(); ++t) {
    Track* track = tracks_[t].get();
    if (!track) continue;
    const int32_t r = track->Render();
    if (r < 0) continue;
    int32_t* buf = track->Mix();
    const bool panned = r == 1 && format_.channels == 2 && core->trackPan[t] != 64;
    QelFxP* chain = chains_[t + 1];
    const bool chained = chain && !core->chainBypass[t + 1];
    if (chained) {
      if (panned) ZvDsp_ScalePan(samples, buf, core->trackPan[t], kUnity);
      if (r != 1) std::memset(buf, 0, static_cast<size_t>(samples) * sizeof(int32_t));
      chain->Process(buf, nullptr);
    }
    if (r != 1) continue;
    // Without a chain the pan is taken on the way into the mix, one pass.
    ZvDsp_MixPanned(samples, out, buf, panned && !chained ? core->trackPan[t] : 64, kUnity,
                    sounding > 0);
    ++sounding;
  }
  if (sounding == 0) std::memset(out, 0, static_cast<size_t>(samples) * sizeof(int32_t));
  if (core->masterEq && core->masterEqInUse) core->masterEq->Process(out, nullptr);
  if (chains_[0] && !core->chainBypass[0]) chains_[0]->Process(out, nullptr);
  lastSounding_ = sounding > 0;
}

ZvResult TonmeshSvr::RenderBlock(int32_t* out) {
  QelAppTonmeshCore* core = core_;
  const int32_t samples = samplesPerBlock_;
  if (!running_ || !formatKnown_) {
    std::memset(out, 0, static_cast<size_t>(std::max(samples, 0)) * sizeof(int32_t));
    return 0;
  }
  if (core->framesToBoundary > 0 && core->captureObject && core->preRenderHook)
    core->preRenderHook(core, blockFrames_, blockFrames_, scratch_.get());
  if (core->outputSilenced) {
    std::memset(out, 0, static_cast<size_t>(samples) * sizeof(int32_t));
    return 0;
  }
  int32_t serial;
  bool spliced;
  {
    ZvMutexLock lock(core->appLock);
    serial = playSerial_.load();
    spliced = spliceNext_ != 0;
    spliceNext_ = 0;
    MixTracks(out, samples);
  }
  // The device fades the old sound out before this block and this one in.
  if (spliced && output_) output_->SpliceThisBlock();
  ZvDsp_SoftClip(out, samples);
  {
    // Command 6 may end the recording at any time: the buffer is touched
    // under the lock only. A block mixed before the mix started again
    // belongs to neither start.
    ZvMutexLock lock(core->appLock);
    if (serial == playSerial_.load()) RecordBlock(out, lastSounding_, spliced);
  }
  if (core->monitor) {
    ZvMutexLock lock(core->appLock);
    core->monitor->Process(out, nullptr);
  }
  if (core->snapshotConsumer && core->snapshotEnabled) {
    ZvMutexLock lock(core->appLock);
    if (core->snapshotRefresh && core->snapshot && core->snapshotSamples == samples) {
      core->snapshotRefresh = 0;
      std::memcpy(core->snapshot.get(), out, static_cast<size_t>(samples) * sizeof(int32_t));
    }
  }
  if (serial != playSerial_.load()) return 0;
  const int64_t clock = core->clockFrames.fetch_add(blockFrames_) + blockFrames_;
  core->clockMs.store(static_cast<int64_t>(static_cast<double>(clock) * msPerFrame_));
  return 0;
}

void TonmeshSvr::NoteRecordingStart(bool spliced) {
  QelAppTonmeshCore* core = core_;
  recordEdge_ = 0;
  recordRiseAt_ = 0;
  recordEndsMix_ = 0;
  if (!output_) return;
  // Read on the audio thread, inside the device's render: plain loads.
  const ZvAudioOutputPlace place = output_->OutputPlace();
  core->recordFirstFrame = output_->RenderingFrame();
  core->recordOpen = place.open;
  // A render holds exactly what was rendered; a file of what was heard
  // takes its edges, frame for frame while the mix plays at the output's
  // rate.
  if (!recording_ || !place.heard || output_->GetSampleRate() != format_.sampleRate ||
      !recordShaped_)
    return;
  recordEdge_ = output_->EdgeFrames();
  // The splice's rise begins with this block; the open's with frame 0.
  recordRiseAt_ = spliced ? 0 : core->recordFirstFrame - place.started;
  recordEndsMix_ = core->recordStopsMix;
  core->recordEdgeFrames = recordEdge_;
}

namespace {

// Scales frames of 8.24 samples by gain(k) / edge, frame k counted from 0.
template <typename Gain>
void ScaleFrames(int32_t* block, int32_t frames, int32_t channels, int32_t edge, Gain gain) {
  for (int32_t k = 0; k < frames; ++k) {
    const int64_t g = gain(k);
    if (g >= edge) continue;
    int32_t* frame = block + static_cast<size_t>(k) * static_cast<size_t>(channels);
    for (int32_t c = 0; c < channels; ++c)
      frame[c] = static_cast<int32_t>(int64_t{frame[c]} * g / edge);
  }
}

}  // namespace

const int32_t* TonmeshSvr::ShapeRecorded(int32_t* out, int32_t frames, int64_t left) {
  const int32_t edge = recordEdge_;
  if (edge <= 0) return out;
  const int64_t risen = core_->recordFrames + recordRiseAt_;
  const bool rises = risen < edge;
  const bool falls = left - frames < edge;
  if (!rises && !falls) return out;
  const int32_t K = format_.channels;
  // The frames to the recording's end, this one included, step down to 0.
  auto fall = [left, edge](int32_t k) { return std::min<int64_t>(edge, left - k - 1); };
  if (falls && recordEndsMix_) {
    // The mix ends with the recording: heard, it falls and is silent after.
    ScaleFrames(out, frames, K, edge, fall);
    std::memset(out + static_cast<size_t>(frames) * K, 0,
                static_cast<size_t>(blockFrames_ - frames) * K * sizeof(int32_t));
    if (!rises) return out;
  }
  // The output's rise was heard from the device; the file takes it too.
  int32_t* shaped = recordShaped_.get();
  std::memcpy(shaped, out, static_cast<size_t>(samplesPerBlock_) * sizeof(int32_t));
  const bool fallHere = falls && !recordEndsMix_;
  ScaleFrames(shaped, frames, K, edge, [&](int32_t k) {
    int64_t g = std::min<int64_t>(edge, risen + k);
    if (fallHere) g = std::min(g, fall(k));
    return g;
  });
  return shaped;
}

void TonmeshSvr::RecordBlock(int32_t* out, bool sounded, bool spliced) {
  QelAppTonmeshCore* core = core_;
  if (!recording_ && !core->midiRecorder) return;
  if (!hasSounded_ && sounded) {
    hasSounded_ = 1;
    NoteRecordingStart(spliced);
  }
  if (!hasSounded_) return;
  if (core->recordRemainingBytes <= 0) {
    // A mix the recording started is heard up to the recording's end.
    if (recordEndsMix_)
      std::memset(out, 0, static_cast<size_t>(samplesPerBlock_) * sizeof(int32_t));
    return;
  }
  const int32_t take =
      static_cast<int32_t>(std::min<int64_t>(core->recordRemainingBytes, blockBytes_));
  const int32_t frames = take / std::max(core->bytesPerFrame, 1);
  if (recording_ && recordBuffer_ && recordBufferBytes_ > 0) {
    const int64_t left = core->recordRemainingBytes / std::max(core->bytesPerFrame, 1);
    const auto* bytes = reinterpret_cast<const uint8_t*>(ShapeRecorded(out, frames, left));
    for (int32_t at = 0; at < take;) {
      const int32_t n = std::min(take - at, recordBufferBytes_ - recordFill_);
      std::memcpy(recordBuffer_.get() + recordFill_, bytes + at, static_cast<size_t>(n));
      recordFill_ += n;
      at += n;
      if (recordFill_ == recordBufferBytes_) {
        QueueRecordBuffer(recordBuffer_.get(), recordFill_);
        recordFill_ = 0;
      }
    }
  }
  core->recordRemainingBytes -= take;
  core->recordFrames += frames;
  if (core->recordRemainingBytes <= 0) core->recordEnded = 1;
}

ZvResult TonmeshSvr::QueueRecordBuffer(const uint8_t* data, int32_t bytes) {
  QelAppTonmeshCore* core = core_;
  ZvMutexLock lock(core->appLock);
  TonmeshRecordNode* node = core->TakeRecordNode(bytes);
  if (!node) {
    ++core->recordDropped;
    return ZV_ERR_NOMEM;
  }
  std::memcpy(node->data.get(), data, static_cast<size_t>(bytes));
  node->bytes = bytes;
  core->QueueRecordNode(node);
  return ZV_OK;
}

// ---------------------------------------------------------------------------
// Commands

int32_t TonmeshSvr::Command(int32_t code, intptr_t argument) {
  if (code < 1 || code > 13 || code == 5) return ZV_ERR_ARG;
  if (code == TONMESH_CMD_PLAY) return Play();
  if (code == TONMESH_CMD_STOP_ALL) return StopAll();
  int32_t r;
  {
    ZvMutexLock lock(core_->appLock);
    r = Dispatch(code, argument);
  }
  ReleaseDeferred();
  return r;
}

int32_t TonmeshSvr::Dispatch(int32_t code, intptr_t argument) {
  switch (code) {
    case TONMESH_CMD_ATTACH_CONTENT: return AttachCellContent();
    case TONMESH_CMD_RELEASE_SOURCES: return ReleaseCellSources();
    case TONMESH_CMD_STOP_RECORDING: return StopRecording();
    case TONMESH_CMD_INSTALL_CHAIN: return InstallChain(argument);
    case TONMESH_CMD_SWAP_CELLS: return SwapCellsCommand();
    case TONMESH_CMD_QUEUE_CELL: return QueueCell();
    case TONMESH_CMD_STOP_TRACK: return StopTrackAtBoundary();
    case TONMESH_CMD_PLAY_CELL_NOW: return PlayCellNow();
    case TONMESH_CMD_REFRESH_GRID: layout_ = core_->GridLayout(); return ZV_OK;
    case TONMESH_CMD_FRAMES_TO_BOUNDARY: return ComputeFramesToBoundary();
    default: return ZV_ERR_ARG;
  }
}

void TonmeshSvr::DeferRelease(ZvBase* object) {
  if (!object) return;
  for (ZvBase*& slot : deferred_) {
    if (!slot) {
      slot = object;
      return;
    }
  }
  object->Release();
}

void TonmeshSvr::ReleaseDeferred() {
  ZvBase* held[4];
  {
    ZvMutexLock lock(core_->appLock);
    std::copy(std::begin(deferred_), std::end(deferred_), held);
    std::fill(std::begin(deferred_), std::end(deferred_), nullptr);
  }
  for (ZvBase* o : held)
    if (o) o->Release();
}

int32_t TonmeshSvr::Play() {
  if (!adaptor_) return ZV_ERR_ARG;
  {
    ZvMutexLock lock(core_->appLock);
    PreparePlay(running_ == 0);
  }
  // The output starts outside the application lock: its first blocks are
  // rendered on this thread, under the output manager's mutex.
  const ZvResult started = adaptor_->Start();
  if (core_->recordingFlag == 1) {
    if (!recording_) return ZV_ERR_ARG;
    if (!recordBuffer_) return ZV_ERR_NOMEM;
  }
  return started;
}

void TonmeshSvr::PreparePlay(bool fresh) {
  QelAppTonmeshCore* core = core_;
  const int32_t scene = core->startColumn >= 0 && layout_
                            ? core->startColumn - layout_->firstTrackCellX
                            : -1;
  for (size_t t = 0; t < tracks_.size(); ++t) {
    Track* track = tracks_[t].get();
    if (!track) continue;
    const int32_t none = track->NoCell();
    int32_t firstPlayable = -1;
    for (int32_t i = 0; i <= none; ++i) {
      MmCell* cell = track->Cell(i);
      if (!cell) continue;
      cell->remaining = cell->length;
      if (fresh) {
        cell->finished = 0;
        cell->played = 0;
        cell->endRequested = 0;
        cell->endAtBar = 0;
        // Nothing sounds yet: a stream made again meanwhile plays now.
        if (i < none) track->TakeNextStream(cell);
      }
      if (firstPlayable < 0 && i < none && !cell->IsBlank()) firstPlayable = i;
    }
    const int32_t mode = core->trackMode[t];
    track->storedMode = mode;
    track->fadeState = 2;
    if (!IsMutedMode(mode) && IsGeneratorChain(static_cast<int32_t>(t) + 1))
      NotifyChain(static_cast<int32_t>(t), TONMESH_CHAIN_SOUNDING);
    int32_t shown;
    if (core->cellLock[t] != -1) {
      shown = core->cellLock[t];
    } else if (!(core->trackFlags[t] & TONMESH_TRACK_NO_CELL)) {
      // A track with nothing to play shows no cell: it stays silent.
      shown = core->globalLockCell != -1 ? core->globalLockCell : firstPlayable;
    } else {
      shown = -1;
    }
    core->displayedCell[t] = shown;
    if (fresh && scene >= 0) {
      // A scene: the column's cell is the track's first sound; a track with
      // nothing there waits silent until a cell is queued.
      MmCell* cell = scene < none ? track->Cell(scene) : nullptr;
      const bool sounds = cell && !cell->IsBlank() && (cell->HasPcm() || cell->HasSource());
      shown = sounds ? scene : -1;
      core->displayedCell[t] = shown;
      track->current = sounds ? scene : none;
      track->position = 0;
      track->stagingLeft = 0;
      track->pending = -1;
    } else if (fresh) {
      // The track starts where the output's start put it: the lock, else
      // the first cell (an empty one keeps the track silent to the first
      // boundary, where the next cell with content follows), else none.
      int32_t start = none;
      if (core->cellLock[t] != -1) {
        start = core->cellLock[t];
      } else if (!(core->trackFlags[t] & TONMESH_TRACK_NO_CELL)) {
        start = core->globalLockCell != -1 ? core->globalLockCell : 0;
      }
      track->current = start >= 0 && start < none ? start : none;
      track->position = 0;
      track->stagingLeft = 0;
      track->pending = -1;
    }
  }
  running_ = 1;
  if (core->recordingFlag == 1) {
    core->recordRemainingBytes =
        int64_t{core->bytesPerFrame} * quantum_ * std::max(core->barsToRecord, 0);
    recordLengthMs_ = static_cast<int64_t>(static_cast<double>(core->barsToRecord) * quantum_ *
                                           msPerFrame_);
    hasSounded_ = 0;
    recordEdge_ = 0;
    recordEndsMix_ = 0;
    core->recordFirstFrame = -1;
    core->recordOpen = 0;
    core->recordFrames = 0;
    core->recordEdgeFrames = 0;
    core->recordEnded = 0;
    recording_ = core->encoder ? 1 : 0;
    recordFill_ = 0;
    recordBufferBytes_ = std::max(core->encoderBlockFrames, 1) * core->bytesPerFrame;
    recordBuffer_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(recordBufferBytes_)]());
    // The tick empties the queue every 50 ms; two seconds of buffers spare.
    const int64_t perSecond =
        (int64_t{core->mixRate} + core->encoderBlockFrames - 1) / core->encoderBlockFrames;
    if (!recordBuffer_ ||
        core->PrepareRecordPool(recordBufferBytes_, static_cast<int32_t>(2 * perSecond + 4)) !=
            ZV_OK) {
      recordBuffer_.reset();
      recordBufferBytes_ = 0;
    }
  }
}

int32_t TonmeshSvr::PlayAgain() {
  if (!adaptor_) return ZV_ERR_ARG;
  if (!running_ || !output_ || !output_->OutputPlace().isOpen) {
    StopAll();
    return Play();
  }
  {
    // Between two blocks: the render takes the lock for each. The next
    // block it mixes is the new start's first. The mix stays running
    // throughout: the render judges that before it takes the lock, and a
    // block judged silent here would drop the output to silence with no
    // fall.
    ZvMutexLock lock(core_->appLock);
    ResetTracksLocked();
    PreparePlay(true);
    playSerial_.fetch_add(1);
    spliceNext_ = 1;
  }
  ReleaseDeferred();
  if (core_->recordingFlag == 1) {
    if (!recording_) return ZV_ERR_ARG;
    if (!recordBuffer_) return ZV_ERR_NOMEM;
  }
  return ZV_OK;
}

int32_t TonmeshSvr::StopAll() {
  if (!adaptor_) return ZV_ERR_ARG;
  // The output stops before the lock is taken: the render waits on the
  // output manager's mutex first, then on the application lock.
  const ZvResult r = adaptor_->Stop();
  ZvMutexLock lock(core_->appLock);
  ResetTracksLocked();
  running_ = 0;
  return r;
}

void TonmeshSvr::ResetTracksLocked() {
  QelAppTonmeshCore* core = core_;
  core->clockFrames = 0;
  core->clockMs = 0;
  for (size_t t = 0; t < tracks_.size(); ++t) {
    Track* track = tracks_[t].get();
    if (!track) continue;
    track->elapsedFrames = 0;
    track->framesInCell = 0;
    track->elapsedMs = 0;
    track->current = 0;
    track->position = 0;
    track->stagingLeft = 0;
    track->pending = -1;
    core->displayedCell[t] = 0;
    track->DropTails();
    for (auto& cell : track->cells) {
      if (!cell || !cell->record) continue;
      cell->endRequested = 0;
      cell->endAtBar = 0;
      cell->finished = 0;
      cell->RewindSources();
    }
    core->oneShotState[t] = 0;
  }
}

ZvResult TonmeshSvr::CommandCell(Track** track, int32_t* cell, bool needCell) {
  const int32_t t = core_->commandRow - layout_->firstTrackCellY;
  const int32_t c = core_->commandColumn - layout_->firstTrackCellX;
  *track = GetTrack(t);
  if (!*track) return ZV_ERR_NOMEM;
  *cell = c;
  if (needCell) {
    MmCell* m = (*track)->Cell(c);
    if (!m || c >= (*track)->NoCell() || !m->record) return ZV_ERR_NOMEM;
  }
  return ZV_OK;
}

void TonmeshSvr::ReinitCell(MmCell* cell) {
  Track* track = cell->track;
  const bool playing = track->current == cell->cellIndex;
  const int32_t remaining = cell->remaining;
  // The tail of the content it had ends with it.
  if (cell->ringing) track->DropTails(cell);
  cell->InitPlayback(cell->record, quantum_);
  cell->finished = 0;
  cell->endAtBar = 0;
  // The playing cell keeps its place in the bar grid.
  cell->remaining = playing ? remaining : cell->length;
  if (playing) {
    track->stagingLeft = 0;
    track->cursorList = nullptr;
  }
}

int32_t TonmeshSvr::AttachCellContent() {
  TonmeshGridCell* record = core_->GetCell(core_->commandColumn, core_->commandRow);
  if (!record || !record->content.cell) return ZV_OK;
  TonmeshGridCellContent& c = record->content;
  const AudioCacheEntry* entry = c.cacheEntry;
  if (entry && entry->kind == AUDIO_CACHE_PCM) {
    c.pcm = entry->head;
    c.channelShift = entry->channelShift;
    c.pcmBytes = entry->byteCount;
  } else {
    c.pcm = nullptr;
    c.channelShift = 0;
    c.pcmBytes = 0;
  }
  ReinitCell(c.cell);
  return ZV_OK;
}

int32_t TonmeshSvr::ReleaseCellSourcesAt(TonmeshGridCell* record) {
  TonmeshGridCellContent& c = record->content;
  c.pcm = nullptr;
  c.channelShift = 0;
  c.pcmBytes = 0;
  DeferRelease(c.stream.release());
  DeferRelease(c.second.release());
  if (c.cell) ReinitCell(c.cell);
  return ZV_OK;
}

int32_t TonmeshSvr::ReleaseCellSources() {
  TonmeshGridCell* record = core_->GetCell(core_->commandColumn, core_->commandRow);
  if (!record || !record->content.cell) return ZV_OK;
  return ReleaseCellSourcesAt(record);
}

int32_t TonmeshSvr::StopRecording() {
  if (recording_ && recordBuffer_ && recordFill_ > 0) {
    QueueRecordBuffer(recordBuffer_.get(), recordFill_);
  }
  recordFill_ = 0;
  recordBuffer_.reset();
  recordBufferBytes_ = 0;
  recording_ = 0;
  return ZV_OK;
}

int32_t TonmeshSvr::InstallChain(intptr_t index) {
  if (index < 0 || index >= static_cast<intptr_t>(chains_.size())) return ZV_ERR_ARG;
  const size_t n = static_cast<size_t>(index);
  QelFxP* chain = core_->GetChain(static_cast<int32_t>(index));
  chains_[n] = chain;
  core_->chainGenerator[n] = ChainHasGenerator(chain) ? 1 : 0;
  // A chain made for the output's format is installed as it is: setting a
  // format again rebuilds its units' lines, too long to do under the lock.
  if (chain && formatKnown_ && std::memcmp(&chain->Format(), &format_, sizeof format_) != 0)
    chain->SetFormat(&format_);
  return ZV_OK;
}

int32_t TonmeshSvr::SwapCellsCommand() {
  Track* track = GetTrack(core_->swapTrack);
  if (!track) return ZV_ERR_NOMEM;
  const int32_t a = core_->swapCellA;
  const int32_t b = core_->swapCellB;
  const ZvResult r = track->SwapCells(a, b);
  if (r != ZV_OK) return r;
  // The playing and the queued content keep playing and waiting where they
  // now stand.
  if (track->current == a) {
    track->current = b;
  } else if (track->current == b) {
    track->current = a;
  }
  if (track->pending == a) {
    track->pending = b;
  } else if (track->pending == b) {
    track->pending = a;
  }
  track->cursorList = nullptr;
  const size_t t = static_cast<size_t>(core_->swapTrack);
  core_->displayedCell[t] = track->current == track->NoCell() ? -1 : track->current;
  core_->displayChanged = 1;
  return ZV_OK;
}

int32_t TonmeshSvr::QueueCell() {
  Track* track = nullptr;
  int32_t c = 0;
  if (ZvResult r = CommandCell(&track, &c, true); r != ZV_OK) return r;
  if (track->Cell(c)->IsBlank()) return ZV_ERR_ARG;
  track->pending = c;
  if (MmCell* playing = track->CurrentCell()) {
    playing->remaining %= quantum_;
    playing->endRequested = 1;
  }
  return ZV_OK;
}

int32_t TonmeshSvr::StopTrackAtBoundary() {
  const int32_t t = core_->commandRow - layout_->firstTrackCellY;
  Track* track = GetTrack(t);
  if (!track) return ZV_ERR_NOMEM;
  track->pending = -2;
  if (MmCell* playing = track->CurrentCell()) {
    playing->remaining %= quantum_;
    playing->endRequested = 1;
  }
  NotifyChain(t, TONMESH_CHAIN_SILENT);
  return ZV_OK;
}

int32_t TonmeshSvr::PlayCellNow() {
  Track* track = nullptr;
  int32_t c = 0;
  if (ZvResult r = CommandCell(&track, &c, true); r != ZV_OK) return r;
  MmCell* target = track->Cell(c);
  MmCell* playing = track->CurrentCell();
  track->position = 0;
  track->pending = c;
  for (MmCell* cell : {playing, target}) {
    if (!cell) continue;
    cell->remaining = 0;
    cell->endRequested = 0;
    cell->endAtBar = 0;
    cell->finished = 0;
    cell->played = 0;
  }
  track->stagingLeft = 0;
  const size_t t = static_cast<size_t>(track->index);
  int32_t& state = core_->oneShotState[t];
  if (state == 0 || state == -1) {
    track->fadeState = 0;
    // A ringing cell is rewound where it starts, after its tail's fade.
    if (!target->ringing) target->RewindSources();
    target->rewound = 1;
    state = 1;
    NotifyChain(track->index, TONMESH_CHAIN_SOUNDING);
  } else {
    if (target->ringing) track->CloseTail(target);
    target->StopSources();
    state = -1;
    NotifyChain(track->index, TONMESH_CHAIN_SILENT);
  }
  return ZV_OK;
}

int32_t TonmeshSvr::ComputeFramesToBoundary() {
  const int64_t q = std::max(quantum_, 1);
  const int64_t clock = core_->clockFrames;
  int64_t frames = (int64_t{core_->countInBars} + clock / q) * q - clock;
  while (frames < 1) frames += q;
  core_->framesToBoundary = frames;
  return ZV_OK;
}
