/*
 * Turns one channel's MIDI messages into sounding voices and mixes them once per sub-block into
 * the output and the effect buses. Messages change the controller state or start and release
 * notes; a note-on finds its layers in the DLS set, takes a pool voice for each (or hands the note
 * to the line set) and sets the channel's LFOs and filter. Render then moves the LFOs on, sums the
 * voices in the engine's mono scratch, filters the sum and passes it to MixOut for pan, volume,
 * line units and sends. The voice list is a snapshot of the pool's, so RefreshVoices must follow a
 * change in who owns a voice. Init must succeed before messages or Render are used.
 */
#include "sound/synth_instrument.h"

#include <cmath>
#include <cstring>
#include <new>

#include "audio/zv_audio_format.h"
#include "audio/zv_dsp.h"
#include "audio/zv_fixed.h"
#include "fx/fx_factory.h"
#include "sound/dls.h"
#include "sound/qel_mom_rsoft.h"
#include "sound/synth_buses.h"
#include "sound/synth_engine.h"

// StartVoice copies the words of one record over the other with a plain memcpy, so the two layouts
// must stay the same size.
static_assert(sizeof(QelFxTgArticulation) == sizeof(QelMomDlsArticulation),
              "the voice reads the articulation record the bank fills");
// The copied words are not translated, so both sides must mark a missing value alike.
static_assert(QEL_FX_TG_ABSENT == DLS_ART_ABSENT, "one mark for an absent word");

namespace {

constexpr int32_t kOne = ZV_FIXED_ONE;

// Channel filter parameters.
constexpr int32_t kFilterCutoff = 1025;
constexpr int32_t kFilterResonance = 1026;
constexpr int32_t kFilterSweep = 1031;
constexpr int32_t kDefaultCutoffBase = 2800;

// Constant-power pan, normalised to unity at the centre (64).
struct PanTables {
  // Gains in 8.24, indexed by pan 0 to 127. Because the centre is scaled to unity, the ends rise
  // above it: left[0] is about 1.42 and right[127] about 1.41, while the opposite side falls to
  // zero.
  int32_t left[128];
  int32_t right[128];
  PanTables() {
    const double quarter = 3.14159265358979323846 / 2.0;
    const double c = std::cos(64.0 / 127.0 * quarter);
    const double s = std::sin(64.0 / 127.0 * quarter);
    for (int p = 0; p < 128; ++p) {
      left[p] = ZvRoundToInt32(std::cos(p / 127.0 * quarter) / c * kOne);
      right[p] = ZvRoundToInt32(std::sin(p / 127.0 * quarter) / s * kOne);
    }
    // Set exactly, without rounding, because MixOut compares the gain with kOne to choose the path
    // that adds samples unscaled.
    left[64] = right[64] = kOne;
  }
};

const PanTables& Pan() {
  static const PanTables tables;
  return tables;
}

// The reduced bank: every melodic program onto the few the bank holds.
uint8_t ReducedProgram(int32_t p) {
  struct Range {
    uint8_t last, to;
  };
  // Upper bounds in rising order; the first one not below the program wins, so the order of the
  // rows matters. Program 45 passes 43 and 44, stops at 46 and becomes 11. SelectProgram turns
  // away 119 and above before it calls this, so the last row covers the rest.
  static const Range kMap[] = {
      {7, 0},    {15, 11},  {23, 16},  {31, 27},  {39, 33},  {43, 40},  {44, 48},  {46, 11},
      {47, 114}, {51, 48},  {54, 89},  {55, 114}, {63, 56},  {71, 66},  {79, 73},  {87, 81},
      {103, 89}, {107, 27}, {108, 11}, {109, 16}, {110, 40}, {111, 66}, {118, 114},
  };
  for (const Range& r : kMap)
    if (p <= r.last) return r.to;
  return 0;
}

// The reduced bank's drum kit: keys 35-81 onto the sounds it holds.
const uint8_t kReducedDrums[47] = {
    36, 36, 75, 40, 54, 40, 45, 42, 45, 42, 45, 46, 45, 50, 49, 50,  // 35-50
    51, 51, 51, 54, 46, 75, 49, 46, 51, 62, 64, 62, 64, 64, 62, 64,  // 51-66
    75, 75, 70, 70, 42, 46, 70, 46, 75, 75, 75, 62, 64, 42, 46,      // 67-81
};

// Clamps only the top: the values come from unsigned data bytes, which can exceed 127 but cannot
// be negative.
int32_t Min127(int32_t v) { return v > 127 ? 127 : v; }

// The 20-bit triangle: +-2^19 at the peaks.
int32_t Triangle(uint32_t phase) {
  // The phase runs from 0 to 0xFFFFF. Phase 0 gives +2^19, 0x40000 gives 0 and 0x80000 gives
  // -2^19, so an LFO whose phase is cleared starts at its positive peak.
  int32_t d = static_cast<int32_t>(phase) - 0x80000;
  if (d < 0) d = -d;
  return (d - 0x40000) * 2;
}

}  // namespace

