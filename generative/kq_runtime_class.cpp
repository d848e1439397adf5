#include "generative/kq_runtime_class.h"

#include <algorithm>
#include <cstring>

#include "generative/composer.h"
#include "generative/genwold_file.h"
#include "generative/genwold_handlers.h"
#include "generative/genwold_natives.h"
#include "generative/voice.h"
#include "generative/zv_random.h"

KqRuntimeClass::KqRuntimeClass(genwold_File_ObjectInstance* instance, Composer* composer)
    : instance_(instance), composer_(composer) {}

KqRuntimeClass::~KqRuntimeClass() {
  if (listening_) composer_->GetOwner()->RemoveListener(this);
  lua_.reset();
}

// ---------------------------------------------------------------------------
// Scripts

namespace {

// The script parameters of the piece and of a voice, with the trigger each
// may define; start triggers run at once.
struct TriggerRow {
  int32_t pieceScript;  // 0: not for the piece
  int32_t voiceScript;
  const char* function;
  int32_t slot;  // -1: run at once
};

const TriggerRow kTriggerRows[] = {
    {312, 313, "kq_trigger_start", -1},
    {320, 321, "kq_trigger_stop", KQ_TRIGGER_STOP},
    {314, 316, "kq_trigger_bar", KQ_TRIGGER_BAR},
    {315, 317, "kq_trigger_midiin_cc", KQ_TRIGGER_MIDIIN_CC},
    {0, 322, "kq_trigger_composed", KQ_TRIGGER_COMPOSED},
    {318, 319, "kq_trigger_midiin_note", KQ_TRIGGER_MIDIIN_NOTE},
};

}  // namespace

ZvLuaEngine* KqRuntimeClass::GetLuaEngine() {
  if (lua_ || luaFailed_) return lua_.get();
  genwold_File* file = composer_->GetFile();
  lua_ = ZvLuaEngine::Create(file->ScriptArena());
  if (!lua_) {
    luaFailed_ = true;
    return nullptr;
  }
  lua_->caller = this;
  lua_->SetOutput(&genwold_File::ScriptOutput, file);
  if (GenwoldLua_RegisterNatives(lua_.get()) != ZV_OK) {
    lua_.reset();
    luaFailed_ = true;
  }
  return lua_.get();
}

int32_t KqRuntimeClass::LoadTrigger(int32_t scriptId, const char* functionName, int32_t slot,
                                    bool runNow) {
  genwold_File_ParameterInstance* script = instance_->FindParameterInstance(scriptId);
  if (!script || !functionName) return 0;
  const char* text = script->GetValueText();
  if (!text || !*text || !std::strstr(text, functionName)) return 0;
  ZvLuaEngine* lua = GetLuaEngine();
  if (!lua || lua->Run(text, std::strlen(text)) != 0 || !lua->IsFunction(functionName)) return 0;
  if (runNow) {
    lua->Call(functionName, nullptr, 0);
    return 0;
  }
  if (slot < 0 || slot >= KQ_TRIGGER_COUNT) return 0;
  triggers_[slot] = functionName;
  if (slot == KQ_TRIGGER_MIDIIN_CC || slot == KQ_TRIGGER_MIDIIN_NOTE) {
    composer_->GetOwner()->AddListener(
        this, slot == KQ_TRIGGER_MIDIIN_CC ? KQ_LISTEN_CONTROLLERS : KQ_LISTEN_NOTES);
    listening_ = true;
  }
  return slot == KQ_TRIGGER_MIDIIN_NOTE &&
                 std::strstr(text, "genwold_Trigger_EmitListeningNote") != nullptr
             ? 1
             : 0;
}

void KqRuntimeClass::LoadTriggers() {
  const int32_t type = GetTypeId();
  if (type != GENWOLD_TYPE_PIECE && type != GENWOLD_TYPE_VOICE) return;
  for (const TriggerRow& row : kTriggerRows) {
    const int32_t script = type == GENWOLD_TYPE_PIECE ? row.pieceScript : row.voiceScript;
    if (script == 0) continue;
    const int32_t emits = LoadTrigger(script, row.function, row.slot, row.slot < 0);
    if (emits && type == GENWOLD_TYPE_VOICE) {
      const Voice* voice = static_cast<const Voice*>(this);
      const int32_t channel = voice->GetChannel();
      if (voice->GetType() == VOICE_LISTENING && channel >= 0 && channel < 16)
        composer_->GetFile()->listenedChannels[channel] = 1;
    }
  }
}

