#pragma once
// Value texts of generative parameters: the parsers that turn a parameter's
// text into what the composer works with (integers, yes/no, units, note
// names, meters, voice types, rule weights, envelopes) and the writers of
// the regenerated weight and envelope texts.
//
// Every parser reads a NUL-terminated text (null counts as empty), ignores
// the locale and never allocates, so handlers may call them anywhere.

#include <cstdint>
#include <string>

// The leading decimal integer after optional blanks and a sign, saturated to
// 32 bits; 0 when there is none.
int32_t Genwold_ParseInteger(const char* text);
// 1 when the first character is "y" or "Y", else 0.
int32_t Genwold_ParseYesNo(const char* text);
// By the first character, ignoring case: "b" 1 (beats, 60ths), "s" 0
// (thousandths of a second), anything else 2 (full seconds).
int32_t Genwold_ParseUnit(const char* text);
// "b" 1, "s" 0, anything else 3 (quantized beats).
int32_t Genwold_ParseChordUnit(const char* text);
// "s" 0, anything else 1 (full seconds).
int32_t Genwold_ParseUpdateUnit(const char* text);
// "c" 0 (chordal harmony), "i" 1 (interval within the scale rule), anything
// else 2 (semitone shift).
int32_t Genwold_ParseStrategy(const char* text);
// "?" is controller 11; anything else its leading integer.
int32_t Genwold_ParseControllerNumber(const char* text);

// Note names: a..f in any case give 57, 59, 60, 62, 64, 65 and any other
// first character counts as g (67); a "#" after the letter adds 1, a "b"
// subtracts 1. Only the pitch class matters to the composer.
int32_t Genwold_ParseNoteName(const char* text);
// The blank-separated names of a list ("Ab A Bb B C ..."): how many there
// are, and the note number of the n-th (0-based; 60, C, when out of range).
int32_t Genwold_CountNoteNames(const char* text);
int32_t Genwold_NoteNameAt(const char* text, int32_t n);

// A meter "N:M": N beats of M-th notes. N below 1 becomes 4 and above 100
// becomes 100; M is 8 when there is no ':' and anything but 4 or 8 becomes 4.
// Bar and sub-beat lengths are in 60ths of a beat.
struct GenwoldMeter {
  int32_t beats = 0;
  int32_t unit = 0;
  int32_t barLength = 0;  // N x 60 for quarters, N x 20 for eighths
  int32_t subBeat = 0;    // 15 for quarters, 20 for eighths
};
void Genwold_ParseMeter(const char* text, GenwoldMeter* out);

// Voice types, compared ignoring case.
constexpr int32_t GENWOLD_VOICE_RHYTHMIC = 0;
constexpr int32_t GENWOLD_VOICE_FIXED_PATTERN = 1;
constexpr int32_t GENWOLD_VOICE_AMBIENT = 2;
constexpr int32_t GENWOLD_VOICE_FOLLOWS = 3;
constexpr int32_t GENWOLD_VOICE_REPEAT_BAR = 4;
constexpr int32_t GENWOLD_VOICE_LISTENING = 5;
// "Rhythmic"/"R", "FixedPattern"/"Fixed Pattern"/"FP", "Ambient"/"A",
// "Follows"/"F", "RepeatBar"/"Repeat Bar"/"RB", "Listening" or anything
// beginning with "L"; anything else is rhythmic.
int32_t Genwold_ParseVoiceType(const char* text);

// Reads a decimal number (optional sign, digits, point, exponent) from
// [p, end) without regard to the locale. Returns the end of the number, or p
// when there is none (*out is then 0). "inf" and "nan" read as what they
// name; a number too large for a double reads as the largest double.
const char* Genwold_ParseNumber(const char* p, const char* end, double* out);

// Rule weights: up to count blank-separated decimal numbers into out as 8.24
// values (the rest 0). A negative number or one that is not finite reads as
// 0. When the largest weight is above 1.0, or lies in the band about 0.127
// (2113929..2147483) that older texts used as their full scale, every weight
// is rescaled so that the largest becomes 1.0. The arithmetic is in doubles
// and 64-bit integers, so "200 100" reads as 1.0 and 0.5. Returns how many
// numbers were read (at most count).
int32_t Genwold_ParseWeights(const char* text, int32_t count, int32_t* out);
// The weights as "%.4f" numbers separated by one blank.
void Genwold_FormatWeights(const int32_t* weights, int32_t count, std::string* out);

// Envelopes: items "a-b%=v" or "a%=v" separated by blanks set the 16.16
// entries a..b (a alone without "-" before "=", or when b < a) to v, clamped
// to 0..127 (a value that is not a finite number is 0). Parsing stops at an
// item without "=", at a above 100, after an item whose b is below a, and
// once b reaches 100. Entries are cleared first, so those not named are 0.
// Returns the number of items applied.
int32_t Genwold_ParseEnvelope(const char* text, int32_t* entries);
// Run-length items of the entries' integer parts joined by one blank, e.g.
// "0-100%=64" or "0%=10 1-49%=0 50%=20 51-100%=0".
void Genwold_FormatEnvelope(const int32_t* entries, std::string* out);
// The envelope at a percent in 8.24: at or below 0 entry 0, at or above 100
// entry 100; otherwise with step the entry of the whole percent, without it
// the straight line between that entry and the next. The integer part.
int32_t Genwold_EnvelopeValue(const int32_t* entries, int32_t percent824, int32_t step);
