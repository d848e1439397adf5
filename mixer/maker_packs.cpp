/*
 * Finds the content packs below TONMESH_PAKS_FOLDER and answers questions about them from memory.
 * Scan walks the folder and has TonmeshPack_ReadMaker turn each pak.xml, and the message catalogue
 * it names, into a TonmeshMakerPack. The lookups then go through the resulting list, so Scan has
 * to run first and the answers stay as they were until it runs again. ListPackFiles is the
 * exception: it opens the pack's folder anew through the context that Scan kept.
 */
#include "mixer/maker_packs.h"

#include <cstring>
#include <memory>

#include "foundation/zv_catalog.h"
#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "foundation/zv_file_system.h"

namespace {

bool IsUnknown(const char* text) { return ZvFile_CompareNoCase(text, "Unknown") == 0; }

}  // namespace

// Checks whole components, split at both kinds of slash: "a/../b" is refused, while "a..b" passes
// because no component is exactly "..".
bool TonmeshPack_IsContainedPath(const std::string& path) {
  if (path.empty() || path[0] == '/' || path[0] == '\\') return false;
  size_t start = 0;
  // start may equal the size after a trailing slash; compare accepts that position and sees an
  // empty component. The next step goes past the size and ends the loop.
  while (start <= path.size()) {
    size_t end = path.find_first_of("/\\", start);
    if (end == std::string::npos) end = path.size();
    if (path.compare(start, end - start, "..") == 0) return false;
    start = end + 1;
  }
  return true;
}

int32_t TonmeshPack_MakerNumber(const char* text) {
  static const char kPrefix[] = "corvastrelle";
  if (!text || std::strncmp(text, kPrefix, sizeof kPrefix - 1) != 0) return -1;
  const char* p = text + sizeof kPrefix - 1;
  if (*p < '0' || *p > '9') return -1;
  int32_t n = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    // Checking inside the loop keeps n below 2560 however many digits follow, so it cannot
    // overflow. "corvastrelle12" gives 12, "corvastrelle256" and "corvastrelle12b" give -1.
    if (n > 255) return -1;
  }
  return *p == '\0' ? n : -1;
}

// On ZV_ERR_ARG the pack is left as it was. Once pak.xml is loaded the result is ZV_OK, even if
// the catalogue is missing or refused; the pack then has just its folder set.
ZvResult TonmeshPack_ReadMaker(ZvContext* context, const char* folder, TonmeshMakerPack* pack) {
  if (!context || !folder || !*folder || !pack) return ZV_ERR_ARG;
  ZvFileSystem& fs = context->fileSystem;
  const std::string xml = std::string(TONMESH_PAKS_FOLDER) + "/" + folder + "/pak.xml";
  ZvStat st;
  if (fs.Stat(xml.c_str(), &st) != 0 || st.mode != 0) return ZV_ERR_ARG;
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> text(fs.LoadFile(xml.c_str(), &size, TONMESH_PAK_XML_MAX_BYTES));
  if (!text) return ZV_ERR_ARG;
  *pack = TonmeshMakerPack();
  pack->folder = folder;

  const char* begin = reinterpret_cast<const char*>(text.get());
  const char* end = begin + size;
  const char* lt = TonmeshXml_FindElement(begin, end, "pak");
  std::string_view path;
  if (!lt || !TonmeshXml_FindAttribute(TonmeshXml_TagAt(lt, end), "messagespath", &path))
    return ZV_OK;
  // The path is checked after unescaping, so the check sees the same string that opens the
  // catalogue.
  const std::string catalogue = TonmeshMix_UnescapeText(path.data(), path.size());
  if (!TonmeshPack_IsContainedPath(catalogue)) return ZV_OK;
  StringResource messages(catalogue.c_str(), context);
  if (messages.Status() != ZV_OK) return ZV_OK;
  const int32_t number = TonmeshPack_MakerNumber(messages.GetString(TONMESH_MAKER_MSG_NUMBER));
  if (number < 0) return ZV_OK;
  pack->number = number;
  // Every position exists even when its name is "Unknown", so files[i] stays tied to message 100 +
  // i: message 103 is files[3].
  pack->files.assign(TONMESH_MAKER_PACK_FILES, std::string());
  for (int32_t i = 0; i < TONMESH_MAKER_PACK_FILES; ++i) {
    const char* name = messages.GetString(TONMESH_MAKER_MSG_FIRST_FILE + i);
    if (!IsUnknown(name)) pack->files[static_cast<size_t>(i)] = name;
  }
  return ZV_OK;
}

