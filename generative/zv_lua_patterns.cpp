/*
 * Runs Lua's string searches (find, match, gmatch, gsub) with a backtracking matcher whose work
 * counts against the engine's instruction budget. ZvLuaPatterns_Open puts the functions into the
 * string table; each sets up a MatchState and tries Match from successive subject positions. Match
 * walks the pattern and recurses through the capture and repetition helpers, which call it again
 * for the rest of the pattern. Work is counted in the MatchState by Step and handed to the engine
 * by Settle, which must happen before script code runs and before results are returned. Errors
 * leave by longjmp, so the frames hold plain data and pointers into Lua's strings.
 */
#include "generative/zv_lua_patterns.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <lua.hpp>

#include "generative/zv_lua_engine.h"

namespace {

constexpr int kMaxCaptures = 32;
// Both markers are negative, so a test for len < 0 separates them from real lengths, which may be
// 0.
constexpr ptrdiff_t kUnfinished = -1;
constexpr ptrdiff_t kPosition = -2;
// Bytes a plain search or a back reference compares for one step.
constexpr size_t kBytesPerStep = 64;

// init points into the subject itself, so the subject must stay reachable from Lua (as argument or
// upvalue) while captures are in use.
struct Capture {
  const char* init;
  ptrdiff_t len;  // kUnfinished, kPosition or the length
};

// One search over one subject. The steps taken are handed to the engine
// before any script code runs (a replacement function) and when the search
// ends; `left` is what the budget allowed when they were last handed over.
struct MatchState {
  lua_State* L;
  const char* srcInit;
  const char* srcEnd;
  const char* patEnd;  // the pattern's NUL terminator
  int level;           // captures opened
  // Match calls now nested; every start position begins again at 0.
  int depth;
  // Steps taken but not yet handed to the engine.
  int64_t used;
  int64_t left;
  Capture capture[kMaxCaptures];
};

// Plain char may be signed; without the conversion, bytes above 127 would be negative and fail the
// range tests in SetMatches.
unsigned char U(char c) { return static_cast<unsigned char>(c); }

void StartState(MatchState* ms, lua_State* L, const char* s, size_t ls, const char* p, size_t lp) {
  ms->L = L;
  ms->srcInit = s;
  ms->srcEnd = s + ls;
  // The end comes from the length, not from a search for NUL, so a pattern may contain NUL bytes
  // as ordinary characters.
  ms->patEnd = p + lp;
  ms->level = 0;
  ms->depth = 0;
  ms->used = 0;
  ms->left = ZvLuaEngine::StepsLeft(L);
}

// Hands the steps taken to the budget (past it the call runs away).
void Settle(MatchState* ms) {
  const int64_t used = ms->used;
  ms->used = 0;
  // Past the budget Spend raises a Lua error, and the next line is not reached.
  ZvLuaEngine::Spend(ms->L, used);
  ms->left = ZvLuaEngine::StepsLeft(ms->L);
}

void Step(MatchState* ms, int64_t n = 1) {
  // Counting locally spares an engine call per step. With 500 steps left, 500 stay here; the next
  // one makes used 501, and Settle then takes the engine's total past the budget, which ends the
  // call.
  ms->used += n;
  if (ms->used > ms->left) Settle(ms);
}

// The character classes of the C locale, which is the one this program runs
// in.
bool ClassMatches(int c, int cl) {
  const bool upper = cl >= 'A' && cl <= 'Z';
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  const bool digit = c >= '0' && c <= '9';
  bool res;
  // Adding 32 turns an ASCII capital into its small letter, so 'D' (68) is looked up as 'd' (100)
  // and the result is inverted at the end.
  switch (upper ? cl + 32 : cl) {
    case 'a': res = alpha; break;
    case 'c': res = c < 32 || c == 127; break;
    case 'd': res = digit; break;
    case 'l': res = c >= 'a' && c <= 'z'; break;
    case 'p': res = c > 32 && c < 127 && !alpha && !digit; break;
    case 's': res = c == ' ' || (c >= '\t' && c <= '\r'); break;
    case 'u': res = c >= 'A' && c <= 'Z'; break;
    case 'w': res = alpha || digit; break;
    case 'x': res = digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); break;
    case 'z': res = c == 0; break;
    // Not a class letter: the character stands for itself, as in "%." for a dot. Returning here
    // skips the inversion, so "%Q" matches 'Q' and not everything else.
    default: return cl == c;
  }
  return upper ? !res : res;
}

