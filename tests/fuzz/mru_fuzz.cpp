// Reads fuzzed bytes as a recent-file list: every path found is text, and
// written back in the list's format and read again gives the same paths (the
// newest 20: read, write, read is a fixed point), and the written text
// keeps its fixed frame.
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "gui/zv_mru_list.h"
#include "mixer/mix_document.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<std::string> paths = MruList::Parse(reinterpret_cast<const char*>(data), size);
  if (paths.size() > ZV_MRU_MAX_ELEMENTS) std::abort();
  for (const std::string& p : paths) {
    if (p.empty() || !TonmeshXml_IsText(p)) std::abort();
  }
  std::deque<std::string> entries(paths.begin(), paths.end());
  const std::string text = MruList::Format(entries);
  static const std::string kHead = "<?xml version=\"1.0\"?>\n<mrulist>\n";
  static const std::string kTail = "</mrulist>\n";
  if (text.compare(0, kHead.size(), kHead) != 0) std::abort();
  if (text.size() < kTail.size() || text.compare(text.size() - kTail.size(), kTail.size(), kTail) != 0)
    std::abort();
  const std::vector<std::string> again = MruList::Parse(text.data(), text.size());
  const size_t kept = paths.size() < ZV_MRU_SAVED ? paths.size() : ZV_MRU_SAVED;
  if (again.size() != kept) std::abort();
  for (size_t i = 0; i < kept; ++i) {
    if (again[i] != paths[i]) std::abort();
  }
  return 0;
}
