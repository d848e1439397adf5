#include "generative/zv_lua_engine.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <new>

#include <lua.hpp>

#include "generative/zv_lua_patterns.h"

// Everything Lua calls back into (the allocator, the hook and the library
// functions below) is written as C: no object with a destructor lives in a
// frame that a Lua error may longjmp over.

namespace {

std::atomic<bool> gCollectOutput{false};

// The hook runs every this many instructions of a thread; its own count is
// what it adds to the budget.
constexpr int kHookEvery = 1024;

const char* const kKqTime = "UnsafeZvKqTime";

// The registry's key of the trigger caller, made once per state so that a
// call allocates no closure of its own.
const char kCallTriggerKey = 0;

}  // namespace

void ZvLuaEngine_SetOutputCollection(bool on) { gCollectOutput.store(on); }
bool ZvLuaEngine_IsCollectingOutput() { return gCollectOutput.load(); }

// ---------------------------------------------------------------------------
// ZvLuaArena

ZvLuaArena* ZvLuaArena::Create(size_t bytes) {
  if (bytes == 0 || bytes > (size_t{1} << 40)) return nullptr;
  bytes = (bytes + 15) & ~size_t{15};
  auto* arena = new (std::nothrow) ZvLuaArena();
  if (!arena) return nullptr;
  arena->Init();
  // Not value-initialised: the pages stay untouched until a state uses them.
  arena->memory_.reset(new (std::nothrow) uint8_t[bytes]);
  if (!arena->memory_) {
    arena->Release();
    return nullptr;
  }
  arena->size_ = bytes;
  return arena;
}

int ZvLuaArena::ClassOf(size_t n) {
  if (n == 0) n = 1;
  if (n <= 256) return static_cast<int>((n + 15) / 16) - 1;  // 0..15
  int c = 16;                                                // 512
  size_t size = 512;
  while (size < n) {
    size <<= 1;
    ++c;
  }
  return c < kClasses ? c : -1;
}

size_t ZvLuaArena::BlockSize(size_t n) {
  const int c = ClassOf(n);
  if (c < 0) return 0;
  return c < 16 ? static_cast<size_t>(c + 1) * 16 : size_t{512} << (c - 16);
}

void* ZvLuaArena::Take(size_t n) {
  const int c = ClassOf(n);
  if (c < 0) return nullptr;
  const size_t size = BlockSize(n);
  std::lock_guard<std::mutex> lock(mutex_);
  if (void* block = free_[c]) {
    std::memcpy(&free_[c], block, sizeof(void*));
    return block;
  }
  if (size > size_ - top_) return nullptr;
  void* block = memory_.get() + top_;
  top_ += size;
  return block;
}

void ZvLuaArena::Give(void* block, size_t n) {
  const int c = ClassOf(n);
  if (!block || c < 0) return;
  std::lock_guard<std::mutex> lock(mutex_);
  std::memcpy(block, &free_[c], sizeof(void*));
  free_[c] = block;
}

// ---------------------------------------------------------------------------
// Library functions replaced or added

