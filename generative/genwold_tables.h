#pragma once
// The vocabulary of generative documents: the seven object types, the
// parameter table (ids, names, default texts, kinds, ranges, apply handlers,
// short labels) and the value names of the enumerated parameters.
//
// Parameter ids are unique across the whole table, so an id alone names a
// row. For the enumerated kinds (5, 6, 7 and 16) a row's minimum and maximum
// are indices into the value-name table, and the legal texts are the names
// in that index range.

#include <cstdint>

// Object type ids, in table order.
constexpr int32_t GENWOLD_TYPE_FILE = 1;
constexpr int32_t GENWOLD_TYPE_FREQUENCY_JUMP_RULE = 2;  // shown as "Next Note Rule"
constexpr int32_t GENWOLD_TYPE_HARMONY_RULE = 3;
constexpr int32_t GENWOLD_TYPE_RHYTHM_RULE = 4;
constexpr int32_t GENWOLD_TYPE_SCALE_RULE = 5;
constexpr int32_t GENWOLD_TYPE_PIECE = 6;
constexpr int32_t GENWOLD_TYPE_VOICE = 7;
constexpr int32_t GENWOLD_TYPE_COUNT = 7;

// Parameter kinds.
constexpr int32_t GENWOLD_KIND_TEXT = 1;
constexpr int32_t GENWOLD_KIND_INTEGER = 2;
constexpr int32_t GENWOLD_KIND_PER_MILLE = 3;
constexpr int32_t GENWOLD_KIND_NOTE_NUMBER = 4;
constexpr int32_t GENWOLD_KIND_ENUMERATION = 5;
constexpr int32_t GENWOLD_KIND_PATCH = 6;       // program or drum key name
constexpr int32_t GENWOLD_KIND_NOTE_NAMES = 7;  // one note name or a list of them
constexpr int32_t GENWOLD_KIND_CONTROLLER = 8;  // MIDI controller number
constexpr int32_t GENWOLD_KIND_WEIGHTS = 9;
constexpr int32_t GENWOLD_KIND_ENVELOPE = 10;
constexpr int32_t GENWOLD_KIND_HARMONY_RULE_NAME = 11;
constexpr int32_t GENWOLD_KIND_SCALE_RULE_NAME = 12;
constexpr int32_t GENWOLD_KIND_NEXT_NOTE_RULE_NAME = 13;
constexpr int32_t GENWOLD_KIND_RHYTHM_RULE_NAME = 14;
constexpr int32_t GENWOLD_KIND_VOICE_NAME = 15;
constexpr int32_t GENWOLD_KIND_VOICE_TYPE = 16;
constexpr int32_t GENWOLD_KIND_NOTES = 18;  // multi-line text
constexpr int32_t GENWOLD_KIND_PATTERN = 19;
constexpr int32_t GENWOLD_KIND_SCRIPT = 20;

// Parameter ids the document code itself needs.
constexpr int32_t GENWOLD_PARAM_HARMONY_WEIGHTS = 5;
constexpr int32_t GENWOLD_PARAM_NEXT_NOTE_WEIGHTS = 6;
constexpr int32_t GENWOLD_PARAM_SCALE_WEIGHTS = 7;
constexpr int32_t GENWOLD_PARAM_RHYTHM_WEIGHTS = 8;
constexpr int32_t GENWOLD_PARAM_PIECE_LENGTH = 15;
constexpr int32_t GENWOLD_PARAM_PATTERNS = 51;
constexpr int32_t GENWOLD_PARAM_VOICE_TYPE = 69;
constexpr int32_t GENWOLD_PARAM_ID_MAX = 323;  // the largest id in the table

