// The Lua host: output pieces, errors, the untrusted-script limits
// (precompiled chunks, files, the instruction budget, the memory cap) and
// the arena the states allocate from.
#include "generative/zv_lua_engine.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "generative/genwold_natives.h"

namespace {

// Each output call stays a separate entry, so tests can check how the engine splits its output and
// not only the joined text.
struct Pieces {
  std::vector<std::string> list;
  static void Take(void* context, const char* text, size_t length) {
    // The explicit length keeps embedded zero bytes, and the copy means the text pointer need not
    // outlive the call.
    static_cast<Pieces*>(context)->list.emplace_back(text, length);
  }
};

// An engine in its own arena whose output is kept, with the natives (they
// act for no runtime object here).
struct LuaRig {
  // The arena must come first because the engine is created on a raw pointer to it. A failed
  // creation leaves lua null, and Run uses lua without a check, so tests assert it before the
  // first script.
  LuaRig() {
    arena = ZvRef<ZvLuaArena>::Adopt(ZvLuaArena::Create(ZV_LUA_STATE_LIMIT));
    lua = ZvLuaEngine::Create(arena.get());
    if (lua) {
      // The engine keeps the address of out as its output context, so a rig must stay where it was
      // built and not be copied or moved.
      lua->SetOutput(&Pieces::Take, &out);
      GenwoldLua_RegisterNatives(lua.get());
    }
  }
  // Runs a script; the output it printed.
  std::vector<std::string> Run(const std::string& text, int* status = nullptr) {
    // Clearing first makes the returned list hold the output of this run alone. Globals set by
    // earlier scripts stay, since the state is shared by the rig's runs.
    out.list.clear();
    const int r = lua->Run(text.data(), text.size());
    if (status) *status = r;
    return out.list;
  }
  // The one line a script printed, without its line feed.
  std::string Line(const std::string& text) {
    // The pieces are joined and one trailing line feed is dropped, so print('a', 1) gives "a", a
    // tab and "1". A failed script gives text that starts with "lua", followed by its message.
    std::string all;
    for (const std::string& p : Run(text)) all += p;
    if (!all.empty() && all.back() == '\n') all.pop_back();
    return all;
  }
  // Declared before the engine so that it is destroyed after it: members go in reverse order, and
  // the engine's memory lies in this arena.
  ZvRef<ZvLuaArena> arena;
  std::unique_ptr<ZvLuaEngine> lua;
  Pieces out;
};

using Strings = std::vector<std::string>;

}  // namespace

TEST(ZvLuaEngine, PrintAndErrorsGoToTheOutputInPieces) {
  LuaRig rig;
  ASSERT_TRUE(rig.lua);
  int status = -1;
  EXPECT_EQ(rig.Run("print('bar', 1)", &status), (Strings{"bar", "\t", "1", "\n"}));
  EXPECT_EQ(status, 0);
  EXPECT_EQ(rig.Run("print()"), (Strings{"\n"}));

  // A failed script returns 1 and prints exactly three pieces: the word lua, the message and a
  // line feed.
  const Strings syntax = rig.Run("x = = 1", &status);
  EXPECT_EQ(status, 1);
  ASSERT_EQ(syntax.size(), 3u);
  EXPECT_EQ(syntax[0], "lua");
  // With a start of 0, rfind can match only at the front, so this is a prefix test for the chunk
  // name and line number. The rest of the wording is left open.
  EXPECT_EQ(syntax[1].rfind("[string \"?\"]:1:", 0), 0u) << syntax[1];
  EXPECT_EQ(syntax[2], "\n");

  // A table thrown as an error has no text of its own, so a fixed message takes its place.
  EXPECT_EQ(rig.Run("error({})", &status), (Strings{"lua", "(error object is not a string)", "\n"}));
  // Index 1 is the message piece. Lua's print looks up the global tostring at each call, so
  // replacing it breaks print, and the replacement outlasts this script.
  EXPECT_EQ(rig.Run("tostring = function() return {} end print(1)")[1].find(
                "'tostring' must return a string to 'print'") != std::string::npos,
            true);
  // The state carries on after errors.
  EXPECT_EQ(rig.Line("tostring = nil print(2)").substr(0, 3), "lua");
  // The first state no longer has a working tostring, so the natives are tried in a second one.
  LuaRig fresh;
  EXPECT_EQ(fresh.Line("print(genwold.objgetcount(), UnsafeZvKqTime)"), "42\t-1");
}