namespace {

void OutputPiece(lua_State* L, const char* text, size_t length) {
  ZvLuaEngine::Of(L)->Output(text, length);
}

// print: each argument through the global tostring, a tab between them and
// a line feed after them, to the engine's output.
int Print(lua_State* L) {
  const int n = lua_gettop(L);
  lua_getglobal(L, "tostring");
  for (int i = 1; i <= n; ++i) {
    lua_pushvalue(L, -1);
    lua_pushvalue(L, i);
    lua_call(L, 1, 1);
    size_t length = 0;
    const char* s = lua_tolstring(L, -1, &length);
    if (!s) return luaL_error(L, "'tostring' must return a string to 'print'");
    if (i > 1) OutputPiece(L, "\t", 1);
    OutputPiece(L, s, length);
    lua_pop(L, 1);
  }
  OutputPiece(L, "\n", 1);
  return 0;
}

int ObjGetCount(lua_State* L) {
  lua_pushnumber(L, 42);
  return 1;
}

int Refuse(lua_State* L, const char* why) {
  lua_pushnil(L);
  lua_pushstring(L, why);
  return 2;
}

const char* const kBinaryRefused = "precompiled chunks are refused";

// load(function [, chunkname]) reading the pieces the function returns; a
// chunk whose first piece begins like a precompiled chunk is refused.
struct LoadPieces {
  int first;
  int refused;
};

const char* ReadPiece(lua_State* L, void* ud, size_t* size) {
  auto* pieces = static_cast<LoadPieces*>(ud);
  *size = 0;
  luaL_checkstack(L, 2, "too many nested functions");
  lua_pushvalue(L, 1);
  lua_call(L, 0, 1);
  if (lua_isnil(L, -1)) return nullptr;
  if (!lua_isstring(L, -1)) {
    luaL_error(L, "reader function must return a string");
    return nullptr;
  }
  lua_replace(L, 3);  // kept on the stack while the parser reads it
  const char* piece = lua_tolstring(L, 3, size);
  if (pieces->first && *size > 0) {
    pieces->first = 0;
    if (piece[0] == LUA_SIGNATURE[0]) {
      pieces->refused = 1;
      *size = 0;
      return nullptr;
    }
  }
  return piece;
}

int Load(lua_State* L) {
  const char* name = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : "=(load)";
  if (lua_type(L, 1) != LUA_TFUNCTION) return Refuse(L, "load expects a function");
  lua_settop(L, 3);
  LoadPieces pieces = {1, 0};
  const int status = lua_load(L, ReadPiece, &pieces, name);
  if (pieces.refused) return Refuse(L, kBinaryRefused);
  if (status == 0) return 1;
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

int LoadString(lua_State* L) {
  if (!lua_isstring(L, 1)) return Refuse(L, "loadstring expects a string");
  size_t length = 0;
  const char* text = lua_tolstring(L, 1, &length);
  const char* name = lua_type(L, 2) == LUA_TSTRING ? lua_tostring(L, 2) : text;
  if (length > 0 && text[0] == LUA_SIGNATURE[0]) return Refuse(L, kBinaryRefused);
  if (luaL_loadbuffer(L, text, length, name) == 0) return 1;
  lua_pushnil(L);
  lua_insert(L, -2);
  return 2;
}

// string.rep: a result larger than a state may hold is a memory error at
// once (the library's loop would first copy the text over and over, and an
// empty text repeated 2^31 times would only spin).
int Rep(lua_State* L) {
  if (!lua_isstring(L, 1) || !lua_isnumber(L, 2)) return luaL_error(L, "bad argument to 'rep'");
  size_t length = 0;
  const char* text = lua_tolstring(L, 1, &length);
  const double n = lua_tonumber(L, 2);
  if (!(n >= 1.0) || length == 0) {
    lua_pushliteral(L, "");
    return 1;
  }
  if (n * static_cast<double>(length) > static_cast<double>(ZV_LUA_STATE_LIMIT))
    return luaL_error(L, "not enough memory");
  const int64_t times = static_cast<int64_t>(n);
  luaL_Buffer b;
  luaL_buffinit(L, &b);
  for (int64_t i = 0; i < times; ++i) luaL_addlstring(&b, text, length);
  luaL_pushresult(&b);
  return 1;
}

// math.random and math.randomseed on the state's own random word, so a
// pinned seed source repeats scripts too.
int Random(lua_State* L) {
  const double r =
      static_cast<double>(ZvLuaEngine::Of(L)->NextRandom() >> 8) / 16777216.0;  // [0, 1)
  const int n = lua_gettop(L);
  if (n == 0) {
    lua_pushnumber(L, r);
    return 1;
  }
  double lower = 1.0, upper = std::floor(lua_tonumber(L, 1));
  if (n >= 2) {
    lower = upper;
    upper = std::floor(lua_tonumber(L, 2));
  }
  if (!(lower <= upper)) upper = lower;
  if (!std::isfinite(lower) || !std::isfinite(upper)) {
    lua_pushnumber(L, r);
    return 1;
  }
  lua_pushnumber(L, std::floor(r * (upper - lower + 1.0)) + lower);
  return 1;
}

int RandomSeed(lua_State* L) {
  const double seed = lua_tonumber(L, 1);
  ZvLuaEngine::Of(L)->SeedRandom(
      std::isfinite(seed) ? static_cast<uint32_t>(static_cast<int64_t>(std::fmod(seed, 4294967296.0)))
                          : 0u);
  return 0;
}

// xpcall(f, handler): the library's calls the handler before the error
// unwinds, and an error raised by the instruction budget comes from inside
// the hook, where hooks are off: a handler that loops would never be
// stopped. Here f runs protected and the handler gets the message once the
// error has unwound; an error in the handler is an error in error handling.
int XPCall(lua_State* L) {
  lua_settop(L, 2);
  lua_pushvalue(L, 1);
  if (lua_pcall(L, 0, LUA_MULTRET, 0) == 0) {
    lua_pushboolean(L, 1);
    lua_insert(L, 3);
    return lua_gettop(L) - 2;
  }
  lua_pushvalue(L, 2);
  lua_insert(L, 3);  // handler, message
  if (lua_pcall(L, 1, 1, 0) != 0) {
    lua_settop(L, 2);
    lua_pushliteral(L, "error in error handling");
  }
  lua_pushboolean(L, 0);
  lua_insert(L, -2);
  return 2;
}

void OpenLibrary(lua_State* L, lua_CFunction open, const char* name) {
  lua_pushcfunction(L, open);
  lua_pushstring(L, name);
  lua_call(L, 1, 0);
}

void SetField(lua_State* L, const char* table, const char* name, lua_CFunction f) {
  lua_getglobal(L, table);
  lua_pushcfunction(L, f);
  lua_setfield(L, -2, name);
  lua_pop(L, 1);
}

struct CallRequest {
  const char* name;
  const ZvLuaArg* args;
  int count;
  int64_t kqTime;
};

int CallTrigger(lua_State* L) {
  const auto* r = static_cast<const CallRequest*>(lua_touserdata(L, 1));
  lua_settop(L, 0);
  if (r->kqTime >= 0) {
    lua_pushnumber(L, static_cast<lua_Number>(r->kqTime));
    lua_setglobal(L, kKqTime);
  }
  lua_getfield(L, LUA_GLOBALSINDEX, r->name);
  for (int i = 0; i < r->count; ++i) {
    if (r->args[i].kind == ZvLuaArg::kBoolean) {
      lua_pushboolean(L, r->args[i].value != 0);
    } else {
      lua_pushnumber(L, static_cast<lua_Number>(r->args[i].value));
    }
  }
  const int status = lua_pcall(L, r->count, 0, 0);
  if (r->kqTime >= 0) {
    lua_pushinteger(L, -1);
    lua_setglobal(L, kKqTime);
  }
  if (status != 0) return lua_error(L);
  return 0;
}

int Setup(lua_State* L) {
  OpenLibrary(L, luaopen_base, "");
  OpenLibrary(L, luaopen_table, LUA_TABLIBNAME);
  OpenLibrary(L, luaopen_string, LUA_STRLIBNAME);
  OpenLibrary(L, luaopen_math, LUA_MATHLIBNAME);
  static const luaL_Reg kGenwold[] = {{"objgetcount", ObjGetCount}, {nullptr, nullptr}};
  luaL_register(L, "genwold", kGenwold);
  lua_pop(L, 1);
  lua_register(L, "print", Print);
  lua_register(L, "load", Load);
  lua_register(L, "loadstring", LoadString);
  lua_register(L, "xpcall", XPCall);
  // Files, and userdata whose finaliser would run script code inside a
  // collection.
  static const char* const kGone[] = {"dofile", "loadfile", "newproxy"};
  for (const char* name : kGone) {
    lua_pushnil(L);
    lua_setglobal(L, name);
  }
  SetField(L, LUA_STRLIBNAME, "rep", Rep);
  ZvLuaPatterns_Open(L);
  SetField(L, LUA_MATHLIBNAME, "random", Random);
  SetField(L, LUA_MATHLIBNAME, "randomseed", RandomSeed);
  lua_pushinteger(L, -1);
  lua_setglobal(L, kKqTime);
  lua_pushlightuserdata(L, const_cast<char*>(&kCallTriggerKey));
  lua_pushcfunction(L, CallTrigger);
  lua_rawset(L, LUA_REGISTRYINDEX);
  return 0;
}

struct Registration {
  const char* name;
  lua_CFunction function;
};

int Register(lua_State* L) {
  const auto* r = static_cast<const Registration*>(lua_touserdata(L, 1));
  lua_pushcclosure(L, r->function, 0);
  lua_setfield(L, LUA_GLOBALSINDEX, r->name);
  return 0;
}

struct FunctionQuery {
  const char* name;
  int isFunction;
};

int QueryFunction(lua_State* L) {
  auto* q = static_cast<FunctionQuery*>(lua_touserdata(L, 1));
  lua_getfield(L, LUA_GLOBALSINDEX, q->name);
  q->isFunction = lua_type(L, -1) == LUA_TFUNCTION ? 1 : 0;
  return 0;
}

int CollectGarbage(lua_State* L) {
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// ZvLuaEngine

void* ZvLuaEngine::Allocate(void* ud, void* block, size_t oldSize, size_t newSize) {
  auto* e = static_cast<ZvLuaEngine*>(ud);
  ZvLuaArena* arena = e->arena_.get();
  if (!block) oldSize = 0;
  const size_t oldBytes = block ? ZvLuaArena::BlockSize(oldSize) : 0;
  if (newSize == 0) {
    if (block) {
      arena->Give(block, oldSize);
      e->used_ -= oldBytes;
    }
    return nullptr;
  }
  const size_t newBytes = ZvLuaArena::BlockSize(newSize);
  if (block && newBytes == oldBytes) return block;
  const bool shrinking = block && newSize <= oldSize;
  void* fresh = nullptr;
  if (newBytes != 0 && e->used_ - oldBytes + newBytes <= ZV_LUA_STATE_LIMIT)
    fresh = arena->Take(newSize);
  if (!fresh) {
    if (!shrinking) return nullptr;
    // Lua counts on a shrink never failing: the block stays, and is given
    // back later under the smaller size, so it counts as that from now on.
    e->used_ -= oldBytes - newBytes;
    return block;
  }
  if (block) {
    std::memcpy(fresh, block, oldSize < newSize ? oldSize : newSize);
    arena->Give(block, oldSize);
  }
  e->used_ += newBytes;
  e->used_ -= oldBytes;
  return fresh;
}

std::unique_ptr<ZvLuaEngine> ZvLuaEngine::Create(ZvLuaArena* arena) {
  if (!arena) return nullptr;
  std::unique_ptr<ZvLuaEngine> e(new (std::nothrow) ZvLuaEngine());
  if (!e) return nullptr;
  e->arena_ = ZvRef<ZvLuaArena>::Share(arena);
  e->state_ = lua_newstate(&ZvLuaEngine::Allocate, e.get());
  if (!e->state_) return nullptr;
  if (lua_cpcall(e->state_, Setup, nullptr) != 0) return nullptr;
  lua_settop(e->state_, 0);
  return e;
}

ZvLuaEngine::~ZvLuaEngine() {
  if (state_) lua_close(state_);
  state_ = nullptr;
}

ZvLuaEngine* ZvLuaEngine::Of(lua_State* L) {
  void* ud = nullptr;
  lua_getallocf(L, &ud);
  return static_cast<ZvLuaEngine*>(ud);
}

void ZvLuaEngine::SetOutput(OutputFn output, void* context) {
  output_ = output;
  outputContext_ = context;
}

void ZvLuaEngine::Output(const char* text, size_t length) {
  if (output_) output_(outputContext_, text, length);
}

uint32_t ZvLuaEngine::NextRandom() {
  if (!seeded_) SeedRandom(ZvRandom_Seed());
  return ZvRandom_Next(&random_);
}

void ZvLuaEngine::SeedRandom(uint32_t x) {
  random_.x = x;
  seeded_ = true;
}

ZvResult ZvLuaEngine::RegisterFunction(const char* name, ZvLuaNative function) {
  if (!name || !function) return ZV_ERR_ARG;
  Registration r = {name, function};
  const int status = lua_cpcall(state_, Register, &r);
  lua_settop(state_, 0);
  return status == 0 ? ZV_OK : ZV_ERR_NOMEM;
}

void ZvLuaEngine::Hook(lua_State* L, lua_Debug*) { Spend(L, lua_gethookcount(L)); }

int64_t ZvLuaEngine::StepsLeft(lua_State* L) {
  return ZV_LUA_INSTRUCTION_BUDGET - Of(L)->steps_;
}

void ZvLuaEngine::Spend(lua_State* L, int64_t steps) {
  ZvLuaEngine* e = Of(L);
  e->steps_ += steps;
  if (e->steps_ <= ZV_LUA_INSTRUCTION_BUDGET) return;
  MarkRanAway(L);
  luaL_error(L, "script ran for more than %d instructions",
             static_cast<int>(ZV_LUA_INSTRUCTION_BUDGET));
}

int ZvLuaEngine::RunAway(lua_State* L, const char* message) {
  MarkRanAway(L);
  return luaL_error(L, "%s", message);
}

void ZvLuaEngine::MarkRanAway(lua_State* L) {
  ZvLuaEngine* e = Of(L);
  e->ranAway_ = true;
  if (e->steps_ <= ZV_LUA_INSTRUCTION_BUDGET) e->steps_ = ZV_LUA_INSTRUCTION_BUDGET + 1;
  lua_sethook(L, &ZvLuaEngine::Hook, LUA_MASKCOUNT, 1);
}

void ZvLuaEngine::ArmBudget() {
  steps_ = 0;
  ranAway_ = false;
  lua_sethook(state_, &ZvLuaEngine::Hook, LUA_MASKCOUNT, kHookEvery);
}

void ZvLuaEngine::ReportError(const char* given) {
  const char* message = given;
  if (!message && lua_type(state_, -1) == LUA_TSTRING) message = lua_tostring(state_, -1);
  if (!message) message = "(error object is not a string)";
  Output("lua", 3);
  Output(message, std::strlen(message));
  Output("\n", 1);
  lua_settop(state_, 0);
}

void ZvLuaEngine::Collect() {
  lua_cpcall(state_, CollectGarbage, nullptr);
  lua_settop(state_, 0);
}

int ZvLuaEngine::Run(const char* text, size_t length) {
  if (!text) return 1;
  lua_settop(state_, 0);
  if (length > 0 && text[0] == LUA_SIGNATURE[0]) {
    ReportError(kBinaryRefused);
    return 1;
  }
  ArmBudget();
  int status = luaL_loadbuffer(state_, text, length, "?");
  if (status == 0) {
    status = lua_pcall(state_, 0, 0, 0);
    if (status != 0) {
      ReportError();
      Collect();
      return 1;
    }
    lua_settop(state_, 0);
    return 0;
  }
  ReportError();
  return 1;
}

bool ZvLuaEngine::IsFunction(const char* name) {
  if (!name) return false;
  FunctionQuery q = {name, 0};
  ArmBudget();  // a metatable on the globals may run script code
  const int status = lua_cpcall(state_, QueryFunction, &q);
  lua_settop(state_, 0);
  return status == 0 && q.isFunction == 1;
}

int ZvLuaEngine::Call(const char* name, const ZvLuaArg* args, int32_t count, int64_t time) {
  if (!name || count < 0 || (count > 0 && !args)) return kCallError;
  CallRequest r = {name, args, count, time};
  kqTime = time;
  ArmBudget();
  // As lua_cpcall, with the caller kept in the registry: the pushes here
  // allocate nothing and cannot fail.
  lua_pushlightuserdata(state_, const_cast<char*>(&kCallTriggerKey));
  lua_rawget(state_, LUA_REGISTRYINDEX);
  lua_pushlightuserdata(state_, &r);
  const int status = lua_pcall(state_, 1, 0, 0);
  kqTime = -1;
  // A trigger's error, and the one that ends a call past its budget, is one
  // line of output like an error of the script's first run.
  if (status != 0) ReportError();
  lua_settop(state_, 0);
  if (ranAway_) return kCallRanAway;
  return status == 0 ? kCallDone : kCallError;
}
