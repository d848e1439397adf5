// The recorder's file read back by soxi.
#include <gtest/gtest.h>

#include <vector>

#include "audio/qel_aim_record.h"
#include "foundation/zv_stream.h"
#include "tests/audio/audio_context_helper.h"
#include "tests/audio/command_helper.h"
#include "tests/foundation/zv_temp_folder.h"

TEST(QelAimRecordExternal, FrameLimitedRecordingIsExactlyThatLongForSoxi) {
  ZvTempFolder tmp;
  const std::string path = tmp / "take.wav";
  TestAudioContext ctx;
  AimSession* session = AimServer::OpenSession(&ctx);
  ZvStream_WriteOnly_File* file = ZvStream_WriteOnly_File::Create(ZvFile(path.c_str()), 0);
  ASSERT_NE(file, nullptr);
  QelEncodeSettings s{};
  s.size = sizeof s;
  s.stream = file;
  s.type = "wav";
  s.input = {16, 44100, 1, 0};
  QelAimRecord* rec = QelAimRecord::Create(session, &s);
  ASSERT_NE(rec, nullptr);
  rec->SetProperty(QelAimRecord::kFrameLimit, 44100);
  ASSERT_EQ(rec->Command(QelAimRecord::kRecord), ZV_OK);
  std::vector<int16_t> pcm(50 * 1024 * 2);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
  ASSERT_EQ(ctx.Device()->PumpInput(pcm.data(), 50 * 1024), 50 * 1024);
  EXPECT_EQ(rec->GetProperty(QelAimRecord::kLimitReached), 1);
  rec->Release();  // finishes the file
  session->Release();
  file->Release();
  EXPECT_EQ(RunCommand("/usr/bin/soxi -s " + path).out, "44100");
  EXPECT_EQ(RunCommand("/usr/bin/soxi -c " + path).out, "1");
  EXPECT_EQ(RunCommand("/usr/bin/soxi -r " + path).out, "44100");
  EXPECT_EQ(RunCommand("/usr/bin/soxi -b " + path).out, "16");
}
