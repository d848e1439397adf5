#pragma once
// The string library's pattern functions for untrusted scripts: find, match,
// gmatch (and its old name gfind) and gsub with the pattern language of Lua
// 5.1, matched by a matcher of our own that cannot run without bound:
//   - every step of the matcher (a character tried, a backtrack) counts
//     against the running call's instruction budget (ZvLuaEngine), so an
//     exponential pattern runs away like a loop;
//   - its recursion is at most ZV_LUA_PATTERN_DEPTH deep ("pattern too
//     complex"), so a long pattern never exhausts the C stack;
//   - a plain find searches in linear time and counts its bytes too.
// Either way the call runs away: a Lua error that the script's own pcall
// cannot hold, and a trigger is switched off.
//
// Written as C: a Lua error longjmps over these frames, which hold no object
// with a destructor.

struct lua_State;

// Nesting of the matcher (captures, optional and repeated items).
constexpr int ZV_LUA_PATTERN_DEPTH = 200;

// Replaces find, match, gmatch, gfind and gsub in the state's string table
// (the strings' metatable reaches the same table). Call inside a protected
// call.
void ZvLuaPatterns_Open(lua_State* L);