namespace {

// The body of KSynth_AddPanned, compiled once as it is and once for AVX2.
__attribute__((always_inline)) inline void AddPannedFrames(int32_t* dst, const int32_t* mono,
                                                           int32_t frames,
                                                           const KSynthPanGains& gains) {
  // At unity the samples are added whole. The scaled path below first drops seven low bits, so
  // this case keeps precision as well as saving the multiplies.
  if (gains.unity) {
    if (gains.channels == 2) {
      for (int32_t i = 0; i < frames; ++i) {
        dst[2 * i] = ZvAddWrap(dst[2 * i], mono[i]);
        dst[2 * i + 1] = ZvAddWrap(dst[2 * i + 1], mono[i]);
      }
    } else {
      for (int32_t i = 0; i < frames; ++i) dst[i] = ZvAddWrap(dst[i], mono[i]);
    }
    return;
  }
  // (s >> 7) x gain wraps to the product's low 32 bits, which a 32-bit
  // multiply gives directly.
  const uint32_t left = static_cast<uint32_t>(gains.left);
  const uint32_t right = static_cast<uint32_t>(gains.right);
  if (gains.channels == 2) {
    for (int32_t i = 0; i < frames; ++i) {
      const uint32_t s = static_cast<uint32_t>(mono[i] >> 7);
      dst[2 * i] = static_cast<int32_t>(static_cast<uint32_t>(dst[2 * i]) + s * left);
      dst[2 * i + 1] = static_cast<int32_t>(static_cast<uint32_t>(dst[2 * i + 1]) + s * right);
    }
  } else {
    // A single output channel takes its gain from the left field; MixOut sets both fields alike in
    // that case.
    for (int32_t i = 0; i < frames; ++i) {
      const uint32_t s = static_cast<uint32_t>(mono[i] >> 7);
      dst[i] = static_cast<int32_t>(static_cast<uint32_t>(dst[i]) + s * left);
    }
  }
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same body inlined under another target, so both versions give identical samples. It may run
// only after the processor check in KSynth_AddPanned.
__attribute__((target("avx2"))) void AddPannedAvx2(int32_t* dst, const int32_t* mono,
                                                   int32_t frames, const KSynthPanGains& gains) {
  AddPannedFrames(dst, mono, frames, gains);
}
#endif

}  // namespace

void KSynth_AddPanned(int32_t* dst, const int32_t* mono, int32_t frames,
                      const KSynthPanGains& gains) {
  // MixOut passes the part of a sub-block that goes to the carry, which is zero frames when the
  // whole sub-block fits the output.
  if (frames <= 0) return;
#if defined(__x86_64__) && defined(__GNUC__)
  // Asked once and remembered, so later calls pay only for a test.
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) {
    AddPannedAvx2(dst, mono, frames, gains);
    return;
  }
#endif
  AddPannedFrames(dst, mono, frames, gains);
}

// The volume table and the pool are read from the engine here, so the engine must have both before
// it creates its channels; Init refuses to go on without them. The steps that can fail wait for
// Init.
KSynthInstrument::KSynthInstrument(KSynthEngine* engine, int32_t channel)
    : engine_(engine),
      volumeTable_(engine->VolumeTable()),
      pool_(engine->Pool()),
      channel_(channel),
      volume_(kOne),
      priority_(channel) {
  Pan();  // built here, never first on the audio thread
}

KSynthInstrument::~KSynthInstrument() {
  // The channel holds the reference that creating the filter gave it, and returns it here.
  if (filter_) filter_->Release();
}

ZvResult KSynthInstrument::Init() {
  if (!pool_ || !volumeTable_) return ZV_ERR_ARG;
  // Room for every record of the pool, so no change of polyphony can
  // outgrow the list.
  voiceCapacity_ = pool_->RecordCount();
  voices_.reset(new (std::nothrow) QelFxP*[size_t(voiceCapacity_)]());
  voiceDelays_.reset(new (std::nothrow) int32_t[size_t(voiceCapacity_)]());
  // One sub-block long: RenderVoices stores as many frames here as the largest start delay, so a
  // delay must not exceed a sub-block.
  overhang_.reset(new (std::nothrow) int32_t[size_t(engine_->SubFrames())]());
  if (!voices_ || !voiceDelays_ || !overhang_) return ZV_ERR_NOMEM;
  volume_ = volumeTable_[127];
  // Index 9, the tenth MIDI channel, starts as the drum channel; AssignLine can change that for
  // any channel later.
  drum_ = keyDrum_ = channel_ == 9 ? 1 : 0;
  if (engine_->ArticulationFilter() || engine_->ControllerFilter()) {
    // Made now: a controller or note that needs it arrives on the audio
    // thread, which must not allocate.
    QelFxCreateRecord record;
    record.creationValue = engine_->Context();
    // Failure to make the filter does not fail Init. filter_ stays null, and the code that uses it
    // tests for that, so the channel plays unfiltered.
    ZvPtrResult<QelFxP> made = QelFxP_CreateUnit("filter", &record);
    if (made.ok()) {
      filter_ = made.ptr;
      ZvAudioFormat mono{};
      ZvAudioFormat_Make(engine_->SampleRate(), 1, engine_->SubFrames(), &mono);
      filter_->SetFormat(&mono);
      filter_->SetParam(QEL_FX_PARAM_DRY, 0);
      filter_->SetParam(QEL_FX_PARAM_WET, kOne);
      filter_->SetParam(kFilterSweep, 0);
    }
  }
  // Gives the channel an instrument before its first program change. Finding none is not an error
  // here; notes then stay silent.
  SelectProgram();
  return ZV_OK;
}

