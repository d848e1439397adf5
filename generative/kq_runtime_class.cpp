/*
 * Keeps an object's integer parameters in an array indexed by parameter id, and derives rule
 * weights and the piece's tempo, length and gap from such values. The piece's draws share the
 * composer's random state, so adding or reordering one changes what later draws return. Parameters
 * must be set before UpdateTempo or DrawLengthAndGap runs, because an unset one reads as 0.
 */
#include "generative/kq_runtime_class.h"

#include <algorithm>

#include "generative/composer.h"
#include "generative/genwold_file.h"
#include "generative/genwold_handlers.h"
#include "generative/zv_random.h"

KqRuntimeClass::KqRuntimeClass(genwold_File_ObjectInstance* instance, Composer* composer)
    : instance_(instance), composer_(composer) {}

int32_t KqRuntimeClass::GetTypeId() const { return instance_->GetObject()->GetType()->id; }

const char* KqRuntimeClass::GetName() const { return instance_->GetName(); }

int32_t KqRuntimeClass::GetInt(int32_t id) const {
  return id >= 0 && id <= GENWOLD_PARAM_ID_MAX ? ints_[id] : 0;
}

void KqRuntimeClass::SetInt(int32_t id, int32_t value) {
  if (id >= 0 && id <= GENWOLD_PARAM_ID_MAX) ints_[id] = value;
}

void KqRuntimeClass::SetDefaults() {
  int32_t rows = 0;
  const GenwoldParamRow* row = Genwold_FirstParamRow(GetTypeId(), &rows);
  for (int32_t i = 0; i < rows; ++i) {
    int32_t value = 0;
    // A row whose default text does not parse is skipped, leaving that parameter's value as it
    // was.
    if (Genwold_ParseStoredValue(row + i, row[i].defaultText, &value)) SetInt(row[i].id, value);
  }
}

void BaseRule::SetWeights(const int32_t* weights, int32_t count) {
  // The count is clamped before the copy, and the loop below zeroes every entry past it, so a
  // shorter array applied later leaves no old weights behind.
  count_ = std::max(0, std::min(count, GENWOLD_WEIGHTS_MAX));
  // Weights above 1.0 would let products of several harmony steps leave
  // 64 bits; texts never read above 1.0.
  for (int32_t i = 0; i < GENWOLD_WEIGHTS_MAX; ++i)
    weights_[i] = i < count_ ? std::max(0, std::min(weights[i], 1 << 24)) : 0;
}

Piece::Piece(genwold_File_ObjectInstance* instance, Composer* composer)
    : KqRuntimeClass(instance, composer) {
  // Matches the initial effectiveTempo of 60 until UpdateTempo is called.
  ticksPerMinute = composer->TimeBase() * 60;
  Genwold_ParseMeter("4:4", &meter);
}

void Piece::UpdateTempo() {
  Composer* composer = GetComposer();
  double tempo =
      static_cast<double>(GetInt(GENWOLD_PARAM_TEMPO)) +
      static_cast<double>(ZvRandomRange(&composer->random, GetInt(GENWOLD_PARAM_TEMPO_RANGE)));
  tempo = std::max(PIECE_TEMPO_MIN, std::min(tempo, PIECE_TEMPO_MAX));
  effectiveTempo = tempo;
  // The fraction of a tick is cut off: a time base of 960 at tempo 120 gives 115200.
  ticksPerMinute = static_cast<int64_t>(static_cast<double>(composer->TimeBase()) * tempo);
  if (ticksPerMinute < 1) ticksPerMinute = 1;
}

void Piece::DrawLengthAndGap() {
  ZvRandom* r = &GetComposer()->random;
  constexpr int64_t kLongest = int64_t{1} << 31;  // seconds
  // Widened to 64 bits before adding, so two large 32-bit values cannot overflow ahead of the
  // clamp.
  const int64_t length = static_cast<int64_t>(GetInt(GENWOLD_PARAM_PIECE_LENGTH)) +
                         ZvRandomRange(r, GetInt(GENWOLD_PARAM_PIECE_LENGTH_RANGE));
  const int64_t gap = static_cast<int64_t>(GetInt(GENWOLD_PARAM_PIECE_GAP)) +
                      ZvRandomRange(r, GetInt(GENWOLD_PARAM_PIECE_GAP_RANGE));
  // A run of 0 s would end where it starts and restart for ever.
  drawnLength = std::max<int64_t>(1, std::min(length, kLongest));
  drawnGap = std::max<int64_t>(0, std::min(gap, kLongest));
}
