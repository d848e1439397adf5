// The recorder's file read back by soxi.
#include <gtest/gtest.h>

#include <vector>

#include "audio/qel_aim_record.h"
#include "audio/qel_decode.h"
#include "foundation/zv_stream.h"
#include "tests/audio/audio_context_helper.h"
#include "tests/audio/command_helper.h"
#include "tests/foundation/zv_temp_folder.h"

// The device is pumped with 50 * 1024 = 51200 stereo frames against a limit of 44100, so the limit
// and not the end of the input must end the take. The recorder itself is mono.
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
  // The unsigned subtraction wraps and the cast to int16_t brings the negative value back: i = 0
  // gives -10000, i = 1 gives -9963.
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<int16_t>((i * 37) % 20000 - 10000);
  ASSERT_EQ(ctx.Device()->PumpInput(pcm.data(), 50 * 1024), 50 * 1024);
  EXPECT_EQ(rec->GetProperty(QelAimRecord::kLimitReached), 1);
  rec->Release();  // finishes the file
  session->Release();
  file->Release();
  // soxi opens the path only after the recorder, the session and the stream are released, in that
  // order: the recorder finishes the file through the stream, so the stream must outlive it.
  EXPECT_EQ(RunCommand("/usr/bin/soxi -s " + path).out, "44100");
  EXPECT_EQ(RunCommand("/usr/bin/soxi -c " + path).out, "1");
  EXPECT_EQ(RunCommand("/usr/bin/soxi -r " + path).out, "44100");
  EXPECT_EQ(RunCommand("/usr/bin/soxi -b " + path).out, "16");
}

namespace {

// The 16-bit samples of a WAV file, decoded by our decoder.
std::vector<int16_t> Samples(const std::string& path) {
  // A file that cannot be opened, a failed decode and a depth other than 16 bits all give an empty
  // vector, so callers check the size before they compare samples.
  std::vector<int16_t> out;
  ZvStream_ReadOnly_File* in = ZvStream_ReadOnly_File::Create(ZvFile(path.c_str()));
  if (!in) return out;
  QelDecodeFormat f{};
  int64_t frames = 0;
  ZvPtrResult<uint8_t> data = QelDecode_ReadAll(in, &f, &frames);
  in->Release();
  if (!data) return out;
  if (f.bits == 16) {
    const auto* p = reinterpret_cast<const int16_t*>(data.ptr);
    out.assign(p, p + frames * f.channels);
  }
  delete[] data.ptr;
  return out;
}

}  // namespace

// A sox-made file fed into the capture in uneven pieces comes back from the
// recorder sample for sample: every captured block once, in order, with no
// silence in front.
TEST(QelAimRecordExternal, FileFedCaptureIsRecordedSampleForSample) {
  ZvTempFolder tmp;
  const std::string in = tmp / "in.wav", out = tmp / "out.wav";
  ASSERT_EQ(RunCommand("/usr/bin/sox -n -r 44100 -c 2 -b 16 " + in +
                       " synth 1.0 sine 300 sine 1234 vol 0.7 2>&1").status, 0);
  std::vector<int16_t> pcm = Samples(in);
  ASSERT_EQ(pcm.size(), 44100u * 2);
  TestAudioContext ctx;
  AimSession* session = AimServer::OpenSession(&ctx);
  ZvStream_WriteOnly_File* file = ZvStream_WriteOnly_File::Create(ZvFile(out.c_str()), 0);
  ASSERT_NE(file, nullptr);
  QelEncodeSettings s{};
  s.size = sizeof s;
  s.stream = file;
  s.type = "wav";
  s.input = {16, 44100, 2, 0};
  QelAimRecord* rec = QelAimRecord::Create(session, &s);
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(rec->Command(QelAimRecord::kRecord), ZV_OK);
  const int64_t pieces[] = {333, 4096, 1, 10000, 7000};
  int64_t at = 0;
  // at counts frames, so * 2 makes it an index into the interleaved samples. The five pieces add
  // up to 21430 frames, and the call after the loop pumps the other 22670.
  for (int64_t n : pieces) {
    ASSERT_EQ(ctx.Device()->PumpInput(pcm.data() + at * 2, n), n);
    at += n;
  }
  ASSERT_EQ(ctx.Device()->PumpInput(pcm.data() + at * 2, 44100 - at), 44100 - at);
  ASSERT_EQ(rec->Command(QelAimRecord::kStop), ZV_OK);
  rec->Release();
  session->Release();
  file->Release();
  // Captures are handed on in platform buffers of two blocks.
  const size_t whole = 44100 / 2048 * 2048;
  std::vector<int16_t> got = Samples(out);
  // 44100 / 2048 is 21, so whole is 43008 frames: the last 1092 frames pumped do not fill a
  // platform buffer and are absent from the file.
  ASSERT_EQ(got.size(), whole * 2);
  for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], pcm[i]) << i;
}
