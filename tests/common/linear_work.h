#pragma once
// Whether reading a text takes work in proportion to its length, whatever
// the text holds: the reading runs over the text made at two sizes (n and
// 4n of what makes it hostile), in pages the test owns, and its visits to
// those pages are counted (tests/common/page_visits.h) together with its
// visits to every block it allocates on the way, where the executable counts
// allocations. Linear work visits the pages a bounded number of times each
// and four times the text costs about four times the work; a reader that
// searches the rest of the text from every mark visits them again for each.

#include <cstdint>
#include <functional>
#include <string>

#include "tests/common/page_visits.h"

struct LinearWork {
  int64_t pages[2] = {0, 0};   // of the text at n and at 4n
  int64_t visits[2] = {0, 0};  // the reading made; limit + 1 when it went on past the limit
  int64_t limit[2] = {0, 0};
};

// Passes over the text a reading may make, and pages of work besides the
// text's (units made, tables set up): generous, and still far below what a
// search of the rest of the text from each mark costs.
constexpr int64_t kLinearWorkPerPage = 64;
constexpr int64_t kLinearWorkBesides = 4096;

// The visits of read(text, length) over make(n) and make(4 * n). With
// arena the reading's allocations come from the counted pages too (only in
// executables that count allocations).
inline LinearWork LinearWork_Measure(const std::function<std::string(int32_t)>& make, int32_t n,
                                     const std::function<void(const char*, size_t)>& read,
                                     bool arena) {
  LinearWork w;
  for (int k = 0; k < 2; ++k) {
    const std::string text = make(k == 0 ? n : 4 * n);
    ZvTestPages pages;
    const char* placed = pages.Text(text);
    w.pages[k] = pages.PagesUsed();
    w.limit[k] = kLinearWorkPerPage * w.pages[k] + kLinearWorkBesides;
    const ZvTestAllocationArena own = pages.Arena();
    w.visits[k] = pages.Visits(
        [&] {
          if (arena) ZvTestSetThreadArena(&own);
          read(placed, text.size());
          if (arena) ZvTestSetThreadArena(nullptr);
        },
        w.limit[k]);
  }
  return w;
}

// Linear: each size within its bound, and the larger no more than five
// times the smaller.
inline bool LinearWork_Linear(const LinearWork& w) {
  return w.visits[0] >= 0 && w.visits[0] <= w.limit[0] && w.visits[1] <= w.limit[1] &&
         w.visits[1] <= 5 * w.visits[0] + 16;
}

inline std::string LinearWork_Describe(const LinearWork& w) {
  auto one = [&w](int k) {
    return std::to_string(w.visits[k]) + (w.visits[k] > w.limit[k] ? "+" : "") + " visits to " +
           std::to_string(w.pages[k]) + " pages";
  };
  return "at n: " + one(0) + "; at 4n: " + one(1);
}