int32_t TonmeshPackFolders::Scan(ZvContext* context) {
  // Kept for ListPackFiles, so the context must outlive this object's use. The current pack is not
  // changed by a scan.
  context_ = context;
  packs.clear();
  if (!context) return 0;
  ZV_DIR* dir = context->fileSystem.OpenDir(TONMESH_PAKS_FOLDER);
  if (!dir) return 0;
  while (ZvDirEntry* e = dir->Next()) {
    const std::string name = e->name;
    if (!e->isDirectory || name == "." || name == ".." ||
        name.find(".autosave") != std::string::npos)
      continue;
    TonmeshMakerPack pack;
    if (TonmeshPack_ReadMaker(context, name.c_str(), &pack) == ZV_OK) packs.push_back(pack);
  }
  dir->Release();
  return static_cast<int32_t>(packs.size());
}

// The pointer leads into packs and is good only until that vector changes.
const TonmeshMakerPack* TonmeshPackFolders::Find(const char* folder) const {
  if (!folder) return nullptr;
  for (const TonmeshMakerPack& p : packs) {
    if (ZvFile_CompareNoCase(p.folder.c_str(), folder) == 0) return &p;
  }
  return nullptr;
}

ZvResult TonmeshPackFolders::SelectPack(const char* folder) {
  if (packs.empty()) return ZV_ERR_ARG;
  const TonmeshMakerPack* p = Find(folder);
  // An unknown folder still gives ZV_OK, so a caller has to read current to learn which pack was
  // taken.
  current = p ? p->folder : packs.front().folder;
  return ZV_OK;
}

bool TonmeshPackFolders::IsPackPresent(const char* folder) { return Find(folder) != nullptr; }

bool TonmeshPackFolders::ListPackFiles(const char* folder, std::vector<TonmeshPackFile>* files) {
  const TonmeshMakerPack* p = Find(folder);
  if (!p || !files || !context_) return false;
  files->clear();
  const std::string path = std::string(TONMESH_PAKS_FOLDER) + "/" + p->folder;
  // A folder that cannot be opened gives an empty list and still true; false means no such pack,
  // no list or no scan.
  if (ZV_DIR* dir = context_->fileSystem.OpenDir(path.c_str())) {
    while (ZvDirEntry* e = dir->Next()) {
      if (!e->isDirectory) files->push_back({e->name, e->size});
    }
    dir->Release();
  }
  return true;
}

ZvResult TonmeshPackFolders::CheckContentAllowed(const char*) { return ZV_OK; }

bool TonmeshPackFolders::FindPack(const char* folder, TonmeshPackInfo* info) {
  const TonmeshMakerPack* p = Find(folder);
  if (!p) return false;
  if (info) {
    info->folder = p->folder;
    info->state = 1;
  }
  return true;
}

bool TonmeshPackFolders::FindMakerPack(const char* name, TonmeshMakerPack* pack) {
  const TonmeshMakerPack* p = Find(name);
  if (!p || p->number < 0) return false;
  if (pack) *pack = *p;
  return true;
}

bool TonmeshPackFolders::FindMakerPackByNumber(int32_t number, TonmeshMakerPack* pack) {
  for (const TonmeshMakerPack& p : packs) {
    // Packs without a maker number are passed over, so asking for -1 finds nothing. With duplicate
    // numbers the first in listing order wins.
    if (p.number < 0 || p.number != number) continue;
    if (pack) *pack = p;
    return true;
  }
  return false;
}
