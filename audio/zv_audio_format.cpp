/*
 * Checks a mono or stereo block description and derives its sample and byte counts; a refusal
 * leaves the output untouched.
 */
#include "audio/zv_audio_format.h"

ZvResult ZvAudioFormat_Make(int32_t sampleRate, int32_t channels, int32_t framesPerBlock,
                            ZvAudioFormat* out) {
  if (!out || sampleRate <= 0 || framesPerBlock <= 0 || (channels != 1 && channels != 2))
    return ZV_ERR_ARG;
  const int64_t samples = static_cast<int64_t>(framesPerBlock) * channels;
  // Taken in 64 bits so the test itself cannot overflow; stereo passes up to 268435455 frames.
  if (samples * 4 > INT32_MAX) return ZV_ERR_ARG;
  out->size = ZV_AUDIO_FORMAT_SIZE;
  out->sampleRate = sampleRate;
  out->channels = channels;
  out->framesPerBlock = framesPerBlock;
  out->samplesPerBlock = static_cast<int32_t>(samples);
  out->bytesPerBlock = static_cast<int32_t>(samples * 4);
  return ZV_OK;
}
