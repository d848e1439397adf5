#pragma once
// The installed content packs as far as the short texts need them: each
// folder below "corvastrelle/tonmesh/paks" that holds a "pak.xml", and for
// maker packs the number and the 29 file names its own catalogue gives
// (pak.xml's messagespath names the catalogue; message 99 reads
// "corvastrelle<N>", messages 100-128 are the files). The pack screens keep
// a fuller list of their own; tests and the developer tools use this one.
//
//   <pak messagespath="corvastrelle/tonmesh/paks/demo/messages/demo" tempo="100" root="A"/>

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/zv_base.h"
#include "mixer/mix_document.h"

class ZvContext;

constexpr const char* TONMESH_PAKS_FOLDER = "corvastrelle/tonmesh/paks";
constexpr int32_t TONMESH_MAKER_MSG_NUMBER = 99;
constexpr int32_t TONMESH_MAKER_MSG_FIRST_FILE = 100;
// pak.xml files larger than this are not read.
constexpr uint32_t TONMESH_PAK_XML_MAX_BYTES = 64u << 10;

// The maker number of a message 99 text: "corvastrelle" followed by a
// decimal number below 256 (and nothing else); -1 for any other text.
int32_t TonmeshPack_MakerNumber(const char* text);

// Whether a path taken from a pack's own file stays inside the storage:
// relative, not empty, no ".." component.
bool TonmeshPack_IsContainedPath(const std::string& path);

// Reads "<paks>/<folder>/pak.xml" through the context's file system into
// pack (folder set; number -1 and no files for a pack that is not a maker
// pack). A messagespath that is absolute or climbs out with ".." is not
// followed. ZV_OK, or ZV_ERR_ARG when there is no readable pak.xml.
ZvResult TonmeshPack_ReadMaker(ZvContext* context, const char* folder, TonmeshMakerPack* pack);

class TonmeshPackFolders : public TonmeshPacks {
 public:
  // Lists the pack folders (below the storage root and in the mounted
  // archives) and reads their pak.xml. The number of packs found.
  int32_t Scan(ZvContext* context);

  // The pack of that folder name (ASCII case ignored) becomes current, else
  // the first pack; ZV_ERR_ARG without packs.
  ZvResult SelectPack(const char* folder) override;
  bool IsPackPresent(const char* folder) override;
  // The pack folder's files as listed by the file system.
  bool ListPackFiles(const char* folder, std::vector<TonmeshPackFile>* files) override;
  ZvResult CheckContentAllowed(const char* path) override;
  bool FindPack(const char* folder, TonmeshPackInfo* info) override;
  bool FindMakerPack(const char* name, TonmeshMakerPack* pack) override;
  bool FindMakerPackByNumber(int32_t number, TonmeshMakerPack* pack) override;

  std::vector<TonmeshMakerPack> packs;  // in listing order
  std::string current;                  // the current pack's folder

 private:
  const TonmeshMakerPack* Find(const char* folder) const;
  ZvContext* context_ = nullptr;
};