TEST(ZvLuaEngine, UntrustedScriptsReachNoFileAddressOrBytecode) {
  LuaRig rig;
  ASSERT_TRUE(rig.lua);
  struct Case {
    const char* script;
    const char* line;
  };
  // The bytecode cases show that string.dump itself works and that the refusal comes on loading,
  // as nil plus a message and not as a raised error. The reader form hands over the whole dump in
  // its first piece and then nil, which ends the load. The last two cases show that source text
  // still loads both ways.
  const Case cases[] = {
      {"print(io, os, debug, package, require)", "nil\tnil\tnil\tnil\tnil"},
      {"print(dofile, loadfile, newproxy)", "nil\tnil\tnil"},
      {"print(UnsafeZvLuaEngine, UnsafeGenwoldFile, UnsafeKqRuntimeClass, UnsafeZvRandom, "
       "UnsafeZvPrintOverride)",
       "nil\tnil\tnil\tnil\tnil"},
      {"print(loadstring(string.dump(function() end)))", "nil\tprecompiled chunks are refused"},
      {"local d = string.dump(function() end) local once = true "
       "print(load(function() if once then once = false return d end end))",
       "nil\tprecompiled chunks are refused"},
      {"print(loadstring('return 1 + 1')())", "2"},
      {"local p = {'return ', '3'} local i = 0 "
       "print(load(function() i = i + 1 return p[i] end)())",
       "3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(rig.Line(c.script), c.line);
  }
  int status = 0;
  // The 5.1 bytecode signature and version byte, then twenty zero bytes. Run gets the size
  // separately, so all 25 bytes reach it.
  const std::string bytecode = std::string("\x1bLua\x51") + std::string(20, '\0');
  EXPECT_EQ(rig.Run(bytecode, &status), (Strings{"lua", "precompiled chunks are refused", "\n"}));
  EXPECT_EQ(status, 1);
}

TEST(ZvLuaEngine, RunawayScriptsEndWithAnErrorWithinTheBudget) {
  LuaRig rig;
  ASSERT_TRUE(rig.lua);
  // Each loop could slip past a simpler limit. pcall and xpcall would catch an ordinary error and
  // loop on, each coroutine runs only 90 rounds and would look cheap if counted alone, the tail
  // call never grows the stack, and the gsub callback runs beneath a C function.
  const char* const loops[] = {
      "while true do end",
      "while true do pcall(function() while true do end end) end",
      "while true do xpcall(function() while true do end end, function() while true do end end) end",
      "while true do coroutine.wrap(function() for i = 1, 90 do end end)() end",
      "local function f() return f() end f()",
      "string.gsub(string.rep('x', 1000), 'x', function() while true do end end)",
  };
  for (const char* script : loops) {
    SCOPED_TRACE(script);
    int status = 0;
    const Strings out = rig.Run(script, &status);
    EXPECT_EQ(status, 1);
    // Exactly three pieces also means the error was reported once and no script carried on
    // printing.
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], "lua");
  }
  // A call runs away the same way, and the state is still good after it.
  ASSERT_EQ(rig.Run("function spin() while true do end end function ok() print('ok') end"),
            Strings{});
  // Call tells a runaway apart from other errors such as the missing function below, while Run
  // returns 1 for both kinds.
  EXPECT_EQ(rig.lua->Call("spin", nullptr, 0), ZvLuaEngine::kCallRanAway);
  // Only the rig's Run clears the output, so it is cleared by hand before a direct Call.
  rig.out.list.clear();
  EXPECT_EQ(rig.lua->Call("ok", nullptr, 0), ZvLuaEngine::kCallDone);
  EXPECT_EQ(rig.out.list, (Strings{"ok", "\n"}));
  EXPECT_EQ(rig.lua->Call("missing", nullptr, 0), ZvLuaEngine::kCallError);
  // Within the budget a busy script finishes.
  EXPECT_EQ(rig.Line("local n = 0 for i = 1, 100000 do n = n + i end print(n)"), "5000050000");
}