// Null takes a unit out of the path. Without a set, notes use pool voices; without a graph and a
// post unit, MixOut may write straight to the output.
void KSynthInstrument::SetLineUnits(QelFxP* graph, QelFxP* post, QelFxP* set) {
  lineGraph_ = graph;
  linePost_ = post;
  lineSet_ = set;
}

bool KSynthInstrument::ForgetSet(const QelMomDls* set) {
  // instrumentSet_ is filled only when SelectProgram finds a custom instrument. Clearing both
  // pointers makes NoteOn start nothing until a program is selected again. The result tells the
  // caller whether this channel used the set.
  if (!set || instrumentSet_ != set) return false;
  instrument_ = nullptr;
  instrumentSet_ = nullptr;
  custom_ = 0;
  return true;
}

void KSynthInstrument::RefreshVoices() {
  voiceCount_ = pool_->CollectVoices(this, voices_.get(), voiceCapacity_, voiceDelays_.get());
}

// ---------------------------------------------------------------------------
// Messages

int KSynthInstrument::HandleShortMessage(uint8_t status, uint8_t data1, uint8_t data2) {
  // The low four bits, the channel number, are ignored because the caller has already picked the
  // channel. The result is 1 when the message was acted on; for a program change it is 1 when an
  // instrument was found.
  switch (status & 0xF0) {
    case 0x80:
    case 0x90:
      if (data1 >= 128) return 0;
      // A note-on with velocity 0 falls through to the note-off path. Only real note-ons are
      // refused on a muted or disabled channel, so notes already sounding can still be ended.
      if ((status & 0xF0) == 0x90 && data2 > 0) {
        if (spMuted_ || !enabled_) return 0;
        NoteOn(data1, data2);
        return 1;
      }
      if (sustain_ < 64) {
        NoteOff(data1);
      } else {
        // With the pedal down the release is only remembered; ControlChange performs it when the
        // pedal goes up.
        heldNotes_[data1] = 1;
      }
      return 1;
    case 0xB0:
      if (data1 >= 128) return 0;
      ControlChange(data1, data2);
      return 1;
    case 0xC0:
      programOption_ = data2 == 1 ? 1 : 0;
      keyProgram_ = static_cast<uint8_t>(data1 & 127);
      // Bank selects take effect only here. With both bytes sent, 121 then 3 gives MSB 121 and LSB
      // 3. With controller 0 alone, its value becomes the LSB: 8 gives MSB 0 and LSB 8.
      if (bankLsb_ >= 0) {
        keyMsb_ = bankMsb_;
        keyLsb_ = static_cast<uint8_t>(bankLsb_);
      } else {
        keyMsb_ = 0;
        keyLsb_ = bankMsb_;
      }
      return SelectProgram();
    case 0xE0:
      if (drum_) return 0;
      // A signed 14-bit value around the centre: bytes 0 and 64 give 0, 0 and 0 give -8192, 127
      // and 127 give 8191.
      bend_ = (data1 & 127) + ((data2 & 127) - 64) * 128;
      bendOn_ = bend_ != 0;
      return 1;
    default:
      return 0;
  }
}

void KSynthInstrument::ControlChange(uint8_t controller, uint8_t value) {
  switch (controller) {
    // Forgets an earlier LSB, so controller 32 must come after controller 0 to count.
    case 0: bankMsb_ = value & 127; bankLsb_ = -1; break;
    case 32: bankLsb_ = value & 127; break;
    // Scaled so that 2^20 would be the full wheel: 127 gives 1040384, a little under it.
    // AdvanceLfos shifts the product back by 20.
    case 1: modulation_ = int32_t{value} << 13; break;
    case 6:
      // Selecting an NRPN clears this flag, so data meant for an NRPN cannot change the bend
      // range.
      if (rpnSelected_) {
        dataMsb_ = value;
        ApplyRpn();
      }
      break;
    case 38:
      if (rpnSelected_) {
        dataLsb_ = value;
        ApplyRpn();
      }
      break;
    case 7: volume_ = volumeTable_[Min127(value)]; break;
    case 10: pan_ = Min127(value); break;
    case 11: expression_ = int32_t{value} << 17; break;
    case 64: {
      // The pedal going up releases the notes it held.
      int32_t now = Min127(value);
      // Compares with the old pedal value, so only the move from down to up releases notes;
      // repeated low values do nothing. sustain_ must therefore be updated after this test.
      if (sustain_ >= 64 && now < 64) ReleaseHeldNotes();
      sustain_ = now;
      break;
    }
    case 71:
    case 74:
      if (engine_->ControllerFilter()) ChannelFilterControl(controller, value);
      break;
    case 91: reverbSend_ = Min127(value); break;
    case 93: chorusSend_ = Min127(value); break;
    case 98: paramLsb_ = value; nrpnSelected_ = 1; rpnSelected_ = 0; break;
    case 99: paramMsb_ = value; nrpnSelected_ = 1; rpnSelected_ = 0; break;
    case 100: paramLsb_ = value; rpnSelected_ = 1; nrpnSelected_ = 0; break;
    case 101: paramMsb_ = value; rpnSelected_ = 1; nrpnSelected_ = 0; break;
    case 120: AllSoundOff(); break;
    case 121: ResetControllers(); break;
    case 123:
      if (sustain_ < 64) {
        AllNotesOff();
      } else {
        // Marks all 128 keys as held, so when the pedal goes up each one gets its note-off.
        std::memset(heldNotes_, 1, sizeof heldNotes_);
      }
      break;
    default: break;
  }
}

