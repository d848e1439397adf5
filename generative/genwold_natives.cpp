/*
 * Gives Lua scripts a set of genwold_ functions for reading and changing parameters, rule weights
 * and envelopes, drawing random numbers and queueing notes and controllers. A call finds its
 * runtime object through the engine's caller field, and from there its composer, file and
 * instances. Arguments are checked by ArgText and ArgInt; a missing or unsuitable one leads to
 * nil, a default number or no action instead of a Lua error. Edits to weights and envelopes change
 * the stored value first and then reapply it, so that the running objects pick it up.
 * GenwoldLua_RegisterNatives hands the whole name table to an engine.
 */
#include "generative/genwold_natives.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include <lua.hpp>

#include "generative/composer.h"
#include "generative/genwold_file.h"
#include "generative/genwold_values.h"
#include "generative/kq_runtime_class.h"
#include "generative/voice.h"
#include "generative/zv_lua_engine.h"

// Each function reads its arguments, hands them to a helper that does the
// work in C++ (locks and all) and returns plain values, and only then pushes
// its results: a Lua call that fails (out of memory) may longjmp, so nothing
// with a destructor may be alive in the function's own frame when it makes
// one.

namespace {

// ---------------------------------------------------------------------------
// Arguments, read without raising

// A text argument (a string or a number), or null.
const char* ArgText(lua_State* L, int i) {
  // lua_isstring also accepts numbers, and lua_tostring then turns the stack slot itself into a
  // string. The pointer belongs to Lua and stays valid while the argument is on the stack, so it
  // must not be kept after the function returns.
  return lua_isstring(L, i) ? lua_tostring(L, i) : nullptr;
}

// A whole number argument within lo..hi (fractions are cut toward zero).
bool ArgInt(lua_State* L, int i, int64_t lo, int64_t hi, int64_t* out) {
  // Strings that read as numbers pass too, so "12" counts as 12.
  if (!lua_isnumber(L, i)) return false;
  const double d = lua_tonumber(L, i);
  // Written as a negated "inside" test so that NaN, which fails every ordering comparison, is
  // refused. The check comes before the cast because converting a double that does not fit the
  // integer type is undefined. It also applies to the uncut number: with 0..127, 126.9 becomes 126
  // but 127.5 and -0.5 are refused.
  if (!(d >= static_cast<double>(lo) && d <= static_cast<double>(hi))) return false;
  *out = static_cast<int64_t>(d);
  return true;
}

// Numbers a script may hand over: well inside 64 bits and exact in a double.
constexpr int64_t kNumberLimit = int64_t{1} << 52;

// The caller field has to be set before a script runs. It may be null, and the functions below
// allow for that.
KqRuntimeClass* Caller(lua_State* L) {
  return static_cast<KqRuntimeClass*>(ZvLuaEngine::Of(L)->caller);
}

// ---------------------------------------------------------------------------
// Helpers: C++ work, no Lua calls

bool SameNoCase(const char* a, const char* b) {
  // Folds the letters A to Z alone, so the result does not depend on the locale.
  for (; *a && *b; ++a, ++b) {
    const char x = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
    const char y = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
    if (x != y) return false;
  }
  // At least one string has ended here, so the two are equal only if both have: "Tempo" against
  // "tem" compares 'p' with the terminator and fails.
  return *a == *b;
}

// The first value of an instance's parameter named name (exact, else
// without regard to case), or null.
genwold_File_ParameterInstance* ValueByName(genwold_File_ObjectInstance* instance,
                                            const char* name) {
  if (!instance || !name) return nullptr;
  genwold_File_Parameter* found = nullptr;
  {
    // The list mutex covers both walks and is released at the end of this block, before the value
    // is fetched.
    ZvMutexLock lock(instance->parameters.Mutex());
    for (auto* node = instance->parameters.Head(); node && !found; node = node->next)
      if (std::strcmp(node->element->GetRow()->name, name) == 0) found = node->element;
    // Runs only when no exact match was found, so an exact name wins even if a name differing in
    // case stands earlier in the list.
    for (auto* node = instance->parameters.Head(); node && !found; node = node->next)
      if (SameNoCase(node->element->GetRow()->name, name)) found = node->element;
  }
  return found ? found->GetValue(0) : nullptr;
}

genwold_File* FileOf(KqRuntimeClass* self) {
  return self ? self->GetComposer()->GetFile() : nullptr;
}

// The n-th (1-based) instance of a type named by name or display name.
genwold_File_ObjectInstance* InstanceAt(KqRuntimeClass* self, const char* type, int64_t n) {
  // Scripts count from 1 and GetInstance from 0, so n = 1 asks for index 0. The bounds are tested
  // before the subtraction and the cast, which keeps the index from going negative or being cut
  // off.
  genwold_File* file = FileOf(self);
  genwold_File_Object* object = file && type ? file->FindObjectByName(type) : nullptr;
  return object && n >= 1 && n <= INT32_MAX ? object->GetInstance(static_cast<int32_t>(n - 1))
                                            : nullptr;
}

genwold_File_ObjectInstance* InstanceNamed(KqRuntimeClass* self, const char* type,
                                           const char* name) {
  genwold_File* file = FileOf(self);
  genwold_File_Object* object = file && type ? file->FindObjectByName(type) : nullptr;
  return object ? object->FindInstanceByName(name) : nullptr;
}

// The "Value" parameter of a rule instance: 6, 5, 8 or 7 by its type.
genwold_File_ParameterInstance* RuleWeights(KqRuntimeClass* self, const char* type,
                                            const char* name) {
  // The type is looked up by name, so it may turn out not to be a rule at all; the switch then
  // ends in null.
  genwold_File_ObjectInstance* rule = InstanceNamed(self, type, name);
  if (!rule) return nullptr;
  switch (rule->GetObject()->GetType()->id) {
    case GENWOLD_TYPE_FREQUENCY_JUMP_RULE: return rule->FindParameterInstance(6);
    case GENWOLD_TYPE_HARMONY_RULE: return rule->FindParameterInstance(5);
    case GENWOLD_TYPE_RHYTHM_RULE: return rule->FindParameterInstance(8);
    case GENWOLD_TYPE_SCALE_RULE: return rule->FindParameterInstance(7);
    default: return nullptr;
  }
}

void SetText(genwold_File_ParameterInstance* value, const char* text) {
  if (value && text) value->SetValueText(text);
}

Voice* AsVoice(KqRuntimeClass* self) {
  return self && self->GetTypeId() == GENWOLD_TYPE_VOICE ? static_cast<Voice*>(self) : nullptr;
}

// Queues a controller at ticks from 60ths: the reported note's time when a
// composed trigger runs, else the composer's current time, plus delay.
void QueueController(KqRuntimeClass* self, int64_t kqTime, int32_t channel, int32_t controller,
                     int32_t value, int64_t delay60) {
  // The time base, the compose time and the queue are all used under one lock, so the composer
  // cannot move on between working out the tick and queueing the event.
  Composer* composer = self->GetComposer();
  ZvMutexLock lock(composer->Lock());
  const int64_t d = composer->TimeBase();
  // A kqTime of zero or more is itself in 60ths and is scaled together with the delay; a negative
  // one means no note time, and the compose time, already in ticks, is used. With a time base of
  // 480, kqTime 30 and delay 15 give 45 * 480 / 60 = 360. Multiplying before dividing keeps
  // fractions of a beat that dividing first would lose.
  const int64_t tick = kqTime >= 0 ? (kqTime + delay60) * d / 60
                                   : composer->GetComposeTime() + delay60 * d / 60;
  // A negative delay can reach back before the start, so the tick stops at 0. 0xB0 is the MIDI
  // control change status, and its low four bits carry the channel, which must therefore be 0 to
  // 15.
  composer->QueueEvent(tick < 0 ? 0 : tick, static_cast<uint8_t>(0xB0 | channel),
                       static_cast<uint8_t>(controller), static_cast<uint8_t>(value), 3);
}

int32_t BarDuration(KqRuntimeClass* self) {
  Composer* composer = self ? self->GetComposer() : nullptr;
  // 240 is the answer when there is no composer or no piece to ask.
  if (!composer || !composer->GetPiece()) return 240;
  ZvMutexLock lock(composer->Lock());
  return composer->GetPiece()->BarLength();
}

int32_t ElapsedPercent(KqRuntimeClass* self) {
  Composer* composer = self ? self->GetComposer() : nullptr;
  if (!composer) return 0;
  ZvMutexLock lock(composer->Lock());
  // The percentage is fixed point with 24 fraction bits, so the shift leaves whole percents:
  // 0x32800000, which is 50.5, gives 50. The clamp below keeps scripts within 0 to 100.
  const int32_t p = composer->GetPiecePercent() >> 24;
  return p < 0 ? 0 : (p > 100 ? 100 : p);
}

// ---------------------------------------------------------------------------
// The functions

int ParameterSet(lua_State* L) {
  const char* name = ArgText(L, 1);
  const char* text = ArgText(L, 2);
  KqRuntimeClass* self = Caller(L);
  if (self && name && text) SetText(ValueByName(self->GetInstance(), name), text);
  return 0;
}

int ParameterGet(lua_State* L) {
  const char* name = ArgText(L, 1);
  KqRuntimeClass* self = Caller(L);
  genwold_File_ParameterInstance* value =
      self && name ? ValueByName(self->GetInstance(), name) : nullptr;
  // lua_pushstring turns a null pointer into nil, so a script can tell a missing parameter from an
  // empty text.
  lua_pushstring(L, value ? value->GetValueText() : nullptr);
  return 1;
}

int ParameterGetAsNumber(lua_State* L) {
  const char* name = ArgText(L, 1);
  KqRuntimeClass* self = Caller(L);
  // Without a caller the answer is nil, but an unknown or missing name gives 0.
  if (!self) {
    lua_pushnil(L);
    return 1;
  }
  genwold_File_ParameterInstance* value = name ? ValueByName(self->GetInstance(), name) : nullptr;
  lua_pushnumber(L, value ? Genwold_ParseInteger(value->GetValueText()) : 0);
  return 1;
}

int GetRandom(lua_State* L) {
  const uint32_t x = ZvLuaEngine::Of(L)->NextRandom();
  // The 32 random bits are read as a signed number, so about half the results are negative:
  // 0xFFFFFFFF arrives as -1.
  lua_pushnumber(L, static_cast<int32_t>(x));
  return 1;
}

int GetRandomFromTo(lua_State* L) {
  int64_t from = 0, to = 0;
  if (!ArgInt(L, 1, -kNumberLimit, kNumberLimit, &from) ||
      !ArgInt(L, 2, -kNumberLimit, kNumberLimit, &to)) {
    lua_pushnil(L);
    return 1;
  }
  // Drawn before the range is looked at, so the engine's sequence advances even when to is not
  // above from and the answer is simply from.
  const uint32_t x = ZvLuaEngine::Of(L)->NextRandom();
  // Both ends can come up. For 3 to 6 with x >> 8 equal to 10, 10 % 4 is 2 and the result is 5.
  // Testing to <= from first keeps the divisor positive.
  const int64_t r = to <= from ? from : from + static_cast<int64_t>(x >> 8) % (to - from + 1);
  lua_pushnumber(L, static_cast<lua_Number>(r));
  return 1;
}

// Stands behind the time and date names, so a script that calls them gets nil instead of failing
// on an undefined function.
int Nothing(lua_State* L) {
  lua_pushnil(L);
  return 1;
}

int GetChannel(lua_State* L) {
  Voice* voice = AsVoice(Caller(L));
  // Channels are counted from 0 inside and from 1 in scripts, matching what EmitMidiCC expects.
  // That leaves 0 free to mean that the caller is not a voice.
  lua_pushnumber(L, voice ? voice->GetChannel() + 1 : 0);
  return 1;
}

int GetRuleElement(lua_State* L) {
  const char* type = ArgText(L, 1);
  const char* name = ArgText(L, 2);
  int64_t index = 0;
  genwold_File_ParameterInstance* weights = nullptr;
  // 1000 is just an outer limit; the real weight count is checked below, once the rule is known.
  if (type && name && ArgInt(L, 3, 0, 1000, &index)) weights = RuleWeights(Caller(L), type, name);
  // -1 marks a failed lookup, as weights are scaled by 127 and cut to whole numbers: 1.0 reads as
  // 127 and 0.5 as 63.
  int64_t answer = -1;
  if (weights && index < weights->GetWeightCount())
    answer = static_cast<int64_t>(weights->GetWeight(static_cast<int32_t>(index)) * 127.0);
  lua_pushnumber(L, static_cast<lua_Number>(answer));
  return 1;
}

int SetRuleElement(lua_State* L) {
  const char* type = ArgText(L, 1);
  const char* name = ArgText(L, 2);
  int64_t index = 0, value = 0;
  if (!type || !name || !ArgInt(L, 3, 0, 1000, &index) ||
      !ArgInt(L, 4, -kNumberLimit, kNumberLimit, &value))
    return 0;
  genwold_File_ParameterInstance* weights = RuleWeights(Caller(L), type, name);
  if (!weights || index >= weights->GetWeightCount()) return 0;
  // An out-of-range value is clamped instead of refused, which is why ArgInt is given such wide
  // limits: 200 is stored as 127 / 127 = 1.0 and -5 as 0.
  const double v = static_cast<double>(value < 0 ? 0 : (value > 127 ? 127 : value)) / 127.0;
  weights->SetWeight(static_cast<int32_t>(index), v);
  // The rule copied its weights when they were applied.
  weights->Reapply();
  return 0;
}

int EmitListeningNote(lua_State* L) {
  // Lua treats only nil and false as false, so passing 0 here means on, while leaving the argument
  // out means off.
  const bool on = lua_toboolean(L, 1) != 0;
  int64_t note = 0, velocity = 0;
  Voice* voice = AsVoice(Caller(L));
  if (voice && ArgInt(L, 2, 0, 127, &note) && ArgInt(L, 3, 0, 127, &velocity))
    voice->GetComposer()->QueueListeningNote(voice, on, static_cast<int32_t>(note),
                                             static_cast<int32_t>(velocity));
  return 0;
}

int EmitMidiCC(lua_State* L) {
  int64_t channel = 0, controller = 0, value = 0, delay = 0;
  // Scripts give channels as 1 to 16, and one is subtracted before the event is built. The fourth
  // argument is optional and defaults to no delay, but one that is present and unusable drops the
  // whole event.
  if (!ArgInt(L, 1, 1, 16, &channel) || !ArgInt(L, 2, 0, 127, &controller) ||
      !ArgInt(L, 3, 0, 127, &value))
    return 0;
  // A day of 60ths at 400 beats per minute either way is plenty.
  if (!lua_isnoneornil(L, 4) && !ArgInt(L, 4, -(int64_t{1} << 31), int64_t{1} << 31, &delay))
    return 0;
  KqRuntimeClass* self = Caller(L);
  if (self)
    QueueController(self, ZvLuaEngine::Of(L)->kqTime, static_cast<int32_t>(channel - 1),
                    static_cast<int32_t>(controller), static_cast<int32_t>(value), delay);
  return 0;
}

int GetBarDuration(lua_State* L) {
  lua_pushnumber(L, BarDuration(Caller(L)));
  return 1;
}

int ObjectGetCount(lua_State* L) {
  const char* type = ArgText(L, 1);
  genwold_File* file = FileOf(Caller(L));
  // An unknown type name counts as zero instances.
  genwold_File_Object* object = file && type ? file->FindObjectByName(type) : nullptr;
  lua_pushnumber(L, object ? object->GetInstanceCount() : 0);
  return 1;
}

int ObjectParameterGet(lua_State* L) {
  const char* type = ArgText(L, 1);
  const char* name = ArgText(L, 3);
  int64_t n = 0;
  genwold_File_ParameterInstance* value = nullptr;
  // The arguments are type, instance number from 1, then parameter name. A miss at each stage
  // passes on as null through InstanceAt and ValueByName and comes out as nil.
  if (type && name && ArgInt(L, 2, 1, INT32_MAX, &n))
    value = ValueByName(InstanceAt(Caller(L), type, n), name);
  lua_pushstring(L, value ? value->GetValueText() : nullptr);
  return 1;
}

int ObjectParameterSet(lua_State* L) {
  const char* type = ArgText(L, 1);
  const char* name = ArgText(L, 3);
  const char* text = ArgText(L, 4);
  int64_t n = 0;
  // The same lookup as in ObjectParameterGet, but a miss has no result: the script is not told
  // that nothing was set.
  if (type && name && text && ArgInt(L, 2, 1, INT32_MAX, &n))
    SetText(ValueByName(InstanceAt(Caller(L), type, n), name), text);
  return 0;
}

int ObjectGetName(lua_State* L) {
  const char* type = ArgText(L, 1);
  int64_t n = 0;
  genwold_File_ObjectInstance* instance = nullptr;
  if (type && ArgInt(L, 2, 1, INT32_MAX, &n)) instance = InstanceAt(Caller(L), type, n);
  lua_pushstring(L, instance ? instance->GetName() : nullptr);
  return 1;
}

int GetPieceElapsedPercent(lua_State* L) {
  lua_pushnumber(L, ElapsedPercent(Caller(L)));
  return 1;
}

int GetEnvelopePercent(lua_State* L) {
  const char* type = ArgText(L, 1);
  const char* instance = ArgText(L, 2);
  const char* name = ArgText(L, 3);
  // A missing parameter name gives nil, whereas every other failed lookup below gives -1.
  if (!name) {
    lua_pushnil(L);
    return 1;
  }
  int64_t percent = 0;
  int64_t answer = -1;
  genwold_File_ParameterInstance* value = nullptr;
  if (type && instance && ArgInt(L, 4, 0, 100, &percent))
    value = ValueByName(InstanceNamed(Caller(L), type, instance), name);
  // A parameter can exist without having an envelope; that also answers -1. The percentage serves
  // directly as the entry index.
  if (value && value->GetEnvelope())
    answer = static_cast<int64_t>(value->GetEnvelopeEntry(static_cast<int32_t>(percent)));
  lua_pushnumber(L, static_cast<lua_Number>(answer));
  return 1;
}

int SetEnvelopePercent(lua_State* L) {
  const char* type = ArgText(L, 1);
  const char* instance = ArgText(L, 2);
  const char* name = ArgText(L, 3);
  int64_t percent = 0, v = 0;
  if (!type || !instance || !name || !ArgInt(L, 4, 0, 100, &percent) ||
      !ArgInt(L, 5, -kNumberLimit, kNumberLimit, &v))
    return 0;
  genwold_File_ParameterInstance* value = ValueByName(InstanceNamed(Caller(L), type, instance), name);
  // Entries can be changed only where an envelope already exists; none is created here.
  if (!value || !value->GetEnvelope()) return 0;
  // The value is clamped to 0..127 but, unlike a rule weight, not scaled down to 0..1.
  value->SetEnvelopeEntry(static_cast<int32_t>(percent),
                          static_cast<double>(v < 0 ? 0 : (v > 127 ? 127 : v)));
  // Voices copy their envelopes when they are applied.
  value->Reapply();
  return 0;
}

struct Native {
  const char* name;
  ZvLuaNative function;
};

// These names are what scripts call, so renaming one breaks the scripts that use it.
const Native kNatives[] = {
    {"genwold_Trigger_Parameter_Set", ParameterSet},
    {"genwold_Trigger_Parameter_Get", ParameterGet},
    {"genwold_Trigger_Parameter_Get_AsNumber", ParameterGetAsNumber},
    {"genwold_GetRandom", GetRandom},
    {"genwold_GetRandomFromTo", GetRandomFromTo},
    {"genwold_GetTime", Nothing},
    {"genwold_GetDate", Nothing},
    {"genwold_Trigger_GetChannel", GetChannel},
    {"genwold_Trigger_GetRuleElement", GetRuleElement},
    {"genwold_Trigger_SetRuleElement", SetRuleElement},
    {"genwold_Trigger_EmitListeningNote", EmitListeningNote},
    {"genwold_Trigger_EmitMidiCC", EmitMidiCC},
    {"genwold_Trigger_GetBarDuration", GetBarDuration},
    {"genwold_Trigger_Object_GetCount", ObjectGetCount},
    {"genwold_Trigger_Object_Parameter_Get", ObjectParameterGet},
    {"genwold_Trigger_Object_Parameter_Set", ObjectParameterSet},
    {"genwold_Trigger_Object_GetName", ObjectGetName},
    {"genwold_Trigger_GetPieceElapsedPercent", GetPieceElapsedPercent},
    {"genwold_Trigger_GetEnvelopePercent", GetEnvelopePercent},
    {"genwold_Trigger_SetEnvelopePercent", SetEnvelopePercent},
};

}  // namespace

// Stops at the first name the engine refuses and returns that result. Functions registered before
// it are not taken back, so after a failure the engine may hold part of the set.
ZvResult GenwoldLua_RegisterNatives(ZvLuaEngine* engine) {
  if (!engine) return ZV_ERR_ARG;
  for (const Native& n : kNatives) {
    const ZvResult r = engine->RegisterFunction(n.name, n.function);
    if (r != ZV_OK) return r;
  }
  return ZV_OK;
}