// Parameter ids the composer reads. Piece:
constexpr int32_t GENWOLD_PARAM_TEMPO = 10;
constexpr int32_t GENWOLD_PARAM_TEMPO_RANGE = 11;
constexpr int32_t GENWOLD_PARAM_METER = 14;
constexpr int32_t GENWOLD_PARAM_PIECE_LENGTH_RANGE = 16;
constexpr int32_t GENWOLD_PARAM_PIECE_GAP = 17;
constexpr int32_t GENWOLD_PARAM_PIECE_GAP_RANGE = 18;
constexpr int32_t GENWOLD_PARAM_PIECE_ROOTS = 19;
constexpr int32_t GENWOLD_PARAM_PIECE_NEXT_NOTE_RULES = 25;
constexpr int32_t GENWOLD_PARAM_PIECE_HARMONY_RULES = 26;
constexpr int32_t GENWOLD_PARAM_PIECE_SCALE_RULES = 27;
constexpr int32_t GENWOLD_PARAM_TEMPO_ENVELOPE = 72;
constexpr int32_t GENWOLD_PARAM_AUTO_RESTART = 291;
// Voice:
constexpr int32_t GENWOLD_PARAM_AMBIENT_UNITS = 33;
constexpr int32_t GENWOLD_PARAM_AMBIENT_GAP_MIN = 34;
constexpr int32_t GENWOLD_PARAM_AMBIENT_GAP_RANGE = 35;
constexpr int32_t GENWOLD_PARAM_AMBIENT_DURATION = 36;
constexpr int32_t GENWOLD_PARAM_AMBIENT_DURATION_RANGE = 37;
constexpr int32_t GENWOLD_PARAM_REPEAT_BARS_PERCENT = 38;
constexpr int32_t GENWOLD_PARAM_REPEAT_HISTORY_RANGE = 39;
constexpr int32_t GENWOLD_PARAM_CHORUS = 40;
constexpr int32_t GENWOLD_PARAM_FOLLOW_VOICE = 41;
constexpr int32_t GENWOLD_PARAM_FOLLOW_SHIFT = 42;
constexpr int32_t GENWOLD_PARAM_PITCH = 43;
constexpr int32_t GENWOLD_PARAM_PITCH_RANGE = 44;
constexpr int32_t GENWOLD_PARAM_HARMONIZE = 46;
constexpr int32_t GENWOLD_PARAM_PATCH = 48;
constexpr int32_t GENWOLD_PARAM_MIDI_CHANNEL = 49;
constexpr int32_t GENWOLD_PARAM_MUTE = 50;
constexpr int32_t GENWOLD_PARAM_PATTERNS_USE_PERCENT = 52;
constexpr int32_t GENWOLD_PARAM_PHRASE_LENGTH = 53;
constexpr int32_t GENWOLD_PARAM_PHRASE_LENGTH_RANGE = 54;
constexpr int32_t GENWOLD_PARAM_PORTAMENTO = 55;
constexpr int32_t GENWOLD_PARAM_PHRASE_GAPS = 56;
constexpr int32_t GENWOLD_PARAM_PHRASE_GAPS_RANGE = 57;
constexpr int32_t GENWOLD_PARAM_REVERB = 58;
constexpr int32_t GENWOLD_PARAM_PAN = 59;
constexpr int32_t GENWOLD_PARAM_CHANNEL_SHARING = 60;
constexpr int32_t GENWOLD_PARAM_VOICE_NEXT_NOTE_RULES = 61;
constexpr int32_t GENWOLD_PARAM_VOICE_HARMONY_RULES = 62;
constexpr int32_t GENWOLD_PARAM_VOICE_RHYTHM_RULES = 63;
constexpr int32_t GENWOLD_PARAM_VOICE_SCALE_RULES = 64;
constexpr int32_t GENWOLD_PARAM_VELOCITY = 65;
constexpr int32_t GENWOLD_PARAM_VELOCITY_RANGE = 66;
constexpr int32_t GENWOLD_PARAM_VELOCITY_CHANGE = 67;
constexpr int32_t GENWOLD_PARAM_VELOCITY_CHANGE_RANGE = 68;
constexpr int32_t GENWOLD_PARAM_VOLUME = 70;
constexpr int32_t GENWOLD_PARAM_MUTATION_FACTOR = 80;
constexpr int32_t GENWOLD_PARAM_MUTATE_BARS = 81;
constexpr int32_t GENWOLD_PARAM_MUTATE_BARS_RANGE = 82;
constexpr int32_t GENWOLD_PARAM_DAMPER = 86;
constexpr int32_t GENWOLD_PARAM_VOICE_METER = 97;
constexpr int32_t GENWOLD_PARAM_FOLLOW_SHIFT_RANGE = 98;
constexpr int32_t GENWOLD_PARAM_FOLLOW_DELAY_UNIT = 99;
constexpr int32_t GENWOLD_PARAM_FOLLOW_DELAY = 100;
constexpr int32_t GENWOLD_PARAM_FOLLOW_STRATEGY = 101;
constexpr int32_t GENWOLD_PARAM_FOLLOW_PERCENT = 102;
constexpr int32_t GENWOLD_PARAM_FOLLOW_DELAY_RANGE = 103;
constexpr int32_t GENWOLD_PARAM_MUTATE_RHYTHM = 104;
constexpr int32_t GENWOLD_PARAM_DAMPER_RELEASE = 109;
constexpr int32_t GENWOLD_PARAM_REPEAT_FOR_BARS = 135;
constexpr int32_t GENWOLD_PARAM_REPEAT_FOR_BARS_RANGE = 136;
constexpr int32_t GENWOLD_PARAM_REPEAT_HISTORY = 137;
constexpr int32_t GENWOLD_PARAM_REPEAT_VOICE = 138;
constexpr int32_t GENWOLD_PARAM_PHRASE_NOTE_REST = 139;
constexpr int32_t GENWOLD_PARAM_BEND_OFFSET = 140;
constexpr int32_t GENWOLD_PARAM_MICRO_DELAY_CHANGE = 146;
constexpr int32_t GENWOLD_PARAM_MICRO_DELAY_OFFSET = 147;
constexpr int32_t GENWOLD_PARAM_MICRO_DELAY_RANGE = 148;
constexpr int32_t GENWOLD_PARAM_MICRO_PITCH_CHANGE = 149;
constexpr int32_t GENWOLD_PARAM_MICRO_PITCH_RANGE = 150;
constexpr int32_t GENWOLD_PARAM_MICRO_PITCH_UPDATE = 151;
constexpr int32_t GENWOLD_PARAM_MICRO_PITCH_UPDATE_RANGE = 152;
constexpr int32_t GENWOLD_PARAM_MICRO_VOLUME_CHANGE = 153;
constexpr int32_t GENWOLD_PARAM_MICRO_VOLUME_RANGE = 154;
constexpr int32_t GENWOLD_PARAM_MICRO_VOLUME_UPDATE = 155;
constexpr int32_t GENWOLD_PARAM_MICRO_VOLUME_UPDATE_RANGE = 156;
constexpr int32_t GENWOLD_PARAM_BEND_SENSITIVITY = 157;
constexpr int32_t GENWOLD_PARAM_HARMONIC_CONTENT = 165;
constexpr int32_t GENWOLD_PARAM_CHORD_DEPTH = 192;
constexpr int32_t GENWOLD_PARAM_CHORD_PITCH_OFFSET = 193;
constexpr int32_t GENWOLD_PARAM_CHORD_DELAY = 194;
constexpr int32_t GENWOLD_PARAM_CHORD_DEPTH_PERCENT = 195;
constexpr int32_t GENWOLD_PARAM_CHORD_DELAY_UNIT = 197;
constexpr int32_t GENWOLD_PARAM_CHORD_VELOCITY_FACTOR = 198;
constexpr int32_t GENWOLD_PARAM_CHORD_DELAY_RANGE = 199;
constexpr int32_t GENWOLD_PARAM_CHORD_DEPTH_RANGE = 200;
constexpr int32_t GENWOLD_PARAM_CHORD_STRATEGY = 201;
constexpr int32_t GENWOLD_PARAM_CHORD_SHIFT = 202;
constexpr int32_t GENWOLD_PARAM_CHORD_SHIFT_RANGE = 203;
constexpr int32_t GENWOLD_PARAM_ENVELOPE1_CC = 292;
constexpr int32_t GENWOLD_PARAM_ENVELOPE1_ENABLED = 293;
constexpr int32_t GENWOLD_PARAM_ENVELOPE2_CC = 294;
constexpr int32_t GENWOLD_PARAM_ENVELOPE2_ENABLED = 295;
constexpr int32_t GENWOLD_PARAM_USE_PATCH = 296;
constexpr int32_t GENWOLD_PARAM_CC_INSTEAD_OF_NOTE = 297;
constexpr int32_t GENWOLD_PARAM_CC_NOTE_ON = 298;
constexpr int32_t GENWOLD_PARAM_CC_FOR_VELOCITY = 299;
constexpr int32_t GENWOLD_PARAM_CC_VELOCITY = 300;
constexpr int32_t GENWOLD_PARAM_CC_FOR_NOTE_OFF = 301;
constexpr int32_t GENWOLD_PARAM_CC_NOTE_OFF = 302;
constexpr int32_t GENWOLD_PARAM_VOICE_ROOT = 303;
// The two user controllers of a voice, each row by controller (0 or 1).
constexpr int32_t GENWOLD_PARAM_UC_COMMAND[2] = {184, 204};
constexpr int32_t GENWOLD_PARAM_UC_MODE[2] = {185, 205};
constexpr int32_t GENWOLD_PARAM_UC_MINIMUM[2] = {186, 206};
constexpr int32_t GENWOLD_PARAM_UC_RANGE[2] = {187, 207};
constexpr int32_t GENWOLD_PARAM_UC_CHANGE[2] = {188, 208};
constexpr int32_t GENWOLD_PARAM_UC_CHANGE_RANGE[2] = {189, 209};
constexpr int32_t GENWOLD_PARAM_UC_UPDATE[2] = {190, 210};
constexpr int32_t GENWOLD_PARAM_UC_UPDATE_RANGE[2] = {191, 211};
constexpr int32_t GENWOLD_PARAM_UC_UPDATE_UNIT[2] = {304, 305};
constexpr int32_t GENWOLD_PARAM_UC_PHASE_SHIFT[2] = {306, 307};
constexpr int32_t GENWOLD_PARAM_UC_CYCLE[2] = {212, 213};

