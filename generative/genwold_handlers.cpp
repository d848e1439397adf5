/*
 * Turns a parameter value, held as text, weights or an envelope, into the working state of a
 * voice, piece or rule. Genwold_ApplyHandler maps a row's handler family to a plain function, and
 * each such function opens with an Applying, which takes the composer lock and holds it until the
 * handler returns. Handlers tied to one kind of object then check its type id and leave an object
 * of another kind unchanged. Families that merely store an integer share ApplyStored, which gets
 * its number from Genwold_ParseStoredValue; that parser needs no object and no lock, so it can be
 * called by itself.
 */
#include "generative/genwold_handlers.h"

#include "generative/composer.h"
#include "generative/genwold_file.h"
#include "generative/genwold_values.h"

namespace {

bool IsQuestionMark(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  if (*text != '?') return false;
  ++text;
  while (*text == ' ' || *text == '\t') ++text;
  return *text == '\0';
}

// Narrows by type id rather than by dynamic_cast, so the id an object reports must match its real
// class. Null means another kind of object, not an error; the object itself must not be null.
Voice* AsVoice(KqRuntimeClass* o) {
  return o->GetTypeId() == GENWOLD_TYPE_VOICE ? static_cast<Voice*>(o) : nullptr;
}

Piece* AsPiece(KqRuntimeClass* o) {
  return o->GetTypeId() == GENWOLD_TYPE_PIECE ? static_cast<Piece*>(o) : nullptr;
}

// The range test takes in both ends and relies on the rule type ids being contiguous. A new type
// id placed between the two bounds would be cast to BaseRule as well, so it has to belong to a
// class derived from it.
BaseRule* AsRule(KqRuntimeClass* o) {
  const int32_t type = o->GetTypeId();
  return type >= GENWOLD_TYPE_FREQUENCY_JUMP_RULE && type <= GENWOLD_TYPE_SCALE_RULE
             ? static_cast<BaseRule*>(o)
             : nullptr;
}

// Every handler runs under the composer lock, so a change from the user
// interface never meets a voice halfway through a note.
class Applying {
 public:
  // Both pointers must be valid, since the composer and the row are reached through them without a
  // check.
  Applying(KqRuntimeClass* o, genwold_File_ParameterInstance* v)
      : lock_(o->GetComposer()->Lock()),
        object(o),
        id(v->GetRow()->id),
        text(v->GetValueText()),
        value(v) {}
  // Declared first because members are constructed in order of declaration: the lock is already
  // held when the row id and the text are read, and it is released after the other members are
  // gone.
  ZvMutexLock lock_;
  KqRuntimeClass* object;
  int32_t id;
  const char* text;
  genwold_File_ParameterInstance* value;
};

// Works on an object of whatever type, because SetInt is keyed by the row id. When the row's
// family has no integer form the parse returns false and the object keeps its old value.
void ApplyStored(KqRuntimeClass* o, genwold_File_ParameterInstance* v) {
  Applying a(o, v);
  int32_t x = 0;
  if (Genwold_ParseStoredValue(v->GetRow(), a.text, &x)) o->SetInt(a.id, x);
}

void ApplyEnvelope(KqRuntimeClass* o, genwold_File_ParameterInstance* v) {
  Applying a(o, v);
  if (Voice* voice = AsVoice(o)) {
    voice->ApplyEnvelope(a.id, v->GetEnvelope());
  } else if (Piece* piece = AsPiece(o)) {
    // A voice takes the envelope pointer as it is, but a piece copies the entries one by one. A
    // null envelope clears the tempo envelope to zeros, so nothing of an earlier one remains.
    const int32_t* e = v->GetEnvelope();
    for (int32_t i = 0; i < GENWOLD_ENVELOPE_ENTRIES; ++i) piece->tempoEnvelope[i] = e ? e[i] : 0;
  }
}

void ApplyRuleWeights(KqRuntimeClass* o, genwold_File_ParameterInstance* v) {
  Applying a(o, v);
  if (BaseRule* rule = AsRule(o)) rule->SetWeights(v->GetWeights(), v->GetWeightCount());
}

void ApplyTempo(KqRuntimeClass* o, genwold_File_ParameterInstance* v) {
  Applying a(o, v);
  if (Piece* piece = AsPiece(o)) {
    // UpdateTempo takes no argument, so the new number has to be stored before the call.
    piece->SetInt(a.id, Genwold_ParseInteger(a.text));
    piece->UpdateTempo();
  }
}

void ApplyMeter(KqRuntimeClass* o, genwold_File_ParameterInstance* v) {
  Applying a(o, v);
  if (Piece* piece = AsPiece(o)) Genwold_ParseMeter(a.text, &piece->meter);
}

void ApplyVoiceMeter(KqRuntimeClass* o, genwold_File_ParameterInstance* v) {
  Applying a(o, v);
  Voice* voice = AsVoice(o);
  if (!voice) return;
  if (IsQuestionMark(a.text)) {
    // A question mark drops the voice's own meter and puts back a default-constructed one, so no
    // part of the earlier meter survives.
    voice->meter = GenwoldMeter();
  } else {
    Genwold_ParseMeter(a.text, &voice->meter);
  }
}

// Picks one of the listed note names at random each time the value is applied, so applying the
// same text again can give another root.
void ApplyPieceRoots(KqRuntimeClass* o, genwold_File_ParameterInstance* v) {
  Applying a(o, v);
  Piece* piece = AsPiece(o);
  if (!piece) return;
  const int32_t count = Genwold_CountNoteNames(a.text);
  // Text without note names gives the fixed root 60. Returning here also keeps the modulo below
  // from dividing by zero, and leaves the composer's random sequence where it was.
  if (count <= 0) {
    piece->root = 60;
    return;
  }
  // The low eight bits are dropped and the rest is reduced to an index from 0 to count - 1. With x
  // = 2565 and four names, 2565 >> 8 is 10 and 10 % 4 is 2, so the name at index 2 is taken. The
  // unsigned arithmetic keeps the index from going negative.
  const uint32_t x = ZvRandom_Next(&o->GetComposer()->random);
  piece->root =
      Genwold_NoteNameAt(a.text, static_cast<int32_t>((x >> 8) % static_cast<uint32_t>(count)));
}

// A question mark stores -1 instead of a parsed note.
void ApplyVoiceRoot(KqRuntimeClass* o, genwold_File_ParameterInstance* v) {
  Applying a(o, v);
  if (Voice* voice = AsVoice(o))
    voice->root = IsQuestionMark(a.text) ? -1 : Genwold_ParseNoteName(a.text);
}

// One handler serves three parameters, and the row id decides which rule pointer is replaced. The
// type passed to FindRule must agree with the class in the static_cast beside it, as the cast
// checks nothing.
void ApplyPieceRules(KqRuntimeClass* o, genwold_File_ParameterInstance* v) {
  Applying a(o, v);
  Piece* piece = AsPiece(o);
  if (!piece) return;
  Composer* c = o->GetComposer();
  switch (a.id) {
    case GENWOLD_PARAM_PIECE_NEXT_NOTE_RULES:
      piece->nextNoteRule =
          static_cast<FJRule*>(c->FindRule(a.text, GENWOLD_TYPE_FREQUENCY_JUMP_RULE));
      break;
    case GENWOLD_PARAM_PIECE_HARMONY_RULES:
      piece->harmonyRule = static_cast<HRule*>(c->FindRule(a.text, GENWOLD_TYPE_HARMONY_RULE));
      break;
    case GENWOLD_PARAM_PIECE_SCALE_RULES:
      piece->scaleRule = static_cast<SRule*>(c->FindRule(a.text, GENWOLD_TYPE_SCALE_RULE));
      break;
    default:
      break;
  }
}

// Like the piece's version, but a question mark borrows the rule the piece holds at this moment.
// The pointer is copied, so the piece's own rule has to be set before the voice's value is
// applied. Without a piece the borrowed rule is null.
void ApplyVoiceRules(KqRuntimeClass* o, genwold_File_ParameterInstance* v) {
  Applying a(o, v);
  Voice* voice = AsVoice(o);
  if (!voice) return;
  Composer* c = o->GetComposer();
  const Piece* piece = c->GetPiece();
  const bool usePiece = IsQuestionMark(a.text);
  switch (a.id) {
    case GENWOLD_PARAM_VOICE_NEXT_NOTE_RULES:
      voice->nextNoteRule = usePiece ? (piece ? piece->nextNoteRule : nullptr)
                                     : c->FindRule(a.text, GENWOLD_TYPE_FREQUENCY_JUMP_RULE);
      break;
    case GENWOLD_PARAM_VOICE_HARMONY_RULES:
      voice->harmonyRule = usePiece ? (piece ? piece->harmonyRule : nullptr)
                                    : c->FindRule(a.text, GENWOLD_TYPE_HARMONY_RULE);
      break;
    case GENWOLD_PARAM_VOICE_SCALE_RULES:
      voice->scaleRule = usePiece ? (piece ? piece->scaleRule : nullptr)
                                  : c->FindRule(a.text, GENWOLD_TYPE_SCALE_RULE);
      break;
    default:
      break;
  }
}

void ApplyRhythmRules(KqRuntimeClass* o, genwold_File_ParameterInstance* v) {
  Applying a(o, v);
  if (Voice* voice = AsVoice(o))
    voice->rhythmRule = o->GetComposer()->FindRule(a.text, GENWOLD_TYPE_RHYTHM_RULE);
}

void ApplyFollowVoice(KqRuntimeClass* o, genwold_File_ParameterInstance* v) {
  Applying a(o, v);
  Voice* voice = AsVoice(o);
  if (!voice) return;
  voice->followName = a.text;
  // Until every voice exists the composer links them all at once.
  if (o->GetComposer()->IsReady()) voice->LinkFollow();
}

void ApplyRepeatVoice(KqRuntimeClass* o, genwold_File_ParameterInstance* v) {
  Applying a(o, v);
  Voice* voice = AsVoice(o);
  if (!voice) return;
  voice->repeatName = a.text;
  // Linked under the same condition as the followed voice: before the composer is ready, the name
  // alone is recorded.
  if (o->GetComposer()->IsReady()) voice->LinkRepeat();
}

void ApplyVolumePan(KqRuntimeClass* o, genwold_File_ParameterInstance* v) {
  Applying a(o, v);
  if (Voice* voice = AsVoice(o)) voice->ApplyVolumePan(a.id, v->GetEnvelope());
}

void ApplyPatterns(KqRuntimeClass* o, genwold_File_ParameterInstance* v) {
  Applying a(o, v);
  if (Voice* voice = AsVoice(o)) voice->ApplyPatterns(a.text);
}

void ApplyPatch(KqRuntimeClass* o, genwold_File_ParameterInstance* v) {
  Applying a(o, v);
  if (Voice* voice = AsVoice(o)) voice->ApplyPatch(a.text);
}

void ApplyMidiChannel(KqRuntimeClass* o, genwold_File_ParameterInstance* v) {
  Applying a(o, v);
  Voice* voice = AsVoice(o);
  if (!voice) return;
  // Parsed once, so the stored integer and the channel handed to the voice cannot differ.
  const int32_t value = Genwold_ParseInteger(a.text);
  voice->SetInt(a.id, value);
  voice->ApplyMidiChannel(value);
}

void ApplyVoiceType(KqRuntimeClass* o, genwold_File_ParameterInstance* v) {
  Applying a(o, v);
  if (Voice* voice = AsVoice(o)) voice->ApplyVoiceType(Genwold_ParseVoiceType(a.text));
}

void ApplyMute(KqRuntimeClass* o, genwold_File_ParameterInstance* v) {
  Applying a(o, v);
  if (Voice* voice = AsVoice(o)) voice->ApplyMute(Genwold_ParseYesNo(a.text) != 0);
}

// Stores the integer, then lets the voice send what it sends at once.
template <void (Voice::*Send)()>
void ApplyAndSend(KqRuntimeClass* o, genwold_File_ParameterInstance* v) {
  // The member function is a template argument, not a runtime one, so each instance is still an
  // ordinary function that fits GenwoldApplyFn. The integer is stored first because Send receives
  // no value.
  Applying a(o, v);
  Voice* voice = AsVoice(o);
  if (!voice) return;
  voice->SetInt(a.id, Genwold_ParseInteger(a.text));
  (voice->*Send)();
}

// Kept apart from ApplyAndSend because SendController needs the row id to know which controller to
// send.
void ApplyControllerAtOnce(KqRuntimeClass* o, genwold_File_ParameterInstance* v) {
  Applying a(o, v);
  Voice* voice = AsVoice(o);
  if (!voice) return;
  voice->SetInt(a.id, Genwold_ParseInteger(a.text));
  voice->SendController(a.id);
}

}  // namespace