void KSynthInstrument::ApplyRpn() {
  // 127/127 is MIDI's null parameter: it deselects, so later data bytes are ignored until a
  // parameter is chosen again.
  if (paramLsb_ == 127 && paramMsb_ == 127) {
    rpnSelected_ = nrpnSelected_ = 0;
    dataMsb_ = dataLsb_ = 0;
    return;
  }
  // Only RPN 0, the bend range, is handled. Its MSB counts semitones and is kept in cents, so 2
  // gives 200.
  if (paramLsb_ != 0 || paramMsb_ != 0) return;
  bendRange_ = int32_t{dataMsb_} * 100;
}

void KSynthInstrument::ChannelFilterControl(uint8_t controller, uint8_t value) {
  // The centre value asks for no change, so it does not bring the filter into the path. Once a
  // controller has done so, 64 must be processed to return to the centre.
  if (!filter_ || (value == 64 && !filterByController_)) return;
  int32_t v = Min127(value) - 64;
  if (controller == 74) {
    // Steps of 1/32 octave around 64: a value of 96 doubles the factor and 32 halves it. It is
    // kept so that the next note's own cutoff is scaled as well.
    cc74Factor_ = ZvFixed_Exp2(v * (kOne / 32));
    int64_t base = cutoffBase_ == QEL_FX_TG_ABSENT ? kDefaultCutoffBase : cutoffBase_;
    filter_->SetParam(kFilterCutoff, static_cast<intptr_t>(((cc74Factor_ >> 10) * base) >> 10));
  } else {
    int64_t q = ((int64_t{ZvFixed_Exp2(v * (kOne / 24))} >> 10) * 1000) >> 10;
    filter_->SetParam(kFilterResonance, static_cast<intptr_t>(q < 500 ? 500 : q));
  }
  // From here on Render runs the filter even for notes whose articulation has no cutoff.
  filterByController_ = 1;
}

int KSynthInstrument::SelectProgram() {
  QelMomRSoftDls1* renderer = engine_->Renderer();
  // Cleared before the search, so that an instrument from the engine's own DLS is never paired
  // with a custom set left from the last selection.
  custom_ = 0;
  instrumentSet_ = nullptr;
  // Custom instruments go first. Under selection option 7 they are considered only if the program
  // change carried 1 as its second data byte.
  if (renderer && !(engine_->SelectionOption() == 7 && programOption_ == 0)) {
    QelMomDlsInstrumentLookup lookup;
    lookup.program = keyProgram_;
    lookup.bankMsb = keyMsb_;
    lookup.bankLsb = keyLsb_;
    lookup.drum = keyDrum_;
    if (const DlsInstrument* found = renderer->FindCustomInstrument(&lookup)) {
      instrument_ = found;
      instrumentSet_ = lookup.set;
      custom_ = 1;
      enabled_ = 1;
      return 1;
    }
  }
  uint32_t msb = keyMsb_, lsb = keyLsb_, program = keyProgram_;
  bool gs = msb == 120 && lsb == 0;
  bool gm2 = msb == 121 && lsb <= 9;
  // Option 8 accepts just the banks 0/0, 120/0 and 121/0. Bank 121/3, which would otherwise play
  // as bank 0/0, leaves the channel without an instrument.
  if (engine_->SelectionOption() == 8 && (msb != 0 || lsb != 0) && !(gs || (msb == 121 && lsb == 0))) {
    instrument_ = nullptr;
    return 0;
  }
  // These banks fold onto 0/0; the drum flag alone tells melodic and drum instruments apart in the
  // search below.
  if (gs || gm2) msb = lsb = 0;
  enabled_ = 1;
  if (engine_->ReducedBank() == 1) {
    msb = lsb = 0;
    if (drum_) {
      program = 0;
    } else if (program >= 119) {
      // The reduced bank has no substitute for these programs, so note-ons are refused until a
      // later selection enables the channel again.
      enabled_ = 0;
      instrument_ = nullptr;
      return 0;
    } else {
      program = ReducedProgram(static_cast<int32_t>(program));
    }
  }
  const QelMomDls* dls = engine_->Dls();
  instrument_ = dls ? dls->FindInstrument(lsb, msb, program, drum_ != 0, true) : nullptr;
  return instrument_ ? 1 : 0;
}

// Clears the pending bank bytes as well as the selected keys, so the next program change does not
// pick up a bank sent before the assignment. Voices already sounding are left alone.
void KSynthInstrument::AssignLine(bool drum) {
  keyProgram_ = keyMsb_ = keyLsb_ = 0;
  bankMsb_ = 0;
  bankLsb_ = -1;
  drum_ = keyDrum_ = drum ? 1 : 0;
  SelectProgram();
}