// p at '[', ec at its ']'.
bool SetMatches(int c, const char* p, const char* ec) {
  // The answer for a character found in the set; a leading '^' flips it, and falling out of the
  // loop gives the opposite.
  bool sig = true;
  if (p[1] == '^') {
    sig = false;
    ++p;
  }
  while (++p < ec) {
    if (*p == '%') {
      ++p;
      if (ClassMatches(c, U(*p))) return sig;
    } else if (p[1] == '-' && p + 2 < ec) {
      // A range such as "a-f": p moves to 'f' and p[-2] is 'a'. In "[a-]" the '-' is directly
      // before the ']', the test above fails, and both characters count literally.
      p += 2;
      if (U(p[-2]) <= c && c <= U(*p)) return sig;
    } else if (U(*p) == c) {
      return sig;
    }
  }
  return !sig;
}

// The end of the single-character class that begins at p.
const char* ClassEnd(MatchState* ms, const char* p) {
  const char c = *p++;
  if (c == '%') {
    if (p >= ms->patEnd) luaL_error(ms->L, "malformed pattern (ends with '%%')");
    return p + 1;
  }
  if (c == '[') {
    const char* open = p - 1;
    if (p < ms->patEnd && *p == '^') ++p;
    do {  // the first character is part of the set, even a ']'
      if (p >= ms->patEnd) luaL_error(ms->L, "malformed pattern (missing ']')");
      // A '%' takes the next character with it, so the ']' of "%]" does not close the set.
      if (*p++ == '%' && p < ms->patEnd) ++p;
    } while (p >= ms->patEnd || *p != ']');
    // Whole units of 64 bytes only: a set shorter than that costs nothing here, one of 200 bytes
    // costs 3 steps.
    Step(ms, (p - open) / static_cast<ptrdiff_t>(kBytesPerStep));
    return p + 1;
  }
  return p;
}

// A set costs steps by its length: a long one is read for every character.
bool SingleMatches(MatchState* ms, int c, const char* p, const char* ep) {
  switch (*p) {
    case '.': return true;
    case '%': return ClassMatches(c, U(p[1]));
    case '[':
      Step(ms, (ep - p) / static_cast<ptrdiff_t>(kBytesPerStep));
      // ep is one past the class, so ep - 1 is the closing ']' that SetMatches expects.
      return SetMatches(c, p, ep - 1);
    default: return U(*p) == c;
  }
}

const char* Match(MatchState* ms, const char* s, const char* p);

const char* MatchBalance(MatchState* ms, const char* s, const char* p) {
  // Two delimiters must follow "%b"; p is already past those two characters.
  if (p + 1 >= ms->patEnd) luaL_error(ms->L, "unbalanced pattern");
  if (s >= ms->srcEnd || *s != *p) return nullptr;
  const char open = p[0];
  const char close = p[1];
  int depth = 1;
  while (++s < ms->srcEnd) {
    Step(ms);
    // The closing delimiter is tested first, so with equal delimiters the next occurrence closes
    // the match instead of nesting. For "%b()" on "(a(b)c)" the depth goes 1, 2, 1, 0 and the end
    // is after the last ')'.
    if (*s == close) {
      if (--depth == 0) return s + 1;
    } else if (*s == open) {
      ++depth;
    }
  }
  return nullptr;
}

// p to ep is the repeated class, *ep the repetition sign, and ep + 1 the rest of the pattern. For
// "a*ab" on "aaab" the run is 3; the rest "ab" fails at offset 3 and matches at offset 2.
const char* MaxExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
  ptrdiff_t i = 0;
  while (s + i < ms->srcEnd && SingleMatches(ms, U(s[i]), p, ep)) {
    Step(ms);
    ++i;
  }
  // The longest run first, then give back one at a time.
  for (; i >= 0; --i) {
    if (const char* res = Match(ms, s + i, ep + 1)) return res;
  }
  return nullptr;
}

