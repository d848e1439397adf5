// The General MIDI bank the build packs into the program's content zip.
#include <gtest/gtest.h>
#include <minizip/unzip.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "foundation/zv_context.h"
#include "foundation/zv_file.h"
#include "foundation/zv_file_system.h"
#include "sound/dls.h"
#include "sound/qel_mom_p.h"
#include "tests/common/peak_memory.h"
#include "tests/foundation/zv_temp_folder.h"

namespace {

TEST(ContentBank, ContentZipServesALoadableGeneralMidiBank) {
  const std::string zip = std::string(TONMESH_BINARY_DIR) + "/bin/ui/tonmesh_content.zip";
  ASSERT_TRUE(std::filesystem::exists(zip)) << zip;
  // An empty storage root, so only the archive can answer.
  auto root = std::filesystem::temp_directory_path() / "tonmesh_content_bank_test";
  std::filesystem::create_directories(root);
  setenv("TONMESH_STORAGE_ROOT", root.c_str(), 1);

  ZvContext context;
  ASSERT_NE(context.fileSystem.MountZip(zip.c_str(), "", nullptr), nullptr);
  uint32_t size = 0;
  std::unique_ptr<uint8_t[]> xml(context.fileSystem.LoadFile("corvastrelle/tonmesh/data/zv_gm.xml", &size));
  ASSERT_TRUE(xml);
  EXPECT_STREQ(reinterpret_cast<const char*>(xml.get()), "<data r=\"0\" g=\"0\"/>\n");

  std::unique_ptr<uint8_t[]> dls(context.fileSystem.LoadFile("corvastrelle/tonmesh/data/zv_gm.dls", &size));
  ASSERT_TRUE(dls);
  QelMomDlsLoadOptions options;
  QelMomDls* bank = QelMomDls::Create(dls.get(), size, &options);
  ASSERT_NE(bank, nullptr);
  const DlsCollection* c = bank->GetCollection();
  // Either bank has all 128 melodic programs and a drum kit.
  EXPECT_GE(c->instrumentCount, 129);
  for (uint32_t program : {0u, 40u, 127u}) {
    SCOPED_TRACE(program);
    EXPECT_NE(c->FindInstrument(0, 0, program, false, false), nullptr);
  }
  EXPECT_NE(c->FindInstrument(0, 0, 0, true, false), nullptr);
  bank->Release();
  std::filesystem::remove_all(root);
}

TEST(ContentBank, TheBankAndTheImagesAreStoredAsTheyAreTheTextsDeflated) {
  const std::string zip = std::string(TONMESH_BINARY_DIR) + "/bin/ui/tonmesh_content.zip";
  unzFile z = unzOpen64(zip.c_str());
  ASSERT_NE(z, nullptr) << zip;
  struct Case {
    const char* member;
    int method;  // 0 stored, 8 deflated
  };
  const Case cases[] = {
      {"corvastrelle/tonmesh/data/zv_gm.dls", 0},
      {"corvastrelle/gadgets/knob/knob.png", 0},
      {"corvastrelle/tonmesh/data/zv_gm.xml", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    ASSERT_EQ(unzLocateFile(z, c.member, 1), UNZ_OK);
    unz_file_info64 info{};
    ASSERT_EQ(unzGetCurrentFileInfo64(z, &info, nullptr, 0, nullptr, 0, nullptr, 0), UNZ_OK);
    EXPECT_EQ(static_cast<int>(info.compression_method), c.method);
  }
  unzClose(z);
}

// Stored members begin on a multiple of 4 and large ones on a page, so the
// bank maps from the archive and its 16-bit samples play where they lie:
// loading it copies no wave.
TEST(ContentBank, TheBankMapsInPlaceAndNoWaveIsCopied) {
  const std::string zip = std::string(TONMESH_BINARY_DIR) + "/bin/ui/tonmesh_content.zip";
  unzFile z = unzOpen64(zip.c_str());
  ASSERT_NE(z, nullptr) << zip;
  int stored = 0, misplaced = 0;
  for (int r = unzGoToFirstFile(z); r == UNZ_OK; r = unzGoToNextFile(z)) {
    unz_file_info64 info{};
    char name[512] = {};
    ASSERT_EQ(unzGetCurrentFileInfo64(z, &info, name, sizeof name, nullptr, 0, nullptr, 0),
              UNZ_OK);
    if (info.compression_method != 0 || info.uncompressed_size == 0) continue;
    ASSERT_EQ(unzOpenCurrentFile(z), UNZ_OK);
    const uint64_t at = unzGetCurrentFileZStreamPos64(z);
    unzCloseCurrentFile(z);
    const uint64_t alignment = info.uncompressed_size >= 64 * 1024 ? 4096 : 4;
    ++stored;
    if (at % alignment != 0) {
      ++misplaced;
      ADD_FAILURE() << name << " starts at " << at;
    }
  }
  unzClose(z);
  EXPECT_GT(stored, 10);
  EXPECT_EQ(misplaced, 0);

  auto root = std::filesystem::temp_directory_path() / "tonmesh_content_bank_map_test";
  std::filesystem::create_directories(root);
  setenv("TONMESH_STORAGE_ROOT", root.c_str(), 1);
  ZvContext context;
  ASSERT_NE(context.fileSystem.MountZip(zip.c_str(), "", nullptr), nullptr);
  std::unique_ptr<ZvFileBytes> bytes =
      context.fileSystem.MapFile("corvastrelle/tonmesh/data/zv_gm.dls");
  ASSERT_NE(bytes, nullptr);
  EXPECT_TRUE(bytes->mapped());
  QelMomDlsLoadOptions options;
  QelMomDls* bank = QelMomDls::Create(bytes->data(), bytes->size(), &options);
  ASSERT_NE(bank, nullptr);
  EXPECT_GE(bank->GetCollection()->waves.size(), 100u);
  EXPECT_EQ(bank->GetCollection()->convertedBuffers.size(), 0u);
  bank->Release();
  std::filesystem::remove_all(root);
}

// A file at the bank's path in the storage folder larger than any bank
// (sparse, 1 GiB) is refused before it is mapped and named in one line;
// the bank the program ships plays instead, and memory holds that bank,
// not the file.
TEST(ContentBank, ABankOnTheDiskLargerThanAnyBankIsNamedAndNotMapped) {
  const std::string zip = std::string(TONMESH_BINARY_DIR) + "/bin/ui/tonmesh_content.zip";
  ASSERT_TRUE(std::filesystem::exists(zip)) << zip;
  ZvTempFolder root(true);
  const std::string bank = root / "corvastrelle/tonmesh/data/zv_gm.dls";
  root.Write("corvastrelle/tonmesh/data/zv_gm.dls", "");
  ASSERT_EQ(::truncate(bank.c_str(), 1LL << 30), 0);
  ZvContext context;
  ASSERT_NE(context.fileSystem.MountZip(zip.c_str(), "", nullptr), nullptr);
  testing::internal::CaptureStderr();
  std::string result;
  const long grownKb = PeakMemory_GrowthKb(
      [&context] {
        QelMomDls* gm = QelMomRFactory_SharedGmBank(&context, nullptr);
        return gm ? std::to_string(gm->GetCollection()->instrumentCount) + " instruments"
                  : std::string("no bank");
      },
      &result);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Tonmesh: " + bank + " is larger than 256 MiB; it is not read and left as it is.\n");
  EXPECT_NE(result, "no bank");
  EXPECT_GE(grownKb, 0);
  EXPECT_LT(grownKb, 96 * 1024) << "the file was mapped";
}

}  // namespace