// ---------------------------------------------------------------------------
// Notes

int32_t KSynthInstrument::LookupNote(int32_t note) const {
  if (drum_) {
    // The reduced key map fits only the bank's own kit; a custom drum instrument gets the key
    // unchanged. -1 tells NoteOn that the key has no sound.
    if (engine_->ReducedBank() == 1 && !custom_) {
      if (note < 35 || note > 81) return -1;
      return kReducedDrums[note - 35];
    }
    return note;
  }
  // The MIDI reader moves the notes already; the transposition only picks the
  // region the note would have had before the move.
  int32_t n = note - engine_->Transposition();
  return n < 0 ? 0 : n > 127 ? 127 : n;
}

void KSynthInstrument::ReleaseVoicesOf(int32_t note) {
  // The record lives on the stack, so the units it is sent to must read it during the call.
  QelFxNoteRecord off{static_cast<int32_t>(sizeof(QelFxNoteRecord)), note};
  for (int32_t i = 0; i < voiceCount_; ++i) {
    QelFxP* v = voices_[size_t(i)];
    if (v->GetParam(QEL_FX_TG_NOTE) != note) continue;
    v->SetParam(QEL_FX_PARAM_NOTE_OFF, reinterpret_cast<intptr_t>(&off));
    pool_->StampRelease(v);
  }
  if (lineSet_) lineSet_->SetParam(QEL_FX_PARAM_NOTE_OFF, reinterpret_cast<intptr_t>(&off));
}

// Releases at once whatever the pedal says; callers decide whether to hold the note. The held mark
// is cleared so that the pedal does not release it a second time.
void KSynthInstrument::NoteOff(int32_t note) {
  if (note < 0 || note >= 128) return;
  heldNotes_[note] = 0;
  ReleaseVoicesOf(note);
}

void KSynthInstrument::ReleaseHeldNotes() {
  for (int32_t n = 0; n < 128; ++n)
    if (heldNotes_[n]) NoteOff(n);
}

void KSynthInstrument::AllNotesOff() {
  QelFxNoteRecord off{static_cast<int32_t>(sizeof(QelFxNoteRecord)), 0};
  for (int32_t i = 0; i < voiceCount_; ++i) {
    voices_[size_t(i)]->SetParam(QEL_FX_PARAM_NOTE_OFF, reinterpret_cast<intptr_t>(&off));
    pool_->StampRelease(voices_[size_t(i)]);
  }
  if (lineSet_) lineSet_->SetParam(QEL_FX_PARAM_ALL_NOTES_OFF, reinterpret_cast<intptr_t>(&off));
  std::memset(heldNotes_, 0, sizeof heldNotes_);
}

void KSynthInstrument::AllSoundOff() {
  // Takes the list afresh from the pool, so that only voices this channel owns now are stopped and
  // freed.
  RefreshVoices();
  for (int32_t i = 0; i < voiceCount_; ++i) {
    // Stopped before it goes back, so the next owner starts from silence.
    voices_[size_t(i)]->SetParam(QEL_FX_PARAM_NOTE_STOP, 0);
    pool_->Free(voices_[size_t(i)]);
  }
  voiceCount_ = 0;
  overhangFrames_ = 0;  // what the late voices left for the next sub-block goes too
  if (lineSet_) {
    QelFxNoteRecord off{static_cast<int32_t>(sizeof(QelFxNoteRecord)), 0};
    lineSet_->SetParam(QEL_FX_PARAM_STOP_ALL, reinterpret_cast<intptr_t>(&off));
  }
  std::memset(heldNotes_, 0, sizeof heldNotes_);
}

void KSynthInstrument::ResetControllers() {
  bend_ = 0;
  bendOn_ = 0;
  bendRange_ = 200;
  volume_ = volumeTable_[127];
  pan_ = 64;
  panOffset_ = 0;
  panLeft_ = panRight_ = kOne;
  // The pedal goes up before its notes are released. Without that release they would keep
  // sounding, since a later pedal-up message would find the pedal already up.
  sustain_ = 0;
  ReleaseHeldNotes();
}

