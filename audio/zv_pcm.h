#pragma once
// Sample converters between PCM and 8.24 blocks, channel conversion with gain
// and pan, the 8/16-bit PCM converter and G.711 A-law and mu-law coding.
//
// Everything here except ZvDsp_ConvertPcmAlloc runs on the audio thread: no
// allocation, no blocking, no state. Counts <= 0 do nothing. Sources are read
// sample by sample, never past count. Mixing two channels into one sums them
// in 64 bits before halving, so the sum cannot wrap.

#include <cstdint>

#include "audio/zv_audio_format.h"
#include "foundation/zv_base.h"

// 16-bit PCM to 8.24: dst = s x 512, then x gain >> 24 unless gain is 1.0;
// gain 0 clears. count is in samples.
void ZvDsp_S16ToFixed(int32_t count, int32_t* dst, const int16_t* src16, int32_t gain);
// Mono 16-bit to stereo 8.24: count output samples (count / 2 frames), each
// mono sample (x 512, x gain >> 24) written twice.
void ZvDsp_S16MonoToFixedStereo(int32_t count, int32_t* dst, const int16_t* src16, int32_t gain);

// 8.24 to 16-bit: x >> 9, saturated to -32768..32767 (a full-scale 1.0 gives
// 32767 rather than wrapping to -32768).
void ZvSampleConvert_To16(const int32_t* src, int32_t count, int16_t* dst16);
// 8.24 to signed 8-bit: x >> 17, saturated to -128..127.
void ZvSampleConvert_To8(const int32_t* src, int32_t count, int8_t* dst8);
// 8.24 to unsigned 8-bit (WAV): the signed 8-bit value XOR 0x80.
void ZvSampleConvert_ToU8(const int32_t* src, int32_t count, uint8_t* dst8);

// Channel conversion of whole frames, 1 or 2 channels each side: equal counts
// copy, 2 -> 1 averages (L + R) >> 1, 1 -> 2 duplicates. ZV_ERR_ARG for other
// channel counts (nothing written).
ZvResult ZvSampleConvert_Channels32(const int32_t* src, int32_t* dst, int32_t frames,
                                   int32_t srcCh, int32_t dstCh);
// Signed 8-bit to 8.24 (x 2^17) with the same channel rules.
ZvResult ZvSampleConvert_S8ToFixed(const int8_t* src, int32_t* dst, int32_t frames,
                                  int32_t srcCh, int32_t dstCh);
// 16-bit to 8.24 (x 512) with the same channel rules.
ZvResult ZvSampleConvert_S16ToFixed(const int16_t* src, int32_t* dst, int32_t frames,
                                   int32_t srcCh, int32_t dstCh);

// Widens an 8-bit (signed), 16-bit or 24-bit (packed little-endian) source
// into the 32-bit destination, writing (replace != 0) or adding. The source is
// widened to 8.24 (x 2^17, x 2^9, x 2) and then, by the source's flags:
// no gain, no pan: s = d sample by sample, 1 -> 2 to both, 2 -> 1 (L + R) >> 1;
// gain only: each value x gain >> 24 (2 -> 1: ((L + R) x gain >> 24) >> 1);
// pan (destination of 2 channels): L x left >> 24, R x right >> 24, a mono
// source feeding both. The destination's frames word is the frame count.
// ZV_ERR_ARG for null spans or data, or unsupported channels or bits.
ZvResult ZvDsp_ImportPcm(const ZvSampleSpan* src, const ZvSampleSpan* dst, int replace);
// The same for a 32-bit 8.24 source.
ZvResult ZvDspLibSrconv_CopyChannels(const ZvSampleSpan* src, const ZvSampleSpan* dst,
                                     int replace);

// 8-bit (unsigned, offset 128) or 16-bit (signed little-endian) PCM to 8- or
// 16-bit PCM, 1 or 2 channels each side: 8 -> 16 (b XOR 0x80) << 8, 16 -> 8
// the high byte XOR 0x80, 2 -> 1 keeps the left sample, 1 -> 2 duplicates.
// ZV_ERR_ARG for other bits or channels.
ZvResult ZvDsp_ConvertPcm(const void* src, void* dst, int32_t frames, int32_t srcBits,
                          int32_t srcCh, int32_t dstBits, int32_t dstCh);
// The same into a new zero-filled array of frames x dstCh x dstBits / 8 bytes,
// which the caller frees with delete[]; null on bad arguments or allocation
// failure. Not for the audio thread.
uint8_t* ZvDsp_ConvertPcmAlloc(const void* src, int32_t frames, int32_t srcBits, int32_t srcCh,
                               int32_t dstBits, int32_t dstCh);

// G.711 bytes to 16-bit PCM through the ITU-T decoding table (A-law when alaw
// is non-zero, else mu-law). count is in frames; equal channel counts map one
// to one, 1 -> 2 duplicates, 2 -> 1 takes the first byte of each pair.
ZvResult ZvDsp_ExpandG711(int alaw, const uint8_t* src, int32_t count, int16_t* dst16,
                          int32_t srcCh, int32_t dstCh);
// 16-bit PCM to G.711 (count samples). A-law quantises the 13-bit magnitude;
// mu-law the 14-bit magnitude |s| >> 2, so -3..3 all encode as +0 (0xFF).
void ZvDsp_EncodeALaw(const int16_t* src16, int32_t count, uint8_t* dst);
void ZvDsp_EncodeULaw(const int16_t* src16, int32_t count, uint8_t* dst);