// The reverse of MaxExpand: the rest of the pattern is tried first, and one more character is
// taken only when it fails, which gives the shortest run.
const char* MinExpand(MatchState* ms, const char* s, const char* p, const char* ep) {
  for (;;) {
    if (const char* res = Match(ms, s, ep + 1)) return res;
    if (s < ms->srcEnd && SingleMatches(ms, U(*s), p, ep)) {
      Step(ms);
      ++s;
    } else {
      return nullptr;
    }
  }
}

const char* StartCapture(MatchState* ms, const char* s, const char* p, ptrdiff_t what) {
  if (ms->level >= kMaxCaptures) luaL_error(ms->L, "too many captures");
  ms->capture[ms->level].init = s;
  ms->capture[ms->level].len = what;
  ++ms->level;
  const char* res = Match(ms, s, p);
  // A failed branch takes its capture back, so the alternatives tried next see the same captures
  // as before.
  if (!res) --ms->level;
  return res;
}

const char* EndCapture(MatchState* ms, const char* s, const char* p) {
  // The latest capture still open is the one closed: in "((a)b)" the first ')' ends capture index
  // 1, the second index 0. Position captures are never open and are passed over.
  int l = ms->level - 1;
  while (l >= 0 && ms->capture[l].len != kUnfinished) --l;
  if (l < 0) luaL_error(ms->L, "invalid pattern capture");
  ms->capture[l].len = s - ms->capture[l].init;
  const char* res = Match(ms, s, p);
  // Opened again on failure, since a caller that backtracks may reach this ')' at another subject
  // position and must find the capture unclosed.
  if (!res) ms->capture[l].len = kUnfinished;
  return res;
}

const char* MatchBackReference(MatchState* ms, const char* s, int digit) {
  // "%1" is index 0; "%0" gives -1 and is an error in a pattern.
  const int l = digit - '1';
  if (l < 0 || l >= ms->level || ms->capture[l].len == kUnfinished)
    luaL_error(ms->L, "invalid capture index");
  const ptrdiff_t len = ms->capture[l].len;
  if (len < 0) return nullptr;  // a position capture matches no text
  Step(ms, static_cast<int64_t>(static_cast<size_t>(len) / kBytesPerStep));
  // The remaining length is compared first, so memcmp does not read past the subject.
  if (ms->srcEnd - s >= len && std::memcmp(ms->capture[l].init, s, static_cast<size_t>(len)) == 0)
    return s + len;
  return nullptr;
}

// The end of the match of pattern p at s, or null.
const char* Match(MatchState* ms, const char* s, const char* p) {
  // Each nested call takes C stack, so the depth is limited; going past it ends the whole call as
  // run away, which the script's pcall cannot hold. Plain characters are handled by the loop and
  // add no depth.
  if (++ms->depth > ZV_LUA_PATTERN_DEPTH) ZvLuaEngine::RunAway(ms->L, "pattern too complex");
  const char* res = nullptr;
  for (;;) {
    Step(ms);
    if (p == ms->patEnd) {
      res = s;
      break;
    }
    if (*p == '(') {
      res = p[1] == ')' ? StartCapture(ms, s, p + 2, kPosition)
                        : StartCapture(ms, s, p + 1, kUnfinished);
      break;
    }
    if (*p == ')') {
      res = EndCapture(ms, s, p + 1);
      break;
    }
    // Only a '$' at the very end of the pattern is an anchor; elsewhere it falls through to the
    // single-character case.
    if (*p == '$' && p + 1 == ms->patEnd) {
      res = s == ms->srcEnd ? s : nullptr;
      break;
    }
    if (*p == '%' && p[1] == 'b') {
      s = MatchBalance(ms, s, p + 2);
      if (!s) break;
      // Past '%', 'b' and the two delimiters.
      p += 4;
      continue;
    }
    if (*p == '%' && p[1] == 'f') {
      p += 2;
      if (*p != '[') luaL_error(ms->L, "missing '[' after '%%f' in pattern");
      const char* ep = ClassEnd(ms, p);
      // The edges of the subject count as a NUL character, so "%f[%w]" matches before a word at
      // the very start, and "%f[%W]" after one at the very end.
      const int previous = s == ms->srcInit ? 0 : U(s[-1]);
      const int current = s < ms->srcEnd ? U(*s) : 0;
      if (SetMatches(previous, p, ep - 1) || !SetMatches(current, p, ep - 1)) break;
      p = ep;
      continue;
    }
    if (*p == '%' && p[1] >= '0' && p[1] <= '9') {
      s = MatchBackReference(ms, s, U(p[1]));
      if (!s) break;
      p += 2;
      continue;
    }
    const char* ep = ClassEnd(ms, p);
    const bool m = s < ms->srcEnd && SingleMatches(ms, U(*s), p, ep);
    // ep may be the terminator: no repetition follows.
    if (*ep == '?' && ep < ms->patEnd) {
      // The character is taken first; if the rest then fails, res is null again and the loop goes
      // on without it.
      if (m && (res = Match(ms, s + 1, ep + 1))) break;
      p = ep + 1;
      continue;
    }
    if (*ep == '*' && ep < ms->patEnd) {
      res = MaxExpand(ms, s, p, ep);
      break;
    }
    if (*ep == '+' && ep < ms->patEnd) {
      // The one required character is m; the others are then matched as for '*'.
      res = m ? MaxExpand(ms, s + 1, p, ep) : nullptr;
      break;
    }
    if (*ep == '-' && ep < ms->patEnd) {
      res = MinExpand(ms, s, p, ep);
      break;
    }
    if (!m) break;
    ++s;
    p = ep;
  }
  // All cases leave the loop by break rather than return, so the depth is lowered on every normal
  // way out.
  --ms->depth;
  return res;
}