bool KqRuntimeClass::HasTrigger(int32_t slot) const {
  return slot >= 0 && slot < KQ_TRIGGER_COUNT && triggers_[slot] != nullptr;
}

void KqRuntimeClass::CallTrigger(int32_t slot, const ZvLuaArg* args, int32_t count,
                                 int64_t time60) {
  if (!HasTrigger(slot) || !lua_) return;
  // A trigger that ran away would stall every block it is called in.
  if (lua_->Call(triggers_[slot], args, count, time60) == ZvLuaEngine::kCallRanAway)
    triggers_[slot] = nullptr;
}

void KqRuntimeClass::CallBarTrigger(int64_t bar) {
  const ZvLuaArg args[] = {ZvLuaArg::Integer(bar)};
  CallTrigger(KQ_TRIGGER_BAR, args, 1);
}

void KqRuntimeClass::CallComposedTrigger(bool isNote, int32_t channel1, int32_t pitch,
                                         int32_t velocity, int64_t time60) {
  const ZvLuaArg args[] = {ZvLuaArg::Boolean(isNote), ZvLuaArg::Integer(channel1),
                           ZvLuaArg::Integer(pitch), ZvLuaArg::Integer(velocity)};
  CallTrigger(KQ_TRIGGER_COMPOSED, args, 4, time60 < 0 ? 0 : time60);
}

void KqRuntimeClass::CallMidiInControllerTrigger(int32_t channel1, int32_t controller,
                                                 int32_t value) {
  const ZvLuaArg args[] = {ZvLuaArg::Integer(channel1), ZvLuaArg::Integer(controller),
                           ZvLuaArg::Integer(value)};
  CallTrigger(KQ_TRIGGER_MIDIIN_CC, args, 3);
}

void KqRuntimeClass::CallMidiInNoteTrigger(bool on, int32_t channel1, int32_t note,
                                           int32_t velocity) {
  const ZvLuaArg args[] = {ZvLuaArg::Boolean(on), ZvLuaArg::Integer(channel1),
                           ZvLuaArg::Integer(note), ZvLuaArg::Integer(velocity)};
  CallTrigger(KQ_TRIGGER_MIDIIN_NOTE, args, 4);
}

void KqRuntimeClass::CallStopTrigger() {
  if (!HasTrigger(KQ_TRIGGER_STOP)) return;
  CallTrigger(KQ_TRIGGER_STOP, nullptr, 0);
  triggers_[KQ_TRIGGER_STOP] = nullptr;
}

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
    if (Genwold_ParseStoredValue(row + i, row[i].defaultText, &value)) SetInt(row[i].id, value);
  }
}

void BaseRule::SetWeights(const int32_t* weights, int32_t count) {
  count_ = std::max(0, std::min(count, GENWOLD_WEIGHTS_MAX));
  // Weights above 1.0 would let products of several harmony steps leave
  // 64 bits; texts never read above 1.0.
  for (int32_t i = 0; i < GENWOLD_WEIGHTS_MAX; ++i)
    weights_[i] = i < count_ ? std::max(0, std::min(weights[i], 1 << 24)) : 0;
}

Piece::Piece(genwold_File_ObjectInstance* instance, Composer* composer)
    : KqRuntimeClass(instance, composer) {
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
  ticksPerMinute = static_cast<int64_t>(static_cast<double>(composer->TimeBase()) * tempo);
  if (ticksPerMinute < 1) ticksPerMinute = 1;
  if (composer->IsReady()) composer->GetOwner()->TempoChanged(composer->GetComposeTime());
}

void Piece::DrawLengthAndGap() {
  ZvRandom* r = &GetComposer()->random;
  constexpr int64_t kLongest = int64_t{1} << 31;  // seconds
  const int64_t length = static_cast<int64_t>(GetInt(GENWOLD_PARAM_PIECE_LENGTH)) +
                         ZvRandomRange(r, GetInt(GENWOLD_PARAM_PIECE_LENGTH_RANGE));
  const int64_t gap = static_cast<int64_t>(GetInt(GENWOLD_PARAM_PIECE_GAP)) +
                      ZvRandomRange(r, GetInt(GENWOLD_PARAM_PIECE_GAP_RANGE));
  // A run of 0 s would end where it starts and restart for ever.
  drawnLength = std::max<int64_t>(1, std::min(length, kLongest));
  drawnGap = std::max<int64_t>(0, std::min(gap, kLongest));
}
