#include "audio/qel_aim_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "foundation/zv_stream.h"
#include "tests/audio/audio_context_helper.h"

namespace {

constexpr int kFrames = 1024;

// A recorder of mono 16-bit at 44100 Hz into a WAV file in memory, fed from
// the Offline device with a stereo ramp whose two channels are equal (so
// the mono capture is the ramp itself).
struct RecRig {
  RecRig() {
    session = AimServer::OpenSession(&ctx);
    stream = ZvStream_ReadWrite_Memory::Create(0);
    QelEncodeSettings s{};
    s.size = sizeof s;
    s.stream = stream;
    s.type = "wav";
    s.input = {16, 44100, 1, 0};
    rec = QelAimRecord::Create(session, &s);
  }
  ~RecRig() {
    if (rec) rec->Release();
    if (session) session->Release();
    if (stream) stream->Release();
  }

  void Feed(int blocks) {
    std::vector<int16_t> pcm(static_cast<size_t>(blocks) * kFrames * 2);
    for (size_t f = 0; f < pcm.size() / 2; ++f) {
      pcm[2 * f] = pcm[2 * f + 1] = static_cast<int16_t>((fed + static_cast<int64_t>(f)) % 30000);
    }
    fed += int64_t{blocks} * kFrames;
    ASSERT_EQ(ctx.Device()->PumpInput(pcm.data(), int64_t{blocks} * kFrames),
              int64_t{blocks} * kFrames);
  }

  // Finishes the file and returns its bytes.
  std::vector<uint8_t> Finish() {
    rec->Release();
    rec = nullptr;
    std::vector<uint8_t> bytes(static_cast<size_t>(stream->GetLength()));
    stream->Seek(0, 0);
    EXPECT_EQ(stream->Read(bytes.data(), bytes.size()), static_cast<int64_t>(bytes.size()));
    return bytes;
  }

  TestAudioContext ctx;
  AimSession* session = nullptr;
  ZvStream_ReadWrite_Memory* stream = nullptr;
  QelAimRecord* rec = nullptr;
  int64_t fed = 0;
};

// The size word of the WAV "data" chunk, or -1.
int64_t DataChunkBytes(const std::vector<uint8_t>& wav, size_t* at = nullptr) {
  for (size_t i = 12; i + 8 <= wav.size();) {
    uint32_t len;
    std::memcpy(&len, &wav[i + 4], 4);
    if (std::memcmp(&wav[i], "data", 4) == 0) {
      if (at) *at = i + 8;
      return len;
    }
    i += 8 + len + (len & 1);
  }
  return -1;
}

}  // namespace

TEST(QelAimRecord, FrameLimitWritesExactlyTheLimit) {
  RecRig rig;
  ASSERT_NE(rig.rec, nullptr);
  rig.rec->SetProperty(QelAimRecord::kFrameLimit, 44100);
  ASSERT_EQ(rig.rec->Command(QelAimRecord::kRecord), ZV_OK);
  EXPECT_STREQ(rig.ctx.Device()->InputDriverName(), "offline");
  rig.Feed(42);  // 43008 frames: not yet
  EXPECT_EQ(rig.rec->GetProperty(QelAimRecord::kLimitReached), 0);
  rig.Feed(4);
  EXPECT_EQ(rig.rec->GetProperty(QelAimRecord::kLimitReached), 1);
  EXPECT_EQ(rig.rec->BytesWritten(), 88200);
  EXPECT_EQ(rig.rec->GetProperty(QelAimRecord::kDurationMs), 1000);
  rig.Feed(4);  // nothing more
  EXPECT_EQ(rig.rec->BytesWritten(), 88200);
  EXPECT_EQ(DataChunkBytes(rig.Finish()), 88200);
}