void KSynthInstrument::NoteOn(int32_t note, int32_t velocity) {
  hadNote_ = 1;
  lastNote_ = note;
  // A repeated key releases its earlier voices first, even when the new note finds nothing to
  // play.
  ReleaseVoicesOf(note);
  int32_t lookup = LookupNote(note);
  if (lookup < 0 || !instrument_) return;
  const QelMomDls* set = instrumentSet_ ? instrumentSet_ : engine_->Dls();
  if (!set) return;

  // Every layer of the note gets its own voice; the channel's LFOs and
  // filter follow the first layer that can play.
  const DlsRegion* layers[kMaxLayers];
  DlsVoiceShape shapes[kMaxLayers];
  const int32_t count = set->FindLayers(instrument_, lookup, velocity, kMaxLayers, layers);
  // All groups are cut before the first layer starts. In a single loop, a layer would cut an
  // earlier layer of the same note that shares its group.
  for (int32_t i = 0; i < count; ++i) {
    shapes[i] = set->VoiceShape(instrument_, layers[i]);
    CutKeyGroup(shapes[i].keyGroup);
  }
  int32_t started = 0, panSum = 0;
  bool channelSet = false;
  for (int32_t i = 0; i < count; ++i) {
    DlsVoiceWave wave;
    QelMomDlsArticulation art;
    art.Reset();
    if (set->PrepareRegion(instrument_, layers[i], lookup, velocity, &wave, DLS_PREPARE_ALL,
                           &art) != ZV_OK ||
        !wave.format || !wave.data)
      continue;
    if (!channelSet) {
      SetChannelArticulation(art.words);
      channelSet = true;
    }
    // No voice to be had ends the note here: the layers already started go on and the rest are
    // dropped. A layer that merely failed to prepare is skipped above.
    if (!StartVoice(note, lookup, velocity, wave, layers[i], art, shapes[i], set)) break;
    ++started;
    const int32_t pan = art.words[DLS_ART_PAN];
    panSum += pan == DLS_ART_ABSENT ? 0 : pan;
  }
  if (started == 0) return;
  // Set after the loop, so every layer of this note receives the previously started note as its
  // lastNote.
  lastStarted_ = note;
  // One pan for the channel: the layers' mean (a stereo pair sits in the middle).
  const int32_t pan = panSum / started;
  // The factor is 1.28 in 8.24. A mean of 50 becomes 63 and -50 becomes -64, which move a centred
  // pan of 64 to 127 and 0. Layers without a pan word count as 0 in the mean.
  panOffset_ = static_cast<int32_t>((int64_t{pan} * 0x147AE14) >> 24);
}

void KSynthInstrument::CutKeyGroup(int32_t group) {
  // Group 0 means no group. Otherwise only this channel's voices are searched.
  if (group == 0) return;
  for (int32_t i = 0; i < voiceCount_; ++i) {
    QelFxP* v = voices_[size_t(i)];
    if (v->GetParam(QEL_FX_TG_KEY_GROUP) != group) continue;
    // Ended within a block, as a hand stops a ringing cymbal.
    v->SetParam(QEL_FX_PARAM_NOTE_RELEASE, 0);
    pool_->StampRelease(v);
  }
}

void KSynthInstrument::SetChannelArticulation(const int32_t* w) {
  // LFO depths: thousandths of a cent to 2^20 per semitone.
  auto depth = [](int32_t word) -> int32_t {
    if (word == DLS_ART_ABSENT) return 0;
    // A word of 100000, which is 100 cents, becomes 102400 and then 1048576, or 2^20. The 64-bit
    // product and the saturation keep large words from wrapping.
    return ZvSaturate32((int64_t{word} * 1024 / 1000) * 1024 / 100);
  };
  // The part of a second in one sub-block, with 2^20 as a whole. At 44100 Hz and 441 frames it is
  // 10485; 5000 mHz then gives a step of 52425, so the phase wraps after about 20 sub-blocks, or
  // 200 ms.
  int64_t perSubBlock = (int64_t{engine_->SubFrames()} << 20) / engine_->SampleRate();
  auto increment = [&](int32_t mhz) -> uint32_t {
    if (mhz == DLS_ART_ABSENT || mhz <= 0) return 0;
    return static_cast<uint32_t>((perSubBlock * mhz / 1000) & 0xFFFFF);
  };
  lfoA_.depth = depth(w[DLS_ART_VIB_PITCH]);
  lfoA_.wheelDepth = depth(w[DLS_ART_VIB_PITCH_CC1]);
  lfoA_.increment = increment(w[DLS_ART_VIB_FREQUENCY]);
  lfoB_.depth = depth(w[DLS_ART_LFO_PITCH]);
  lfoB_.wheelDepth = depth(w[DLS_ART_LFO_PITCH_CC1]);
  lfoB_.increment = increment(w[DLS_ART_LFO_FREQUENCY]);
  // The LFOs belong to the channel, so a new note restarts them for the voices that are still
  // sounding too.
  lfoA_.phase = lfoB_.phase = 0;

  if (filter_ && engine_->ArticulationFilter() && w[DLS_ART_FILTER_CUTOFF] != DLS_ART_ABSENT) {
    cutoffBase_ = w[DLS_ART_FILTER_CUTOFF];
    // The articulation's cutoff in hertz, scaled by the CC 74 factor (8.24):
    // the filter takes hertz, so the product keeps no fraction bits.
    filter_->SetParam(kFilterCutoff,
                      static_cast<intptr_t>((int64_t{cc74Factor_ >> 10} * cutoffBase_) >> 14));
    filter_->SetParam(kFilterResonance, 1000);
    filter_->SetParam(kFilterSweep, 0);
    filterInUse_ = 1;
  } else {
    // Without a cutoff of its own the note leaves the controllers' default.
    cutoffBase_ = QEL_FX_TG_ABSENT;
    // The filter leaves the path unless a controller has brought it in.
    filterInUse_ = 0;
  }
}