// Rule weights: 12 for the next-note, harmony and scale rules, 9 for the
// rhythm rule (one per duration).
constexpr int32_t GENWOLD_WEIGHTS_MAX = 12;
constexpr int32_t GENWOLD_RHYTHM_WEIGHTS = 9;
// Envelopes: one 16.16 entry per percent 0..100.
constexpr int32_t GENWOLD_ENVELOPE_ENTRIES = 101;

// How a value reaches the running composer when it is applied: NONE rows are
// only stored; the others name the handler family that turns the text into
// the runtime object's working value (and for some sends MIDI at once).
enum GenwoldApply : int32_t {
  GENWOLD_APPLY_NONE = 0,
  GENWOLD_APPLY_INTEGER,            // the leading decimal integer
  GENWOLD_APPLY_YES_NO,             // "y" or "Y" first is yes
  GENWOLD_APPLY_UNIT,               // b beats, s thousandths, else full seconds
  GENWOLD_APPLY_CHORD_UNIT,         // b beats, s thousandths, else quantized beats
  GENWOLD_APPLY_UPDATE_UNIT,        // s thousandths, else full seconds
  GENWOLD_APPLY_STRATEGY,           // c chordal, i interval in scale, else shift
  GENWOLD_APPLY_CONTROLLER_NUMBER,  // "?" is 11
  GENWOLD_APPLY_CONTROLLER_MODE,    // the leading integer, -1..4
  GENWOLD_APPLY_ENVELOPE,
  GENWOLD_APPLY_RULE_WEIGHTS,
  GENWOLD_APPLY_TEMPO,
  GENWOLD_APPLY_METER,
  GENWOLD_APPLY_VOICE_METER,
  GENWOLD_APPLY_PIECE_ROOTS,
  GENWOLD_APPLY_VOICE_ROOT,
  GENWOLD_APPLY_PIECE_RULES,
  GENWOLD_APPLY_VOICE_RULES,
  GENWOLD_APPLY_RHYTHM_RULES,
  GENWOLD_APPLY_FOLLOW_VOICE,
  GENWOLD_APPLY_REPEAT_VOICE,
  GENWOLD_APPLY_VOLUME_PAN,
  GENWOLD_APPLY_PATTERNS,
  GENWOLD_APPLY_PATCH,
  GENWOLD_APPLY_MIDI_CHANNEL,
  GENWOLD_APPLY_VOICE_TYPE,
  GENWOLD_APPLY_MUTE,
  GENWOLD_APPLY_CONTROLLER_AT_ONCE,  // chorus, reverb, harmonic content
  GENWOLD_APPLY_DAMPER,
  GENWOLD_APPLY_PORTAMENTO,
  GENWOLD_APPLY_BEND_SENSITIVITY,
  GENWOLD_APPLY_BEND_OFFSET,
  GENWOLD_APPLY_COUNT
};

