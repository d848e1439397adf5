/*
 * Builds the storage content that the short-text tests run against. Content files are read from
 * the source tree and written below a temporary root, maker packs are generated as text, and the
 * rig's constructor puts both in place before it scans the packs. Tests that write more packs
 * afterwards must call Rescan to have them read.
 */
#include "tests/mixer/short_texts_helper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "foundation/zv_clipboard.h"
#include "platform/pf_clipboard.h"

namespace {

std::string ReadShipped(const std::string& relative) {
  std::ifstream in(std::string(TONMESH_SOURCE_DIR) + "/content/" + relative, std::ios::binary);
  // A missing file fails the test but does not stop it: the function goes on and returns an empty
  // string.
  EXPECT_TRUE(in.good()) << relative;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

void WriteShippedContent(const ZvTempFolder& root, const std::string& relative) {
  root.Write(relative, ReadShipped(relative));
}

void WriteMakerPack(const ZvTempFolder& root, const std::string& folder, int32_t number,
                    const std::vector<std::string>& files) {
  // For folder "x" the messagespath ends in "/messages/x", without the ".asm" that the catalogue
  // file carries.
  const std::string base = std::string(TONMESH_PAKS_FOLDER) + "/" + folder;
  root.Write(base + "/pak.xml", "<?xml version=\"1.0\"?>\n<pak messagespath=\"" + base +
                                    "/messages/" + folder + "\" tempo=\"100\" root=\"A\"/>\n");
  std::string asm_text = "CATALOG_START \"messages\" \"en\"\n";
  // Number 0 still writes a message, "corvastrelle0"; only a negative one leaves 99 out.
  if (number >= 0) asm_text += "CATALOG_STRING 99 \"corvastrelle" + std::to_string(number) + "\"\n";
  for (size_t i = 0; i < files.size(); ++i)
    asm_text += "CATALOG_STRING " + std::to_string(100 + i) + " \"" + files[i] + "\"\n";
  asm_text += "CATALOG_END\n";
  root.Write(base + "/messages/" + folder + ".asm", asm_text);
}

std::vector<std::string> ShippedChains() {
  const std::string text = ReadShipped(TONMESH_STANDARD_CHAINS_PATH);
  std::vector<std::string> table;
  TonmeshStandardChains_Parse(text.data(), text.size(), &table);
  return table;
}

std::vector<std::string> CleanedChains(const std::vector<std::string>& chains) {
  std::vector<std::string> cleaned;
  for (const std::string& c : chains) cleaned.push_back(TonmeshStandardChain_Clean(c));
  return cleaned;
}

ShortTextRig::ShortTextRig() {
  PfClipboard_SetBackend(&kPfClipboardMemory);
  PfClipboardMemory_Clear();
  for (const char* f : {TONMESH_STANDARD_CHAINS_PATH, TONMESH_MAIL_TEMPLATE, TONMESH_FORUM_TEMPLATE,
                        TONMESH_WEB_FULL_TEMPLATE, TONMESH_WEB_EMBED_TEMPLATE,
                        "corvastrelle/tonmesh/paks/demo/pak.xml",
                        "corvastrelle/tonmesh/paks/demo/messages/demo.asm"})
    WriteShippedContent(root, f);
  int16_t level = 1000;
  // The level is raised before use, so drums.wav gets 1500 and chords.wav 3500, each file a
  // different one.
  for (const char* f : {"drums.wav", "fill.wav", "bass.wav", "bassb.wav", "chords.wav"})
    rig.AddFile(std::string(TONMESH_PAKS_FOLDER) + "/demo/" + f, ShortWav(level += 500));
  Rescan();
  glue.packs = &packs;
  glue.dialogs = &dialogs;
}

void ShortTextRig::Rescan() { packs.Scan(&rig.zv); }

std::string ShortTextRig::Clipboard() {
  int32_t length = 0;
  // The unique_ptr takes over the returned buffer and frees it with delete[]; null becomes "".
  std::unique_ptr<char[]> text(ZvClipboard_GetText(&length));
  return text ? std::string(text.get(), static_cast<size_t>(length)) : std::string();
}

std::vector<std::string> ShortTextRig::Files() const {
  std::vector<std::string> files;
  std::error_code ec;
  // With the error code nothing is thrown: an unreadable root gives an empty list, and a failed
  // step ends the walk early.
  for (auto it = std::filesystem::recursive_directory_iterator(root.path(), ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_regular_file())
      files.push_back(std::filesystem::relative(it->path(), root.path()).string());
  }
  // Directory iteration has no fixed order, so sorting makes the list comparable.
  std::sort(files.begin(), files.end());
  return files;
}