// Picks the parser by the row's family. On false, out is left untouched; null text is read as
// empty text.
bool Genwold_ParseStoredValue(const GenwoldParamRow* row, const char* text, int32_t* out) {
  if (!row || !out) return false;
  if (!text) text = "";
  switch (row->apply) {
    case GENWOLD_APPLY_INTEGER:
      // Controller rows read "?" as controller 11 whichever family stores them.
      *out = row->kind == GENWOLD_KIND_CONTROLLER ? Genwold_ParseControllerNumber(text)
                                                  : Genwold_ParseInteger(text);
      return true;
    case GENWOLD_APPLY_YES_NO:
      *out = Genwold_ParseYesNo(text);
      return true;
    case GENWOLD_APPLY_UNIT:
      *out = Genwold_ParseUnit(text);
      return true;
    case GENWOLD_APPLY_CHORD_UNIT:
      *out = Genwold_ParseChordUnit(text);
      return true;
    case GENWOLD_APPLY_UPDATE_UNIT:
      *out = Genwold_ParseUpdateUnit(text);
      return true;
    case GENWOLD_APPLY_STRATEGY:
      *out = Genwold_ParseStrategy(text);
      return true;
    case GENWOLD_APPLY_CONTROLLER_NUMBER:
      *out = Genwold_ParseControllerNumber(text);
      return true;
    case GENWOLD_APPLY_CONTROLLER_MODE:
      *out = Genwold_ParseInteger(text);
      return true;
    // These families have handlers of their own that do more than store. Here they yield the plain
    // number, with nothing sent and no tempo updated.
    case GENWOLD_APPLY_TEMPO:
    case GENWOLD_APPLY_MIDI_CHANNEL:
    case GENWOLD_APPLY_CONTROLLER_AT_ONCE:
    case GENWOLD_APPLY_DAMPER:
    case GENWOLD_APPLY_PORTAMENTO:
    case GENWOLD_APPLY_BEND_SENSITIVITY:
    case GENWOLD_APPLY_BEND_OFFSET:
      *out = Genwold_ParseInteger(text);
      return true;
    case GENWOLD_APPLY_MUTE:
      *out = Genwold_ParseYesNo(text);
      return true;
    default:
      return false;
  }
}