struct GenwoldObjectType {
  int32_t id;
  const char* name;          // "Frequency Jump Rule"
  const char* nameNoBlanks;  // "FrequencyJumpRule": the XML element name
  const char* displayName;   // "Next Note Rule"
};

struct GenwoldParamRow {
  int32_t objectType;  // 0 in the closing row
  int32_t id;
  const char* name;
  const char* defaultText;
  int32_t kind;
  int32_t minimum;  // value range, or value-name indices for enumerated kinds
  int32_t maximum;
  GenwoldApply apply;
  const char* label;  // short label for compact editors, or null
};

struct GenwoldValueName {
  int32_t index;  // 0 in the closing entry
  const char* text;
};

constexpr int32_t GENWOLD_PARAM_ROW_COUNT = 170;
constexpr int32_t GENWOLD_VALUE_NAME_COUNT = 260;

extern const GenwoldObjectType GenwoldObjectTypes[GENWOLD_TYPE_COUNT];
// In table order, grouped by object type, closed by an all-zero row.
extern const GenwoldParamRow GenwoldParamRows[GENWOLD_PARAM_ROW_COUNT + 1];
// Ordered as stored (the chord delay units come as 26, 24, 25), closed by a
// zero entry; look names up by index, never by position.
extern const GenwoldValueName GenwoldValueNames[GENWOLD_VALUE_NAME_COUNT + 1];

// The type row of an id, or null.
const GenwoldObjectType* Genwold_FindObjectType(int32_t typeId);
// The row of a parameter id, or null.
const GenwoldParamRow* Genwold_FindParamRow(int32_t id);
// The first row of a type and the number of its rows (null and 0 for an
// unknown type).
const GenwoldParamRow* Genwold_FirstParamRow(int32_t typeId, int32_t* count);
// The text of a value-name index, or null.
const char* Genwold_ValueName(int32_t index);
// The index in minimum..maximum whose name equals text exactly, or 0.
int32_t Genwold_FindValueName(const char* text, int32_t minimum, int32_t maximum);
// The number of weights a parameter holds (12 or 9), 0 for other ids.
int32_t Genwold_WeightCount(int32_t paramId);