// Limits and skips set while stopped, after a recording, apply to the next
// recording: the recorder keeps its format across start and stop.
TEST(QelAimRecord, LimitAndSkipSetAfterAStopApplyToTheNextRecording) {
  RecRig rig;
  ASSERT_EQ(rig.rec->Command(QelAimRecord::kRecord), ZV_OK);
  rig.Feed(2);
  ASSERT_EQ(rig.rec->Command(QelAimRecord::kStop), ZV_OK);
  EXPECT_EQ(rig.rec->BytesWritten(), 2 * kFrames * 2);
  EXPECT_STREQ(rig.ctx.Device()->InputDriverName(), "");
  rig.rec->SetProperty(QelAimRecord::kFrameLimit, 1000);
  rig.rec->SetProperty(QelAimRecord::kSkipFrames, 100);
  ASSERT_EQ(rig.rec->Command(QelAimRecord::kRecord), ZV_OK);
  EXPECT_EQ(rig.rec->BytesWritten(), 0);  // counting starts again
  rig.Feed(4);
  EXPECT_EQ(rig.rec->BytesWritten(), 2000);
  EXPECT_EQ(rig.rec->GetProperty(QelAimRecord::kLimitReached), 1);
  std::vector<uint8_t> wav = rig.Finish();
  size_t at = 0;
  ASSERT_EQ(DataChunkBytes(wav, &at), 2 * kFrames * 2 + 2000);
  // The second recording starts 100 frames into what was captured then.
  int16_t first;
  std::memcpy(&first, &wav[at + 2 * kFrames * 2], 2);
  EXPECT_EQ(first, 2 * kFrames + 100);
}

TEST(QelAimRecord, PauseAndHoldLetTimePassWithoutWriting) {
  RecRig rig;
  ASSERT_EQ(rig.rec->Command(QelAimRecord::kPause), ZV_OK);  // from stopped: nothing
  EXPECT_EQ(rig.rec->State(), QelAimRecord::kStop);
  ASSERT_EQ(rig.rec->Command(QelAimRecord::kRecord), ZV_OK);
  rig.Feed(2);
  ASSERT_EQ(rig.rec->Command(QelAimRecord::kPause), ZV_OK);
  EXPECT_EQ(rig.rec->State(), QelAimRecord::kPause);
  rig.Feed(2);
  EXPECT_EQ(rig.rec->BytesWritten(), 4096);
  ASSERT_EQ(rig.rec->Command(QelAimRecord::kRecord), ZV_OK);  // resumes the same file
  rig.Feed(2);
  EXPECT_EQ(rig.rec->BytesWritten(), 8192);
  rig.rec->SetProperty(QelAimRecord::kHold, 1);
  rig.Feed(2);
  EXPECT_EQ(rig.rec->BytesWritten(), 8192);
  rig.rec->SetProperty(QelAimRecord::kHold, 0);
  rig.Feed(2);
  EXPECT_EQ(rig.rec->BytesWritten(), 12288);
  std::vector<uint8_t> wav = rig.Finish();
  size_t at = 0;
  ASSERT_EQ(DataChunkBytes(wav, &at), 12288);
  // After the pause the file goes on with what was captured after resuming.
  int16_t s;
  std::memcpy(&s, &wav[at + 4096], 2);
  EXPECT_EQ(s, 4 * kFrames);
}

TEST(QelAimRecord, RecorderIsNotMadeForAFormatTheCaptureRefuses) {
  TestAudioContext ctx;
  AimSession* session = AimServer::OpenSession(&ctx);
  ZvStream_ReadWrite_Memory* stream = ZvStream_ReadWrite_Memory::Create(0);
  QelEncodeSettings s{};
  s.size = sizeof s;
  s.stream = stream;
  s.type = "wav";
  s.input = {24, 44100, 1, 0};
  EXPECT_EQ(QelAimRecord::Create(session, &s), nullptr);
  s.input = {16, 44100, 1, 0};
  s.type = "nope";
  EXPECT_EQ(QelAimRecord::Create(session, &s), nullptr);
  EXPECT_EQ(ctx.aimServer->Device()->buffers.Count(), 0);  // nothing left behind
  EXPECT_EQ(QelAimRecord::Create(nullptr, &s), nullptr);
  session->Release();
  stream->Release();
}

TEST(QelAimRecord, FailedCaptureStartIsReported) {
  RecRig rig;
  PfAudio_SetOfflineOpenFailures(1);
  EXPECT_EQ(rig.rec->Command(QelAimRecord::kRecord), ZV_ERR_ARG);
  EXPECT_EQ(rig.rec->State(), QelAimRecord::kStop);
  EXPECT_EQ(rig.rec->Command(QelAimRecord::kRecord), ZV_OK);
}