void PushOneCapture(MatchState* ms, int i, const char* s, const char* e) {
  if (i >= ms->level) {
    // Without captures, index 0 stands for the whole match, so "%1" in a replacement text then
    // works like "%0".
    if (i != 0) luaL_error(ms->L, "invalid capture index");
    lua_pushlstring(ms->L, s, static_cast<size_t>(e - s));  // the whole match
    return;
  }
  const ptrdiff_t l = ms->capture[i].len;
  if (l == kUnfinished) luaL_error(ms->L, "unfinished capture");
  if (l == kPosition) {
    // Positions count from 1: a "()" at the start of the subject gives 1.
    lua_pushinteger(ms->L, ms->capture[i].init - ms->srcInit + 1);
  } else {
    lua_pushlstring(ms->L, ms->capture[i].init, static_cast<size_t>(l));
  }
}

// The captures, or the whole match when there are none and s is given.
int PushCaptures(MatchState* ms, const char* s, const char* e) {
  // A find passes null for s because it has already pushed the match's bounds; without captures it
  // then adds nothing.
  const int n = (ms->level == 0 && s) ? 1 : ms->level;
  luaL_checkstack(ms->L, n, "too many captures");
  for (int i = 0; i < n; ++i) PushOneCapture(ms, i, s, e);
  return n;
}

// A position counted from 1, negative from the end, as a 0-based offset
// within 0..length.
size_t StartOffset(lua_State* L, int arg, size_t length) {
  lua_Integer pos = luaL_optinteger(L, arg, 1);
  // For length 5, -2 becomes 4 and so offset 3; -9 becomes -3 and is held at 0, while 10 is held
  // at 5.
  if (pos < 0) pos += static_cast<lua_Integer>(length) + 1;
  if (pos <= 0) return 0;
  if (static_cast<size_t>(pos) - 1 > length) return length;
  return static_cast<size_t>(pos) - 1;
}

int PlainFind(lua_State* L, const char* s, size_t ls, size_t init, const char* p, size_t lp) {
  // Paid before the search, so one past the budget does not start. 640 bytes left to search cost
  // 11 steps.
  ZvLuaEngine::Spend(L, static_cast<int64_t>((ls - init) / kBytesPerStep + 1));
  const void* at = memmem(s + init, ls - init, p, lp);
  if (!at) {
    lua_pushnil(L);
    return 1;
  }
  const size_t from = static_cast<size_t>(static_cast<const char*>(at) - s);
  lua_pushinteger(L, static_cast<lua_Integer>(from + 1));
  // The end is inclusive and counted from 1: "lo" in "hello" lies at offset 3 and gives 4 and 5.
  lua_pushinteger(L, static_cast<lua_Integer>(from + lp));
  return 2;
}