TEST(ZvLuaEngine, AStateHoldsAtMostEightMebibytes) {
  LuaRig rig;
  ASSERT_TRUE(rig.lua);
  // The first two ask for one oversized string: 2^30 bytes, and 10000000 bytes against a limit of
  // 8388608. The third keeps many strings of about 1 MB, each small enough alone, and appending i
  // makes them distinct so that Lua cannot share one copy. The last doubles, so its 23rd step
  // alone would need the whole limit.
  const char* const hogs[] = {
      "local s = string.rep('x', 2^30)",
      "local s = string.rep('ab', 5000000)",
      "local t = {} for i = 1, 40 do t[i] = string.rep('x', 1e6) .. i end",
      "local s = 'x' for i = 1, 40 do s = s .. s end",
  };
  for (const char* script : hogs) {
    SCOPED_TRACE(script);
    int status = 0;
    const Strings out = rig.Run(script, &status);
    EXPECT_EQ(status, 1);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NE(out[1].find("not enough memory"), std::string::npos) << out[1];
    EXPECT_LE(rig.lua->MemoryUsed(), ZV_LUA_STATE_LIMIT);
  }
  // The memory came back: the state works on.
  EXPECT_EQ(rig.Line("print(#string.rep('ab', 1000))"), "2000");
  // Under 1 MiB in use shows that the strings of the failed scripts were really freed.
  EXPECT_LT(rig.lua->MemoryUsed(), size_t{1} << 20);
}

TEST(ZvLuaEngine, StatesGiveTheirMemoryBackToTheArena) {
  ZvRef<ZvLuaArena> arena = ZvRef<ZvLuaArena>::Adopt(ZvLuaArena::Create(size_t{2} << 20));
  ASSERT_TRUE(arena);
  // The arena holds 2 MiB. Each state makes 2000 strings of at least 16 bytes, 32000 bytes in all,
  // so 200 states would need over 6 MB if memory were not reused.
  for (int i = 0; i < 200; ++i) {
    std::unique_ptr<ZvLuaEngine> lua = ZvLuaEngine::Create(arena.get());
    ASSERT_TRUE(lua) << "state " << i;
    // The table is global, so its strings stay reachable until the state closes and closing has to
    // return them.
    const std::string script = "t = {} for i = 1, 2000 do t[i] = tostring(i) end";
    ASSERT_EQ(lua->Run(script.data(), script.size()), 0);
  }
  // Sizes: classes of 16 bytes to 256, then powers of two; nothing past 8 MiB.
  EXPECT_EQ(ZvLuaArena::BlockSize(1), 16u);
  // One byte past the last 16-byte class jumps to the next power of two, 512, and not to 272.
  EXPECT_EQ(ZvLuaArena::BlockSize(257), 512u);
  EXPECT_EQ(ZvLuaArena::BlockSize(ZV_LUA_STATE_LIMIT), ZV_LUA_STATE_LIMIT);
  EXPECT_EQ(ZvLuaArena::BlockSize(ZV_LUA_STATE_LIMIT + 1), 0u);
  // A full arena refuses a state instead of failing inside one.
  ZvRef<ZvLuaArena> tiny = ZvRef<ZvLuaArena>::Adopt(ZvLuaArena::Create(4096));
  EXPECT_FALSE(ZvLuaEngine::Create(tiny.get()));
}

TEST(ZvLuaEngine, RandomNativesStayInRange) {
  LuaRig rig;
  ASSERT_TRUE(rig.lua);
  // A fixed seed makes the exact values below repeatable; any extra draw before them would shift
  // the sequence.
  rig.lua->SeedRandom(0);
  // The first word from 0 is 1013904223; past 2^31 the word reads negative.
  EXPECT_EQ(rig.Line("print(genwold_GetRandom(), genwold_GetRandom())"),
            "1013904223\t1196435762");
  // The third word is 3519870697, and less 4294967296 that is -775096599.
  EXPECT_EQ(rig.Line("print(genwold_GetRandom())"), "-775096599");
  struct Case {
    const char* script;
    const char* line;
  };
  // A reversed range answers its first bound, so (9, 2) gives 9. A bound that is too large or not
  // a number gives nil and raises nothing. The loops fold every draw into ok, so one value out of
  // range turns the line to false.
  const Case cases[] = {
      {"print(genwold_GetRandomFromTo(5, 5), genwold_GetRandomFromTo(9, 2))", "5\t9"},
      {"local ok = true for i = 1, 1000 do local r = genwold_GetRandomFromTo(-3, 3) "
       "ok = ok and r >= -3 and r <= 3 and r == math.floor(r) end print(ok)",
       "true"},
      {"local r = genwold_GetRandomFromTo(-2^40, 2^40) print(r >= -2^40 and r <= 2^40)", "true"},
      {"print(genwold_GetRandomFromTo(1, 1e300), genwold_GetRandomFromTo('a', 2))", "nil\tnil"},
      {"print(genwold_GetTime(), genwold_GetDate('%c'))", "nil\tnil"},
      {"local ok = true for i = 1, 100 do local r = math.random(3, 4) ok = ok and (r == 3 or r == 4) "
       "end print(ok, math.random(0/0) ~= nil)",
       "true\ttrue"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(rig.Line(c.script), c.line);
  }
}