// Returns null for a family without a handler, so callers must test the result before calling it.
GenwoldApplyFn Genwold_ApplyHandler(GenwoldApply apply) {
  switch (apply) {
    // All eight can share one function because ApplyStored goes back to the row's family to choose
    // the parser. A family added here also needs a case in Genwold_ParseStoredValue, or its values
    // would be dropped.
    case GENWOLD_APPLY_INTEGER:
    case GENWOLD_APPLY_YES_NO:
    case GENWOLD_APPLY_UNIT:
    case GENWOLD_APPLY_CHORD_UNIT:
    case GENWOLD_APPLY_UPDATE_UNIT:
    case GENWOLD_APPLY_STRATEGY:
    case GENWOLD_APPLY_CONTROLLER_NUMBER:
    case GENWOLD_APPLY_CONTROLLER_MODE:
      return ApplyStored;
    case GENWOLD_APPLY_ENVELOPE:
      return ApplyEnvelope;
    case GENWOLD_APPLY_RULE_WEIGHTS:
      return ApplyRuleWeights;
    case GENWOLD_APPLY_TEMPO:
      return ApplyTempo;
    case GENWOLD_APPLY_METER:
      return ApplyMeter;
    case GENWOLD_APPLY_VOICE_METER:
      return ApplyVoiceMeter;
    case GENWOLD_APPLY_PIECE_ROOTS:
      return ApplyPieceRoots;
    case GENWOLD_APPLY_VOICE_ROOT:
      return ApplyVoiceRoot;
    case GENWOLD_APPLY_PIECE_RULES:
      return ApplyPieceRules;
    case GENWOLD_APPLY_VOICE_RULES:
      return ApplyVoiceRules;
    case GENWOLD_APPLY_RHYTHM_RULES:
      return ApplyRhythmRules;
    case GENWOLD_APPLY_FOLLOW_VOICE:
      return ApplyFollowVoice;
    case GENWOLD_APPLY_REPEAT_VOICE:
      return ApplyRepeatVoice;
    case GENWOLD_APPLY_VOLUME_PAN:
      return ApplyVolumePan;
    case GENWOLD_APPLY_PATTERNS:
      return ApplyPatterns;
    case GENWOLD_APPLY_PATCH:
      return ApplyPatch;
    case GENWOLD_APPLY_MIDI_CHANNEL:
      return ApplyMidiChannel;
    case GENWOLD_APPLY_VOICE_TYPE:
      return ApplyVoiceType;
    case GENWOLD_APPLY_MUTE:
      return ApplyMute;
    case GENWOLD_APPLY_CONTROLLER_AT_ONCE:
      return ApplyControllerAtOnce;
    case GENWOLD_APPLY_DAMPER:
      return ApplyAndSend<&Voice::SendDamper>;
    case GENWOLD_APPLY_PORTAMENTO:
      return ApplyAndSend<&Voice::SendPortamento>;
    case GENWOLD_APPLY_BEND_SENSITIVITY:
      return ApplyAndSend<&Voice::SendBendSensitivity>;
    case GENWOLD_APPLY_BEND_OFFSET:
      return ApplyAndSend<&Voice::SendBendOffset>;
    default:
      return nullptr;
  }
}
