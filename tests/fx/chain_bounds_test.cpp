// What a chain text may ask: the units of a graph, the parameter pairs of a
// unit and the units of a voice set are bounded, what lies past a bound is
// counted and named, and a parameter string is read in work linear in its
// length. The work is counted: units made, parameters set, and the pages of
// the text the reader visits (each page is made readable only while it is
// in use, so every return to a page is counted again).
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "fx/fx_factory.h"
#include "fx/fx_graph.h"
#include "tests/common/linear_work.h"
#include "tests/fx/fx_test_units.h"

namespace {

std::string Probes(int32_t n) {
  std::string units;
  for (int32_t i = 0; i < n; ++i) units += "<unit t=\"test/probe\"/>";
  return units;
}

std::string Pairs(int32_t n, const std::string& pad = "") {
  std::string text;
  for (int32_t i = 0; i < n; ++i) text += "1024=1." + pad + ";";
  return text;
}

ZvRef<QelFxP> Make(const std::string& text, QelFxLeftOut* leftOut) {
  RegisterFxTestUnits();
  const ZvAudioFormat format = TestFormat(64, 2);
  ZvPtrResult<QelFxP> made = QelFxP_CreateFromText(text.data(), static_cast<int32_t>(text.size()),
                                                   &format, 0, leftOut);
  EXPECT_TRUE(made.ok());
  return ZvRef<QelFxP>::Adopt(made.ptr);
}

// The SetParam calls of node 1's probe that came from the text.
int64_t ProbeCalls(QelFxP* graph, int32_t node) {
  const intptr_t r = graph->Command(QEL_FXM_NODE_UNIT, node);
  if (r == 0 || r == ZV_ERR_ARG) return -1;
  auto* probe = reinterpret_cast<TestProbe*>(r);
  const int64_t n = static_cast<int64_t>(probe->calls.size());
  probe->Release();
  return n;
}

TEST(ChainBounds, UnitsParametersAndVoicesStopAtTheirLimits) {
  struct Case {
    const char* name;
    std::string text;
    int64_t units;          // units made in the graph (of each voice)
    int64_t node1Params;    // parameters the first unit took
    int32_t voices;         // of a set; 0 for a graph
    QelFxLeftOut leftOut;
    const char* said;       // the words of the line, "" when nothing is left out
  };
  const Case cases[] = {
      {"255 units", "<fxm>" + Probes(255) + "</fxm>", 255, 0, 0, {}, ""},
      {"256 units: the limit", "<fxm>" + Probes(256) + "</fxm>", 256, 0, 0, {}, ""},
      {"257 units", "<fxm>" + Probes(257) + "</fxm>", 256, 0, 0, {1, 0, 0},
       "1 unit past the first 256 of a graph"},
      {"20000 units", "<fxm>" + Probes(20000) + "</fxm>", 256, 0, 0, {19744, 0, 0},
       "19744 units past the first 256 of a graph"},
      {"4096 parameters: the limit",
       "<fxm><unit t=\"test/probe\" p=\"" + Pairs(4096) + "\"/></fxm>", 1, 4096, 0, {}, ""},
      {"4097 parameters", "<fxm><unit t=\"test/probe\" p=\"" + Pairs(4097) + "\"/></fxm>", 1,
       4096, 0, {0, 1, 0}, "1 parameter past the first 4096 of a unit"},
      {"300000 parameters", "<fxm><unit t=\"test/probe\" p=\"" + Pairs(300000) + "\"/></fxm>", 1,
       4096, 0, {0, 295904, 0}, "295904 parameters past the first 4096 of a unit"},
      {"a unit outside a graph", "test/probe " + Pairs(5000), -1, -1, 0, {0, 904, 0},
       "904 parameters past the first 4096 of a unit"},
      {"15 voices of 256 units: the editor's most",
       "<fxms l=\"0\" p=\"15\"><fxm>" + Probes(256) + "</fxm></fxms>", 256, 0, 15, {}, ""},
      {"64 voices of 256 units",
       "<fxms l=\"0\" p=\"64\"><fxm>" + Probes(256) + "</fxm></fxms>", 256, 0, 16, {0, 0, 48},
       "48 voices past the first 4096 units of a voice set"},
      {"64 voices of 300 units with 5000 parameters",
       "<fxms l=\"0\" p=\"64\"><fxm><unit t=\"test/probe\" p=\"" + Pairs(5000) + "\"/>" +
           Probes(299) + "</fxm></fxms>",
       256, 4096, 16, {44, 904, 48},
       "44 units past the first 256 of a graph; 904 parameters past the first 4096 of a unit; "
       "48 voices past the first 4096 units of a voice set"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QelFxLeftOut leftOut;
    ZvRef<QelFxP> unit = Make(c.text, &leftOut);
    ASSERT_TRUE(unit);
    EXPECT_EQ(leftOut.units, c.leftOut.units);
    EXPECT_EQ(leftOut.params, c.leftOut.params);
    EXPECT_EQ(leftOut.voices, c.leftOut.voices);
    EXPECT_EQ(QelFxLeftOut_Describe(leftOut), c.said);
    QelFxP* graph = unit.get();
    if (c.voices > 0) {
      auto* set = dynamic_cast<QelFxMS*>(unit.get());
      ASSERT_NE(set, nullptr);
      EXPECT_EQ(set->VoiceCount(), c.voices);
      graph = set->Voice(0);
    }
    if (c.units < 0) {
      EXPECT_EQ(static_cast<int64_t>(static_cast<TestProbe*>(unit.get())->calls.size()), 4096);
      continue;
    }
    EXPECT_EQ(graph->GetParam(QEL_FXM_NODE_COUNT), c.units + 1);
    EXPECT_EQ(ProbeCalls(graph, 1), c.node1Params);
  }
}

// ---------------------------------------------------------------------------
// Pages visited

// A text in pages of its own, none readable until touched; at most two are
// readable at a time (an access may straddle two), so the reader's every
// move onto a page it had left is counted.
class PageVisits {
 public:
  explicit PageVisits(const std::string& text) {
    page_ = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    bytes_ = (text.size() / page_ + 1) * page_;
    void* at = ::mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    EXPECT_NE(at, MAP_FAILED);
    base_ = static_cast<char*>(at);
    std::memcpy(base_, text.data(), text.size());
    size_ = text.size();
    ::mprotect(base_, bytes_, PROT_NONE);
    self_ = this;
    struct sigaction sa {};
    sa.sa_sigaction = OnFault;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGSEGV, &sa, &old_);
  }
  ~PageVisits() {
    ::sigaction(SIGSEGV, &old_, nullptr);
    self_ = nullptr;
    ::munmap(base_, bytes_);
  }
  const char* Text() const { return base_; }
  int32_t Size() const { return static_cast<int32_t>(size_); }
  int64_t Pages() const { return static_cast<int64_t>(bytes_ / page_); }
  int64_t Visits() const { return visits_; }

 private:
  static void OnFault(int, siginfo_t* info, void*) {
    PageVisits* v = self_;
    char* at = static_cast<char*>(info->si_addr);
    if (!v || at < v->base_ || at >= v->base_ + v->bytes_) {
      ::signal(SIGSEGV, SIG_DFL);  // not ours: the fault it is
      return;
    }
    char* page = v->base_ + (static_cast<size_t>(at - v->base_) / v->page_) * v->page_;
    if (v->open_[1]) ::mprotect(v->open_[1], v->page_, PROT_NONE);
    v->open_[1] = v->open_[0];
    v->open_[0] = page;
    ::mprotect(page, v->page_, PROT_READ);
    ++v->visits_;
  }

  static PageVisits* self_;
  struct sigaction old_ {};
  char* base_ = nullptr;
  size_t bytes_ = 0;
  size_t size_ = 0;
  size_t page_ = 4096;
  char* open_[2] = {nullptr, nullptr};
  volatile int64_t visits_ = 0;
};
PageVisits* PageVisits::self_ = nullptr;

void CountPair(void* target, int32_t, const char* value, int32_t length) {
  // As a unit reads its value.
  *static_cast<int64_t*>(target) += QelFxParams_ParseValue(value, length, 0) == ZV_FIXED_ONE;
}

// The reader visits each page of a parameter string a few times, however
// many pairs it holds: reading each value no longer searches the rest of
// the string, nor does each entry without '=' search it for the next '='.
TEST(ChainBounds, AParameterStringIsReadInWorkLinearInItsLength) {
  const std::string pad(60, ' ');
  struct Case {
    const char* name;
    std::string text;
    int64_t pairs;
  };
  std::string noEquals;
  for (int i = 0; i < 4000; ++i) noEquals += "x" + pad + ";";
  const Case cases[] = {
      {"1000 pairs", Pairs(1000, pad), 1000},
      {"2000 pairs", Pairs(2000, pad), 2000},
      {"4000 pairs", Pairs(4000, pad), 4000},
      {"4000 entries without '=' before one pair", noEquals + "1024=1.", 1},
      {"4000 pairs past 4096 others", Pairs(4096) + Pairs(4000, pad), 4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t taken = 0;
    int64_t visits = 0, pages = 0;
    {
      PageVisits text(c.text);
      QelFxP_ParseParamString(&taken, text.Text(), text.Size(), CountPair);
      visits = text.Visits();
      pages = text.Pages();
    }
    EXPECT_EQ(taken, c.pairs);
    EXPECT_LE(visits, 4 * pages) << pages << " pages";
  }
}

// ---------------------------------------------------------------------------
// Chain texts that are all marks

// piece again and again, to at least bytes.
std::string Fill(const std::string& piece, int32_t bytes) {
  std::string out;
  out.reserve(size_t(bytes) + piece.size());
  while (out.size() < size_t(bytes)) out += piece;
  return out;
}

// A chain text is read in work linear in its length, whatever it holds: a
// '<' that opens no unit costs the same whether a '>' follows it at once or
// only after all the others. The work is the pages of the text and of every
// copy the reader makes that it visits (each '<' used to search on to its
// '>' and the reader then stepped one byte on, so the visits grew with the
// square of the text).
TEST(ChainBounds, EveryChainTextIsReadInWorkLinearInItsLength) {
  RegisterFxTestUnits();
  const std::string unit = "<unit t=\"test/probe\" p=\"1024=.5\"/>";
  struct Case {
    const char* name;
    std::function<std::string(int32_t)> text;  // of about n bytes and a unit
    // The nodes the graph (of a set: its first voice) reports, its input
    // among them; 0 for a text that stops before its end.
    int64_t nodes;
  };
  const Case cases[] = {
      {"stray '<' before a unit",
       [&](int32_t n) { return "<fxm>" + Fill("<", n) + unit + "</fxm>"; }, 2},
      {"stray '<' each with a letter, one '>' after them all",
       [&](int32_t n) { return "<fxm>" + Fill("<u", n) + ">" + unit + "</fxm>"; }, 2},
      {"stray '<' after a unit, no '>' after them",
       [&](int32_t n) { return "<fxm>" + unit + Fill("<", n); }, 0},
      {"unit tags that end only at the last",
       [&](int32_t n) { return "<fxm>" + Fill("<unit t=\"test/probe\" ", n) + "/></fxm>"; }, 2},
      {"comment openings, one '>' at the end",
       [&](int32_t n) { return "<fxm>" + unit + Fill("<!-", n) + ">"; }, 0},
      {"comments", [&](int32_t n) { return "<fxm>" + Fill("<!-- < -->", n) + unit + "</fxm>"; },
       2},
      {"instructions without their end",
       [&](int32_t n) { return "<fxm>" + unit + Fill("<?x", n) + ">"; }, 0},
      {"a voice set with stray '<'",
       [&](int32_t n) {
         return "<fxms l=\"0\" p=\"4\"><fxm>" + Fill("<", n) + unit +
                "</fxm></fxms>";
       },
       2},
      {"a voice set with stray '<' before its graph",
       [&](int32_t n) {
         return "<fxms l=\"0\" p=\"4\">" + Fill("<fx", n) + "<fxm>" + unit + "</fxm></fxms>";
       },
       2},
  };
  const ZvAudioFormat format = TestFormat(64, 2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int64_t nodes = -1;
    const LinearWork w = LinearWork_Measure(
        c.text, 160 << 10,
        [&](const char* text, size_t length) {
          ZvPtrResult<QelFxP> made =
              QelFxP_CreateFromText(text, static_cast<int32_t>(length), &format);
          if (!made.ok() || !made.ptr) return;
          QelFxP* graph = made.ptr;
          if (auto* set = dynamic_cast<QelFxMS*>(made.ptr)) graph = set->Voice(0);
          nodes = graph ? graph->GetParam(QEL_FXM_NODE_COUNT) : -1;
          made.ptr->Release();
        },
        true);
    EXPECT_EQ(nodes, c.nodes);
    EXPECT_TRUE(LinearWork_Linear(w)) << LinearWork_Describe(w);
  }
}

}  // namespace