int FindOrMatch(lua_State* L, bool find) {
  size_t ls = 0;
  size_t lp = 0;
  const char* s = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  const size_t init = StartOffset(L, 3, ls);
  // Without special characters (up to a NUL) a find is a plain search.
  if (find && (lua_toboolean(L, 4) || !std::strpbrk(p, "^$*+?.([%-")))
    return PlainFind(L, s, ls, init, p, lp);
  MatchState ms;
  StartState(&ms, L, s, ls, p, lp);
  const bool anchor = lp > 0 && *p == '^';
  // The '^' is handled by the loop below, which then tries one position only; Match itself would
  // take it for a literal character.
  if (anchor) ++p;
  const char* s1 = s + init;
  // The position after the last character is tried too, so an empty subject can still match a
  // pattern such as "a*".
  do {
    ms.level = 0;
    ms.depth = 0;
    if (const char* e = Match(&ms, s1, p)) {
      Settle(&ms);
      if (!find) return PushCaptures(&ms, s1, e);
      lua_pushinteger(L, s1 - s + 1);
      lua_pushinteger(L, e - s);
      return PushCaptures(&ms, nullptr, nullptr) + 2;
    }
  } while (s1++ < ms.srcEnd && !anchor);
  Settle(&ms);
  lua_pushnil(L);
  return 1;
}

int Find(lua_State* L) { return FindOrMatch(L, true); }
int MatchFn(lua_State* L) { return FindOrMatch(L, false); }

// The closure's upvalues are the subject, the pattern and the offset to go on from. The pattern
// goes to Match unstripped, so a leading '^' is a literal character here.
int GmatchNext(lua_State* L) {
  size_t ls = 0;
  size_t lp = 0;
  const char* s = lua_tolstring(L, lua_upvalueindex(1), &ls);
  const char* p = lua_tolstring(L, lua_upvalueindex(2), &lp);
  const lua_Integer from = lua_tointeger(L, lua_upvalueindex(3));
  MatchState ms;
  StartState(&ms, L, s, ls, p, lp);
  for (lua_Integer at = from; at >= 0 && static_cast<size_t>(at) <= ls; ++at) {
    ms.level = 0;
    ms.depth = 0;
    const char* src = s + at;
    if (const char* e = Match(&ms, src, p)) {
      // An empty match moves on by one, or the next call finds it again.
      lua_Integer next = e - s;
      // After an empty match at the end, the stored offset is length + 1 and the next call's loop
      // does not run: "x*" on "ab" matches at 0, 1 and 2, then stops.
      if (e == src) ++next;
      lua_pushinteger(L, next);
      lua_replace(L, lua_upvalueindex(3));
      Settle(&ms);
      return PushCaptures(&ms, src, e);
    }
  }
  Settle(&ms);
  return 0;
}

int Gmatch(lua_State* L) {
  // The check also turns a number argument into a string in place, so the upvalues are strings
  // when GmatchNext reads them.
  luaL_checkstring(L, 1);
  luaL_checkstring(L, 2);
  // Drops extra arguments and pads nothing, as both are present; the offset pushed next then
  // becomes the third upvalue.
  lua_settop(L, 2);
  lua_pushinteger(L, 0);
  lua_pushcclosure(L, GmatchNext, 3);
  return 1;
}

// A replacement text: "%0" the match, "%1".."%9" captures, "%" before any
// other character that character.
void AddText(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  size_t l = 0;
  const char* text = lua_tolstring(ms->L, 3, &l);
  for (size_t i = 0; i < l; ++i) {
    if (text[i] != '%') {
      luaL_addchar(b, text[i]);
      continue;
    }
    ++i;  // at most the terminator
    const char c = text[i];
    if (c < '0' || c > '9') {
      luaL_addchar(b, c);
    } else if (c == '0') {
      luaL_addlstring(b, s, static_cast<size_t>(e - s));
    } else {
      PushOneCapture(ms, c - '1', s, e);
      // Takes the pushed capture off the stack and adds it to the buffer.
      luaL_addvalue(b);
    }
  }
}