bool KSynthInstrument::StartVoice(int32_t note, int32_t lookup, int32_t velocity,
                                  const DlsVoiceWave& wave, const DlsRegion* region,
                                  const QelMomDlsArticulation& art, const DlsVoiceShape& shape,
                                  const QelMomDls* set) {
  QelFxP* voice = nullptr;
  // A line set plays the note itself, so no pool voice is taken and the call succeeds. False is
  // returned only when the pool gives no voice.
  if (!lineSet_) {
    voice = pool_->Allocate(this, channel_, priority_);
    if (!voice) return false;
  }

  QelFxTgWave tgWave;
  tgWave.owner = wave.owner;
  tgWave.bitsPerSample = wave.format->bitsPerSample;
  tgWave.sampleRate = static_cast<int32_t>(wave.format->sampleRate);
  tgWave.unityNote = wave.sample.unityNote;
  tgWave.fineTune = wave.sample.fineTune;
  tgWave.loopCount = wave.sample.loopCount;
  tgWave.loopType = wave.sample.loopType;
  tgWave.loopStart = wave.sample.loopStart;
  tgWave.loopLength = wave.sample.loopLength;
  tgWave.data = wave.data;
  tgWave.length = wave.frames;
  QelFxTgArticulation tgArt;
  std::memcpy(tgArt.words, art.words, sizeof tgArt.words);

  // This record and those it points to are locals. The receiver must copy whatever it needs after
  // SetParam returns.
  QelFxTgStartRecord start;
  // A melodic voice keeps the played note, by which NoteOff finds it; the looked-up note served
  // only to choose the region.
  start.note = drum_ ? lookup : note;
  start.lastNote = lastStarted_;
  start.velocity = velocity;
  start.wave = &tgWave;
  start.region = region;
  start.articulation = &tgArt;
  start.drum = drum_;
  start.option = engine_->OptionWord();
  start.set = set;
  QelFxTgShape tgShape;
  tgShape.envelopeRange = shape.envelopeRange;
  tgShape.pitchEnvelope = shape.pitchEnvelope;
  tgShape.keyGroup = shape.keyGroup;
  start.shape = &tgShape;
  if (voice) {
    voice->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&start));
    // The delay must be stored before RefreshVoices, which copies the delays along with the
    // voices. Otherwise the next sub-block would render this voice at the wrong frame.
    pool_->SetStartDelay(voice, engine_->StartDelay());
    RefreshVoices();
  } else {
    lineSet_->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&start));
  }
  return true;
}

// ---------------------------------------------------------------------------
// Render

int32_t KSynthInstrument::BendOffset() const {
  if (!bendOn_) return 0;
  // value x 8 x cents x 16 / 100: 2^20 per semitone; 64 bits for ranges up
  // to the 96 semitones a converter may set.
  return ZvSaturate32(int64_t{bend_} * 8 * bendRange_ * 16 / 100);
}

void KSynthInstrument::AdvanceLfos(int32_t* lfoA, int32_t* lfoB) {
  auto value = [&](const Lfo& l) {
    // The wheel adds its share to the fixed depth. The triangle peaks at 2^19 and the shift is 20,
    // so the depth is the distance between the peaks: 2^20 swings the pitch half a semitone each
    // way.
    int64_t d = ((int64_t{l.wheelDepth} * modulation_) >> 20) + l.depth;
    return ZvSaturate32((d * Triangle(l.phase)) >> 20);
  };
  *lfoA = value(lfoA_);
  *lfoB = value(lfoB_);
  lfoA_.phase = (lfoA_.phase + lfoA_.increment) & 0xFFFFF;
  lfoB_.phase = (lfoB_.phase + lfoB_.increment) & 0xFFFFF;
}

int32_t KSynthInstrument::Render(const KSynthRenderTarget& target, bool reverbOn, bool chorusOn) {
  int32_t lfoA = 0, lfoB = 0;
  // Done before the silent exit below, so the LFOs keep their time while nothing sounds.
  AdvanceLfos(&lfoA, &lfoB);
  int32_t chorusLevel = chorusOn && chorusAllowed_ ? chorusSend_ : 0;
  // An active filter keeps the channel out of the silent path, so what it still holds can ring
  // out.
  bool filtering = filter_ && (filterInUse_ || filterByController_);
  if (voiceCount_ == 0 && overhangFrames_ == 0 && !lineSet_ && !lineGraph_ && !linePost_ &&
      !filtering) {
    // Nothing sounds: only keep the buses' tails running, as a send of
    // silence would.
    if (reverbOn && reverbAllowed_ && reverbSend_ > 0) engine_->ReverbBus()->MarkInput();
    if (chorusLevel > 0) engine_->ChorusBus()->MarkInput();
    return chorusLevel;
  }

  const int32_t frames = engine_->SubFrames();
  int32_t* mono = engine_->MonoScratch();
  // Built once per sub-block and shared by all voices, which therefore bend and waver together.
  QelFxTgModRecord mod;
  mod.lfoB = lfoB;
  mod.lfoA = lfoA;
  mod.bend = BendOffset();
  mod.expression = expression_;
  if (lineSet_) {
    std::memset(mono, 0, sizeof(int32_t) * size_t(frames));
    lineSet_->Process(mono, &mod);
  } else {
    RenderVoices(mono, &mod);
  }
  if (filtering) filter_->Process(mono, nullptr);
  // Muting comes after rendering: voices still advance and end on time, and unmuting picks them up
  // where they would have been.
  if (muted_) std::memset(mono, 0, sizeof(int32_t) * size_t(frames));
  MixOut(target, reverbOn, chorusOn);
  return chorusLevel;
}

