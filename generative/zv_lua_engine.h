#pragma once
// ZvLuaEngine: one Lua 5.1 state for the scripts of one runtime object (a
// voice or the piece), with the base, table, string and math libraries, the
// module "genwold" and the engine's native functions. Script output (print,
// error messages) goes to an output callback in pieces.
//
// Scripts come from documents, packs and clipboard tunes, so the state is
// run as untrusted:
//   - no file access: io, os, package and debug are not opened, dofile and
//     loadfile are gone, and load, loadstring and Run refuse precompiled
//     chunks ("\x1bLua");
//   - no addresses: the engine reaches its own objects through the state's
//     allocator word, never through globals a script could rewrite;
//   - every run and call gets an instruction budget: past 10^6 instructions
//     it ends with an error (even through the script's own pcall); pattern
//     searches count their steps against it too (zv_lua_patterns.h);
//   - every state allocates at most 8 MiB, from an arena (ZvLuaArena) taken
//     before playing starts, so composing never reaches the system heap.
//
// Lua 5.1 unwinds errors with longjmp. Every call into Lua that may raise
// (load, run, call, collection, setting globals) runs inside a protected
// call, and the native functions keep no object with a destructor alive
// across a Lua call.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/zv_base.h"
#include "generative/zv_random.h"

struct lua_State;
struct lua_Debug;
using ZvLuaNative = int (*)(lua_State* L);

// The most a state may allocate.
constexpr size_t ZV_LUA_STATE_LIMIT = size_t{8} << 20;
// Instructions a run or a call may execute.
constexpr int64_t ZV_LUA_INSTRUCTION_BUDGET = 1000000;

// Script output collection for the whole process, a debugging switch: while
// on, every piece of script output becomes one line of the document's output
// list; while off (the default) output is dropped.
void ZvLuaEngine_SetOutputCollection(bool on);
bool ZvLuaEngine_IsCollectingOutput();

// A block of memory taken at once, from which Lua states allocate: blocks of
// size classes (multiples of 16 bytes up to 256, then powers of two up to
// 8 MiB) on free lists per class, and fresh blocks cut from the end of what
// is used. Taking and giving back never reach the system heap.
class ZvLuaArena : public ZvBase {
 public:
  // An arena of bytes (rounded up to 16), or null when memory ran out. The
  // memory is not touched until used.
  static ZvLuaArena* Create(size_t bytes);
  const char* GetClassName() const override { return "ZvLuaArena"; }

  // A 16-byte aligned block of at least n bytes (1..8 MiB), or null when the
  // arena has no room for it.
  void* Take(size_t n);
  // Gives back a block taken for n bytes.
  void Give(void* block, size_t n);
  // What a request of n bytes takes; 0 above 8 MiB.
  static size_t BlockSize(size_t n);

  size_t Size() const { return size_; }

 private:
  static constexpr int kClasses = 16 + 15;  // 16..256 by 16, then 512..8 MiB
  static int ClassOf(size_t n);

  std::unique_ptr<uint8_t[]> memory_;
  size_t size_ = 0;
  size_t top_ = 0;
  void* free_[kClasses] = {};
  std::mutex mutex_;
};

// One argument of a trigger call.
struct ZvLuaArg {
  enum Kind : int32_t { kInteger, kBoolean };
  Kind kind = kInteger;
  int64_t value = 0;
  static ZvLuaArg Integer(int64_t v) { return {kInteger, v}; }
  static ZvLuaArg Boolean(bool b) { return {kBoolean, b ? 1 : 0}; }
};

class ZvLuaEngine {
 public:
  // Receives script output, one piece at a time (a text, a tab, "\n").
  using OutputFn = void (*)(void* context, const char* text, size_t length);

  // Results of Call.
  static constexpr int kCallDone = 0;
  static constexpr int kCallError = 1;
  static constexpr int kCallRanAway = 2;

  // A state with its libraries, allocating from arena (shared); null when
  // the state cannot be made there.
  static std::unique_ptr<ZvLuaEngine> Create(ZvLuaArena* arena);
  // Closes the state; its memory goes back to the arena.
  virtual ~ZvLuaEngine();
  ZvLuaEngine(const ZvLuaEngine&) = delete;
  ZvLuaEngine& operator=(const ZvLuaEngine&) = delete;

  void SetOutput(OutputFn output, void* context);
  // Sets a global to a native function. ZV_OK, or ZV_ERR_NOMEM.
  ZvResult RegisterFunction(const char* name, ZvLuaNative function);
  // Runs a script text (chunk name "?"). 0 on success; 1 on a load or run
  // error, which goes to the output as "lua", the message and "\n".
  int Run(const char* text, size_t length);
  // True when the global of that name is a function.
  bool IsFunction(const char* name);
  // Calls a global function with arguments and no results. With kqTime >= 0
  // the global "UnsafeZvKqTime" holds it during the call (-1 after). An
  // error goes to the output as Run's do: kCallError; kCallRanAway when the
  // budget ran out.
  int Call(const char* name, const ZvLuaArg* args, int32_t count, int64_t kqTime = -1);

  // Hands text to the output callback.
  void Output(const char* text, size_t length);
  // The engine of a state (also of a coroutine of it).
  static ZvLuaEngine* Of(lua_State* L);
  // Work done inside a library function (a pattern search) counts against
  // the running call's budget as instructions do: what is left of it, and
  // Spend, which past the budget ends the call as the instruction hook does
  // (a Lua error; it does not return then).
  static int64_t StepsLeft(lua_State* L);
  static void Spend(lua_State* L, int64_t steps);
  // Ends the running call as one that ran away, with message: a Lua error
  // that the script's own pcall cannot hold, and Call answers kCallRanAway.
  // Does not return.
  static int RunAway(lua_State* L, const char* message);
  lua_State* State() const { return state_; }
  // Bytes the state holds now, as the arena counts them.
  size_t MemoryUsed() const { return used_; }
  // The state's random word, seeded from the seed source on first use.
  uint32_t NextRandom();
  void SeedRandom(uint32_t x);

  // The runtime object whose scripts run here (the natives act for it).
  void* caller = nullptr;
  // The time in 60ths of the note a composed trigger reports, else -1.
  int64_t kqTime = -1;

 private:
  ZvLuaEngine() = default;
  static void* Allocate(void* ud, void* block, size_t oldSize, size_t newSize);
  static void Hook(lua_State* L, lua_Debug* ar);
  // From now on every instruction of this thread errs, so a script that
  // catches the error with pcall meets it again at once outside.
  static void MarkRanAway(lua_State* L);
  void ArmBudget();
  // Reports given, or else the error object on the stack, and empties the
  // stack.
  void ReportError(const char* given = nullptr);
  void Collect();

  lua_State* state_ = nullptr;
  ZvRef<ZvLuaArena> arena_;
  size_t used_ = 0;
  OutputFn output_ = nullptr;
  void* outputContext_ = nullptr;
  int64_t steps_ = 0;
  bool ranAway_ = false;
  ZvRandom random_;
  bool seeded_ = false;
};
