/*
 * Registers four generator units and prepares the note records and pitches they use. A note record
 * may be shorter than a full start record, so QelFxTg_CopyStartRecord first turns it into a
 * complete one with defaults for the words it lacks. QelFxTg_BaseNoteRecord builds on that copy
 * and fills empty wave and articulation pointers with shared constant objects. The caller's record
 * is never written.
 */
#include "fx/fx_units_tg.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <new>

#include "fx/drum_synth.h"
#include "fx/fx_factory.h"
#include "fx/lfo.h"
#include "fx/oscillator.h"
#include "fx/particle.h"

namespace {

template <typename T>
QelFxP* Make() {
  return new (std::nothrow) T();
}

// The base reads a wave and an articulation at every note on; units that
// synthesise their own sound give it this silence to keep its note state.
const int16_t kSilence[1] = {0};

const QelFxTgWave& SilentWave() {
  // Built once on first use and kept until the program ends, so a pointer to it stays valid after
  // the note record is gone.
  static const QelFxTgWave wave = [] {
    QelFxTgWave w;
    w.bitsPerSample = 16;
    w.sampleRate = 44100;
    w.data = kSilence;
    w.length = 1;
    return w;
  }();
  return wave;
}

const QelFxTgArticulation& AbsentArticulation() {
  static const QelFxTgArticulation articulation = [] {
    QelFxTgArticulation a;
    a.words[0] = static_cast<int32_t>(sizeof(QelFxTgArticulation));
    for (int i = 1; i < QEL_FX_TG_ART_WORDS; ++i) a.words[i] = QEL_FX_TG_ABSENT;
    return a;
  }();
  return articulation;
}

}  // namespace

void QelFxRegisterToneGenerators() {
  QelFxP_RegisterType("tg/osc", Make<QelFxPTgOsc>);
  QelFxP_RegisterType("tg/particle", Make<QelFxPTgParticle>);
  QelFxP_RegisterType("tg/dsynth", Make<QelFxPTgDsynth>);
  QelFxP_RegisterType("c/lfo", Make<QelFxPCLfo>);
}

bool QelFxTg_CopyStartRecord(const QelFxNoteRecord* record, QelFxTgStartRecord* out) {
  *out = QelFxTgStartRecord();
  // Set before the null check, so out holds usable defaults even when false is returned.
  out->lastNote = -1;
  if (!record) return false;
  const int32_t size = record->size;
  if (size >= static_cast<int32_t>(sizeof(QelFxTgStartRecord))) {
    *out = *reinterpret_cast<const QelFxTgStartRecord*>(record);
  } else {
    // A shorter record is read word by word: a pointer half covered by its
    // size would be a wild pointer.
    auto word = [&](size_t offset, int32_t* into) {
      // A word is copied only if the record's size reaches its last byte; otherwise the default
      // set above stands. The pointer members are not copied on this path and stay at their
      // defaults.
      if (size >= static_cast<int32_t>(offset + sizeof(int32_t)))
        std::memcpy(into, reinterpret_cast<const unsigned char*>(record) + offset, sizeof(int32_t));
    };
    word(offsetof(QelFxTgStartRecord, note), &out->note);
    word(offsetof(QelFxTgStartRecord, lastNote), &out->lastNote);
    word(offsetof(QelFxTgStartRecord, velocity), &out->velocity);
  }
  out->size = static_cast<int32_t>(sizeof(QelFxTgStartRecord));
  return true;
}

const QelFxTgStartRecord* QelFxTg_BaseNoteRecord(const QelFxNoteRecord* record,
                                                 QelFxTgStartRecord* scratch) {
  if (!QelFxTg_CopyStartRecord(record, scratch)) return nullptr;
  if (!scratch->wave) scratch->wave = &SilentWave();
  if (!scratch->articulation) scratch->articulation = &AbsentArticulation();
  return scratch;
}

float QelFxTg_NoteFrequencyHz(int32_t note) {
  struct Table {
    float hz[128];
    Table() {
      // Twelve semitones double the frequency: note 81 gives 880 Hz, and note 60 gives 440 x
      // 2^(-9/12), about 261.6 Hz.
      for (int n = 0; n < 128; ++n) hz[n] = static_cast<float>(440.0 * std::exp2((n - 69) / 12.0));
    }
  };
  static const Table table;
  return table.hz[note < 0 ? 0 : note > 127 ? 127 : note];
}