void AddReplacement(MatchState* ms, luaL_Buffer* b, const char* s, const char* e) {
  lua_State* L = ms->L;
  const int type = lua_type(L, 3);
  if (type == LUA_TNUMBER || type == LUA_TSTRING) {
    AddText(ms, b, s, e);
    return;
  }
  // Script code runs next: the steps so far go to the budget first.
  Settle(ms);
  if (type == LUA_TFUNCTION) {
    lua_pushvalue(L, 3);
    const int n = PushCaptures(ms, s, e);
    lua_call(L, n, 1);
  } else {
    // A table is indexed by the first capture, or by the whole match without captures; the lookup
    // may run an __index metamethod.
    PushOneCapture(ms, 0, s, e);
    lua_gettable(L, 3);
  }
  // The script code may have used up budget, so the earlier value of left would allow too many
  // steps.
  ms->left = ZvLuaEngine::StepsLeft(L);
  if (!lua_toboolean(L, -1)) {  // nil or false keeps the match
    lua_pop(L, 1);
    lua_pushlstring(L, s, static_cast<size_t>(e - s));
  } else if (!lua_isstring(L, -1)) {
    luaL_error(L, "invalid replacement value (a %s)", luaL_typename(L, -1));
  }
  luaL_addvalue(b);
}

int Gsub(lua_State* L) {
  size_t ls = 0;
  size_t lp = 0;
  const char* src = luaL_checklstring(L, 1, &ls);
  const char* p = luaL_checklstring(L, 2, &lp);
  const int type = lua_type(L, 3);
  // The default is the largest number of matches possible: one at each character and an empty one
  // at the end.
  const lua_Integer most = luaL_optinteger(L, 4, static_cast<lua_Integer>(ls) + 1);
  luaL_argcheck(L,
                type == LUA_TNUMBER || type == LUA_TSTRING || type == LUA_TFUNCTION ||
                    type == LUA_TTABLE,
                3, "string/function/table expected");
  MatchState ms;
  StartState(&ms, L, src, ls, p, lp);
  const bool anchor = lp > 0 && *p == '^';
  if (anchor) ++p;
  luaL_Buffer b;
  // The buffer may keep pieces on the Lua stack above the arguments. Code that runs while it is
  // open therefore reads arguments by fixed index and leaves just the one value that luaL_addvalue
  // takes.
  luaL_buffinit(L, &b);
  lua_Integer n = 0;
  while (n < most) {
    ms.level = 0;
    ms.depth = 0;
    const char* e = Match(&ms, src, p);
    if (e) {
      ++n;
      AddReplacement(&ms, &b, src, e);
    }
    if (e && e > src) {
      src = e;
    } else if (src < ms.srcEnd) {
      // After no match or an empty one, a character is copied and the search moves on, or it would
      // stay in place. Replacing "x*" by "-" in "ab" gives "-a-b-" and a count of 3.
      luaL_addchar(&b, *src++);
    } else {
      break;
    }
    if (anchor) break;
  }
  // Copies what was not searched, after an anchored try or when the count was reached; a count of
  // 0 or less returns the whole subject unchanged.
  luaL_addlstring(&b, src, static_cast<size_t>(ms.srcEnd - src));
  Settle(&ms);
  luaL_pushresult(&b);
  lua_pushinteger(L, n);
  return 2;
}

}  // namespace

// The string library must be open already, since its table is changed in place. Setting fields may
// raise a memory error, so the call belongs inside a protected one, as in the engine's Setup.
void ZvLuaPatterns_Open(lua_State* L) {
  static const luaL_Reg kFunctions[] = {{"find", Find},   {"match", MatchFn}, {"gmatch", Gmatch},
                                        {"gfind", Gmatch}, {"gsub", Gsub},     {nullptr, nullptr}};
  lua_getglobal(L, LUA_STRLIBNAME);
  for (const luaL_Reg* f = kFunctions; f->name; ++f) {
    // Only what the library has: gfind exists where it was built with it.
    lua_getfield(L, -1, f->name);
    const bool present = !lua_isnil(L, -1);
    lua_pop(L, 1);
    if (!present) continue;
    lua_pushcfunction(L, f->func);
    lua_setfield(L, -2, f->name);
  }
  lua_pop(L, 1);
}
