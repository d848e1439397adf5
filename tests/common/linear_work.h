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

// Where the count stops: visits for each page of the text, and besides
// (what a reading makes for each element it reads, units and tables, lies
// in pages of its own). Far above what a reading of the text in a few
// passes costs, and reached soon by one that searches the rest of the text
// from each mark, which then runs on at full speed.
constexpr int64_t kLinearWorkPerPage = 1024;
constexpr int64_t kLinearWorkBesides = 16384;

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

// The pages a text needs at the smaller size for its work to tell: a text
// that fits in the pages open at once is read without a visit counted.
constexpr int64_t kLinearWorkLeastPages = 4 * ZvTestPages::kOpen;

// Linear: four times the text costs about four times the work (at most
// five times, whatever the work besides the text), the count stopping at
// neither size.
inline bool LinearWork_Linear(const LinearWork& w) {
  return w.pages[0] >= kLinearWorkLeastPages && w.visits[0] >= 0 && w.visits[0] <= w.limit[0] &&
         w.visits[1] <= w.limit[1] && w.visits[1] <= 5 * w.visits[0] + 16;
}

inline std::string LinearWork_Describe(const LinearWork& w) {
  auto one = [&w](int k) {
    return std::to_string(w.visits[k]) + (w.visits[k] > w.limit[k] ? "+" : "") + " visits to " +
           std::to_string(w.pages[k]) + " pages";
  };
  const std::string shortText = w.pages[0] < kLinearWorkLeastPages
                                    ? " (the text at n is too short to tell: " +
                                          std::to_string(kLinearWorkLeastPages) + " pages at least)"
                                    : "";
  return "at n: " + one(0) + "; at 4n: " + one(1) + shortText;
}
