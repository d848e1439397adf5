// Fuzz target: the small texts the application reads from outside. The
// first byte picks the reader, the rest is the text:
//   0 pak.xml: every kept text within 255 bytes, the root a note name of
//     "A"-"G" with an optional '#' or 'b', tempo above 10 or the default 131,
//     the time signature within 1..32, permission words as read;
//   1 a content meta file: tempo, beats and unit stay in their ranges, the
//     root at most 3 bytes;
//   2 the state text: what is read is text, and writes back to a text
//     that reads the same again (read, write, read is a fixed point);
//   3 the auto-delete list: every name passes the name check (no
//     separator, no "..", no control character, no quote) and is not empty.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app_texts.h"
#include "app/packs.h"
#include "app/tonmesh_names.h"
#include "mixer/mix_document.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "app_texts_fuzz: property at line %d failed\n", line);
  std::abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

bool ClimbsOut(const std::string& path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

void Pak(const std::string& text) {
  TonmeshPakRecord r;
  r.folder = "f";
  r.folderPath = "corvastrelle/tonmesh/paks/f";
  r.displayName = "f";
  // A catalogue that answers every id with the same text.
  const auto catalogue = [](int32_t id) { return id % 3 == 0 ? "corvastrelle7" : "Unknown"; };
  TonmeshPak_Read(text.data(), text.size(), &r, catalogue);
  for (const std::string* s : {&r.displayName, &r.openName, &r.url, &r.scale, &r.scaleDisplay})
    Check(s->size() <= TONMESH_PAK_TEXT_MAX);
  Check(!r.root.empty() && r.root.size() <= 2 && r.root[0] >= 'A' && r.root[0] <= 'G');
  Check(r.root.size() == 1 || r.root[1] == '#' || r.root[1] == 'b');
  Check(r.tempo == 131 || (r.tempo > 10 && r.tempo <= 999));
  Check(r.tsTop >= 1 && r.tsTop <= 32 && r.tsBottom >= 1 && r.tsBottom <= 32);
  Check(r.hidden == 0 || r.hidden == 1);
  Check(r.makerTexts.empty() || r.makerTexts.size() == TONMESH_MAKER_PACK_FILES);
  const std::string path = TonmeshPak_CataloguePath(text.data(), text.size());
  Check(path.empty() || (path[0] != '/' && path[0] != '\\' && !ClimbsOut(path)));
}

void Meta(const std::string& text) {
  TonmeshTempo t;
  std::string root, scale;
  TonmeshMeta_Read(text.data(), text.size(), &t, &root, &scale);
  Check(t.tempo >= 1 && t.tempo <= 999);
  Check(t.beats >= 1 && t.beats <= 32 && t.unit >= 1 && t.unit <= 32);
  Check(root.size() <= 3);
}

void State(const std::string& text) {
  const TonmeshStateValues v = TonmeshState_Read(text.data(), text.size());
  Check(TonmeshXml_IsText(v.path) && TonmeshXml_IsText(v.pack));
  const std::string again = TonmeshState_Write(v.path, v.pack);
  const TonmeshStateValues w = TonmeshState_Read(again.data(), again.size());
  Check(w.path == v.path);
  Check(w.pack == v.pack);
  Check(w.mode == "mixer");
  Check(TonmeshState_Write(w.path, w.pack) == again);
}

void AutoDelete(const std::string& text) {
  for (const TonmeshAutoDeleteEntry& e : TonmeshAutoDelete_Entries(text.data(), text.size())) {
    const std::string& name = e.path;
    Check(!e.mark.empty() && e.mark.find_first_not_of("0123456789:.") == std::string::npos);
    // Only paths of the program's own tree, every component a safe name.
    Check(name.rfind("corvastrelle/tonmesh/", 0) == 0);
    Check(name.find('\\') == std::string::npos && name.find("..") == std::string::npos);
    size_t start = 0;
    while (start <= name.size()) {
      size_t end = name.find('/', start);
      if (end == std::string::npos) end = name.size();
      Check(TonmeshName_IsSafe(name.substr(start, end - start)));
      Check(name.substr(start, end - start) != ".");
      start = end + 1;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 16)) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0: Pak(text); break;
    case 1: Meta(text); break;
    case 2: State(text); break;
    default: AutoDelete(text); break;
  }
  return 0;
}