// A voice whose note fell `delay` frames into its sub-block keeps its own
// blocks for its whole life and sounds that much later: it renders straight
// into the scratch at its delay, and what runs past the sub-block's end
// lands in the scratch's second half, which the channel carries into the
// head of its next sub-block. The sum is the same in any order (wrapping
// adds), so one carry serves all the channel's late voices; a voice that
// ends still has its last frames played from it.
void KSynthInstrument::RenderVoices(int32_t* mono, QelFxTgModRecord* mod) {
  const int32_t frames = engine_->SubFrames();
  // Starts the sub-block with what late voices left over from the last one, then clears the
  // remainder, since the voices add to the scratch.
  std::memcpy(mono, overhang_.get(), sizeof(int32_t) * size_t(overhangFrames_));
  std::memset(mono + overhangFrames_, 0, sizeof(int32_t) * size_t(frames - overhangFrames_));
  int32_t spill = 0;  // frames of the second half cleared so far
  bool stale = false;
  for (int32_t i = 0; i < voiceCount_; ++i) {
    const int32_t delay = voiceDelays_[size_t(i)];
    // Clears only what the largest delay so far needs. With delays 50 and then 100, the second
    // step clears frames 50 to 99 of the second half and leaves the first voice's spill intact.
    if (delay > spill) {
      std::memset(mono + frames + spill, 0, sizeof(int32_t) * size_t(delay - spill));
      spill = delay;
    }
    // A result of 2 means the voice has finished. It is freed at once, but the list is rebuilt
    // only after the loop, because rebuilding would move the entries being walked.
    if (voices_[size_t(i)]->Process(mono + delay, mod) == 2) {
      pool_->Free(voices_[size_t(i)]);
      stale = true;
    }
  }
  std::memcpy(overhang_.get(), mono + frames, sizeof(int32_t) * size_t(spill));
  overhangFrames_ = spill;
  if (stale) RefreshVoices();
}

void KSynthInstrument::MixOut(const KSynthRenderTarget& target, bool reverbOn, bool chorusOn) {
  const int32_t frames = engine_->SubFrames();
  const int32_t ch = engine_->Channels();
  const int32_t* mono = engine_->MonoScratch();

  int32_t p = pan_ + panOffset_;
  // The layers' offset can push the pan past either end, so it is clamped before it indexes the
  // tables.
  p = p < 0 ? 0 : p > 127 ? 127 : p;
  panLeft_ = Pan().left[p];
  panRight_ = Pan().right[p];
  KSynthPanGains gains;
  if (ch == 2) {
    if (panEnabled_) {
      // Gains are in 1/128 steps: unity pan and volume give 2^24 >> 17 = 128, which matches the
      // seven bits KSynth_AddPanned takes off the samples.
      gains.left = static_cast<int32_t>(((int64_t{panLeft_} * volume_) >> 24) >> 17);
      gains.right = static_cast<int32_t>(((int64_t{panRight_} * volume_) >> 24) >> 17);
    } else {
      gains.left = gains.right = volume_ >> 17;
    }
    gains.unity = panEnabled_ && panLeft_ == kOne && volume_ == kOne;
  } else {
    gains.left = gains.right = volume_ >> 17;
    gains.unity = volume_ == kOne;
  }
  gains.channels = ch;

  // A muted channel skips its line units, but its silence still goes to the buses below.
  const bool units = !muted_ && (linePost_ || lineGraph_);
  const bool reverb = reverbOn && reverbAllowed_;
  const bool chorus = chorusOn && chorusAllowed_;
  if (!units && !reverb && !chorus) {
    // Nothing else reads the mix: it goes straight into the output and the
    // carry.
    KSynth_AddPanned(target.output, mono, target.frames, gains);
    KSynth_AddPanned(target.carry, mono + target.frames, frames - target.frames, gains);
    return;
  }

  int32_t* mix = engine_->StereoScratch();
  // KSynth_AddPanned adds to its destination, so the scratch must start empty.
  std::memset(mix, 0, sizeof(int32_t) * size_t(frames) * size_t(ch));
  KSynth_AddPanned(mix, mono, frames, gains);
  if (units) {
    if (linePost_) linePost_->Process(mix, nullptr);
    if (lineGraph_) lineGraph_->Process(mix, nullptr);
  }

  // Counts samples, not frames. With 441 stereo frames and room for 300, the output takes 600
  // samples and the carry the other 282.
  int32_t head = target.frames * ch;
  int32_t all = frames * ch;
  for (int32_t i = 0; i < head; ++i) target.output[i] = ZvAddWrap(target.output[i], mix[i]);
  for (int32_t i = head; i < all; ++i)
    target.carry[i - head] = ZvAddWrap(target.carry[i - head], mix[i]);
  // The sends take the whole sub-block, including the part put in the carry, after pan, volume and
  // line units have been applied.
  if (reverb) engine_->ReverbBus()->AddSend(mix, reverbSend_);
  if (chorus) engine_->ChorusBus()->AddSend(mix, chorusSend_);
}
