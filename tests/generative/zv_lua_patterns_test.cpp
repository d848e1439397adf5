// The bounded pattern functions: they answer as Lua 5.1's own string library
// does (its library, in a state of its own, is the oracle), and a search
// that would recurse without bound or run for hours runs away instead.
#include "generative/zv_lua_patterns.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <memory>
#include <string>

#include <lua.hpp>

#include "generative/zv_lua_engine.h"

namespace {

// Counts only the time the calling thread spends running, so both readings of a difference must be
// taken on the same thread.
double ThreadCpuSeconds() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Every value of a call as text, or "error: MESSAGE".
const char kShow[] =
    "local function show(ok, ...)\n"
    "  if not ok then return 'error: ' .. tostring((...)) end\n"
    "  local t = {}\n"
    "  for i = 1, select('#', ...) do\n"
    "    local v = select(i, ...)\n"
    "    t[#t + 1] = type(v) == 'string' and string.format('%q', v) or tostring(v)\n"
    "  end\n"
    "  return table.concat(t, ',')\n"
    "end\n"
    "local function all(f, ...)\n"
    "  local t = {}\n"
    "  for a, b in f(...) do t[#t + 1] = tostring(a) .. (b and ('/' .. tostring(b)) or '') end\n"
    "  return table.concat(t, ' ')\n"
    "end\n"
    "result = show(pcall(function() return ";

// The prefix ends inside pcall(function() return, so the added text closes the function and both
// calls. A raised error thus becomes comparable text, and several values are joined by commas:
// string.find('hello', 'l+') gives "3,4". The answer goes into a global because both readers fetch
// it after the wrapped call has finished.
std::string Script(const std::string& expression) {
  return std::string(kShow) + expression + " end))";
}

// What Lua 5.1's own library answers.
std::string Oracle(const std::string& expression) {
  // Each question gets a new state, so no case can change the library for the next one.
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  const std::string text = Script(expression);
  // Stays in place if the script fails to load or run. The comparison test rejects this text, so a
  // broken case cannot pass as an answer.
  std::string answer = "(did not run)";
  // The chunk is named "?" as the engine names its own, because error messages include the chunk
  // name and must compare equal. The call is tried only after a successful load.
  if (luaL_loadbuffer(L, text.data(), text.size(), "?") == 0 && lua_pcall(L, 0, 0, 0) == 0) {
    lua_getglobal(L, "result");
    // The text belongs to the Lua state, so it is copied before lua_close frees it.
    if (const char* s = lua_tostring(L, -1)) answer = s;
  }
  lua_close(L);
  return answer;
}

// Runs the same wrapped expressions through the engine under test. Output is joined into one
// string, since here only the text matters and not its pieces.
struct Engine {
  Engine() {
    arena = ZvRef<ZvLuaArena>::Adopt(ZvLuaArena::Create(ZV_LUA_STATE_LIMIT));
    lua = ZvLuaEngine::Create(arena.get());
    // The callback is bound to the address of out, so the object must not be moved while the
    // engine lives.
    if (lua) lua->SetOutput(&Engine::Take, &out);
  }
  static void Take(void* context, const char* text, size_t length) {
    static_cast<std::string*>(context)->append(text, length);
  }
  // What the engine's functions answer.
  std::string Answer(const std::string& expression) {
    const std::string text = Script(expression) + " print(result)";
    out.clear();
    // A script that fails outright returns the marker with the printed error behind it, so a
    // mismatch shows the cause.
    if (lua->Run(text.data(), text.size()) != 0) return "(did not run) " + out;
    // print adds a line feed that the oracle's answer does not have.
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // Declared before the engine and so destroyed after it, since the engine allocates from it.
  ZvRef<ZvLuaArena> arena;
  std::unique_ptr<ZvLuaEngine> lua;
  std::string out;
};

}  // namespace

TEST(ZvLuaPatterns, AnswerAsTheLibraryDoes) {
  Engine engine;
  ASSERT_TRUE(engine.lua);
  // Double backslashes leave the escape for Lua to decode, so '\\0' becomes a zero byte inside the
  // Lua string. Position captures are numbers: '()ll()' on 'hello' gives 3,4,3,5. Malformed
  // patterns are compared by their error text as well, and the 33 nested groups are one more than
  // the 32 captures Lua 5.1 allows.
  const char* const cases[] = {
      // find: plain and patterned, start positions
      "string.find('hello world', 'o w')",
      "string.find('hello', 'l+')",
      "string.find('hello', '()ll()')",
      "string.find('abc', 'b', -1)",
      "string.find('abc', 'c', -1)",
      "string.find('abc', '', 10)",
      "string.find('abc', '', -10)",
      "string.find('a.b', '.', 1, true)",
      "string.find('a.b', '.', 2)",
      "string.find('[x]', '[', 1, true)",
      "string.find('abc', '^b')",
      "string.find('abc', '^a')",
      "('xyz'):find('y')",
      // match: captures, classes, sets, anchors, repetitions
      "string.match('key = value', '(%w+)%s*=%s*(%w+)')",
      "string.match('  trim  ', '^%s*(.-)%s*$')",
      "string.match('THE (quick) fox', '%((%a+)%)')",
      "string.match('f(a(b)c)d', '%b()')",
      "string.match('f(a(b', '%b()')",
      "string.match('THE (quick) fox', '%f[%a]%a+', 5)",
      "string.match('hello', '(h)(e)(l)(l)(o)')",
      "string.match('abcabc', '(abc)%1')",
      "string.match('abcabd', '(abc)%1')",
      "string.match('ab', '()a()%1')",
      "string.match('[]]', '[]]+')",
      "string.match('a-b', '[a%-b]+')",
      "string.match('a^b', '[%^a]+')",
      "string.match('xb^', '[^%^a]+')",
      "string.match('2024-01-05', '(%d+)-(%d+)-(%d+)')",
      "string.match('a\\0b', '%z')",
      "string.match('a\\0b', '[%Z]+')",
      "string.match('abc1', '[^%a]')",
      "string.match('hello', '.-l')",
      "string.match('hello', '.*l')",
      "string.match('aaa', 'a-$')",
      "string.match('$x', '$x')",
      "string.match('x$', 'x$')",
      "string.match('%', '%%')",
      "string.match('ABC def', '%u+')",
      "string.match('ABC def', '%U+')",
      "string.match('a1_b!', '[%w_]+')",
      "string.match('-', '[a-]')",
      "string.match('m', '[a-z]')",
      "string.match('word1 word2', '%S+$')",
      "string.match(' \\t\\n x', '%s+')",
      "string.match('#!x', '%p+')",
      "string.match('\\1\\127', '%c+')",
      "string.match('Ff09g', '%x+')",
      "string.match('\\200\\201a', '[\\128-\\255]+')",
      "string.match('\\200\\201a', '%A+')",
      "string.match('aab', 'a?a?b')",
      "string.match('', 'a*')",
      "string.match('abc', '')",
      "string.match('abc', 'b', 10)",
      "string.match('THE', '%f[%l]')",
      "string.match('x', '.-$')",
      "string.match(12345, '3(4)')",
      // malformed patterns and bad arguments
      "string.find('a', '%')",
      "string.find('a', '[a')",
      "string.find('a', '[')",
      "string.find('a', '(a')",
      "string.find('a', 'a)')",
      "string.find('a', '%1')",
      "string.find('a', '(a)%2')",
      "string.find('a', '%b')",
      "string.find('a', '%ba')",
      "string.find('a', '%fx')",
      "string.find('a', string.rep('(', 33) .. 'a' .. string.rep(')', 33))",
      "string.find()",
      "string.match('a', {})",
      // gmatch: every match, captures, empty matches
      "all(string.gmatch, 'one two three', '%a+')",
      "all(string.gmatch, 'k=v, a=b', '(%w+)=(%w+)')",
      "all(string.gmatch, 'abc', '')",
      "all(string.gmatch, 'abc', '()')",
      "all(string.gmatch, 'a,b,,c', '([^,]*)')",
      "all(string.gmatch, 'abc', '^a')",
      // gsub: texts, captures, tables, functions, counts, anchors
      "string.gsub('hello world', 'o', '0')",
      "string.gsub('hello world', '(%w+)', '<%1>')",
      "string.gsub('hello', '', '-')",
      "string.gsub('abc', '%w', '%0%0')",
      "string.gsub('abc', 'b', '%%')",
      "string.gsub('abc', 'b', '%x')",
      "string.gsub('a b', ' ', '%')",
      "string.gsub('hello world', '%w+', {hello = 'HI'})",
      "string.gsub('hello world', '%w+', function(w) return #w end)",
      "string.gsub('abc', 'b', function() return false end)",
      "string.gsub('abc', '(b)()', function(c, p) return c .. p end)",
      "string.gsub('aaa', 'a', 'b', 2)",
      "string.gsub('aaa', 'a', 'b', 0)",
      "string.gsub('abc', '^a', 'x')",
      "string.gsub('abc', '^b', 'x')",
      "string.gsub('abc', 'b', 5)",
      "string.gsub('abc', '(b)', '%1%1')",
      "string.gsub('x', 'x', '%2')",
      "string.gsub('x', '(x', 'y')",
      "string.gsub('x', 'x', {})",
      "string.gsub('x', 'x', function() return {} end)",
      "string.gsub('x', 'x', true)",
      "string.gsub('x', '()', '%1')",
      "string.gsub('abc', '.', {a = 1, b = true})",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    // The expected text is computed and not written down, so a new case needs only its expression.
    const std::string expected = Oracle(c);
    // Checks the case itself: an expression with a syntax error would otherwise test nothing.
    EXPECT_NE(expected, "(did not run)");
    EXPECT_EQ(engine.Answer(c), expected);
  }
}

TEST(ZvLuaPatterns, SearchesThatWouldNotEndRunAway) {
  struct Case {
    const char* what;
    const char* script;
  };
  // The cases load different parts of the work. The long set costs 100000 times 100000
  // comparisons, and the plain finds read 1000 times 1000000 characters in only a few Lua
  // instructions, so searching must be charged to the budget as well as instructions. The loop
  // after the pcall keeps the script busy if the first error is swallowed, and the call must still
  // end.
  const Case cases[] = {
      // Lua's matcher recursed once per item here and overflowed the stack.
      {"200000 optional items",
       "string.find(string.rep('a', 200000), string.rep('a?', 200000))"},
      // ... and here tried 2^30 ways for hours.
      {"backtracking",
       "string.find(string.rep('a', 30), string.rep('a?', 30) .. string.rep('a', 30) .. 'b')"},
      {"caught by pcall",
       "pcall(string.match, string.rep('a', 30), string.rep('a?', 30) .. string.rep('a', 30) .. "
       "'b') while true do end"},
      {"a long set read for every character",
       "string.find(string.rep('b', 100000), '[' .. string.rep('a', 100000) .. ']')"},
      {"many searches",
       "for w in string.gmatch(string.rep('a ', 300000), '%a+') do end"},
      {"gsub", "string.gsub(string.rep('ab', 500000), '(a)(b)', '%2%1')"},
      {"many plain finds", "local s = string.rep('a', 1000000) for i = 1, 1000 do "
                           "string.find(s, 'b', 1, true) end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new engine for each case keeps memory and globals left by one runaway from affecting the
    // next.
    Engine engine;
    ASSERT_TRUE(engine.lua);
    // The script is wrapped in a global function because Call reports a runaway by its own result,
    // where Run would only return 1. Running this text just defines t, so no search starts before
    // the clock is read.
    const std::string text = std::string("function t() ") + c.script + " end";
    ASSERT_EQ(engine.lua->Run(text.data(), text.size()), 0) << engine.out;
    // The work it did before it stopped, as this thread's processor time
    // (what a busy machine does not stretch): a budget's worth, not hours.
    const double start = ThreadCpuSeconds();
    EXPECT_EQ(engine.lua->Call("t", nullptr, 0), ZvLuaEngine::kCallRanAway) << engine.out;
    const double used = ThreadCpuSeconds() - start;
    std::printf("%s: %.0f ms of processor time\n", c.what, used * 1000);
    // A wide bound that separates bounded work from unbounded work; it does not measure speed, and
    // the printed time serves for that.
    EXPECT_LT(used, 5.0);
    // The state goes on working for the next call.
    engine.out.clear();
    // The state must still compile, match and print after the runaway. An array is used so that
    // sizeof gives the length, less one to keep the terminating zero out of the script.
    const char ok[] = "function ok() print(string.match('bar 7', '%d')) end";
    ASSERT_EQ(engine.lua->Run(ok, sizeof ok - 1), 0);
    EXPECT_EQ(engine.lua->Call("ok", nullptr, 0), ZvLuaEngine::kCallDone);
    EXPECT_EQ(engine.out, "7\n");
  }
}

TEST(ZvLuaPatterns, WorkWithinTheBudgetFinishes) {
  Engine engine;
  ASSERT_TRUE(engine.lua);
  // Long texts with simple patterns stay well inside the budget.
  EXPECT_EQ(engine.Answer("string.find(string.rep('a', 100000) .. 'b', 'b')"), "100001,100001");
  // select(2, ...) skips the long replaced text and keeps the count of replacements.
  EXPECT_EQ(engine.Answer("select(2, string.gsub(string.rep('x', 100000), 'x', 'y'))"), "100000");
  EXPECT_EQ(engine.Answer("string.find(string.rep('a', 1000000) .. 'b', 'ab', 1, true)"),
            "1000000,1000001");
  // The question mark is escaped in the pattern, so each 'a%?' matches the two characters 'a?',
  // and 150 of them cover 300 characters.
  EXPECT_EQ(engine.Answer("#string.match(string.rep('a?', 150), string.rep('a%?', 150))"), "300");
  // Nesting below the bound is matched as the library matches it.
  const char nested[] = "string.find(string.rep('a', 150), string.rep('a?', 150))";
  // Each 'a?' adds a level of nesting, so 150 must stay below the engine's bound while the 200000
  // of the runaway case must not.
  EXPECT_EQ(engine.Answer(nested), Oracle(nested));
  // The literal answer is needed beside the oracle, because two equal error texts would also
  // compare equal.
  EXPECT_EQ(engine.Answer(nested), "1,150");
}
