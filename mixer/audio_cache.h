#pragma once
// AudioCache: the content files of grid cells held in memory, once per file
// name, with a use count. Audio files are decoded once into 16-bit PCM in the
// mixing format and cut into chunks that the mixer reads directly; any other
// file (a MIDI file, a synth piece) is held as its raw bytes.
//
// What a file may ask to be held is bounded: one file's decoded PCM by
// maxEntryBytes, all entries' PCM together by maxHeldBytes. A file that
// states its length (WAV and AU data sizes, an Ogg stream's last granule) is
// judged by it before anything is decoded: by the frames the decode makes of
// it (a change of rate keeps the exact length, ZvFramesAtRate) and by the
// length the length callback brings them to. Any other is stopped as soon
// as its PCM passes a limit. Either way it is refused in one line (stderr).
// Files are read through the decoder in pieces where an open callback is
// given, so nothing but the PCM and one block is held while decoding; a
// change of length or pitch lets the decoded PCM go as it makes the new, so
// it holds little more than the larger of the two and a few 20 ms windows.
// The stop callback is asked between blocks of both.
//
// One cache belongs to the application core and is used from the screens'
// thread only. The mixer reads an entry's chunks on the audio thread, so an
// entry must not be released while a cell still plays it: detach the cell
// (server command 4) first.

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/zv_base.h"
#include "foundation/zv_file_system.h"
#include "foundation/zv_stream.h"

// One piece of decoded PCM: whole 16-bit frames, at most kChunkBytes bytes.
struct AudioCacheChunk {
  AudioCacheChunk* next = nullptr;
  uint8_t* data = nullptr;
  int32_t size = 0;   // bytes
  int32_t owned = 0;  // 1: data is freed with the chunk (delete[])
};

enum AudioCacheKind : int32_t {
  AUDIO_CACHE_PCM = 0,         // decoded 16-bit PCM in chunks
  AUDIO_CACHE_RAW = 1,         // the file's bytes
  AUDIO_CACHE_NOT_LOADED = 2,  // audio the accept callback left undecoded
};

struct AudioCacheEntry {
  static constexpr size_t kNameSize = 256;

  char name[kNameSize] = {};
  int32_t useCount = 1;
  int32_t kind = AUDIO_CACHE_NOT_LOADED;
  // Kind 1: the file's bytes with a NUL after them (delete[]).
  uint8_t* rawData = nullptr;
  AudioCacheChunk* head = nullptr;
  AudioCacheChunk* tail = nullptr;
  int32_t byteCount = 0;     // bytes of the PCM or of the raw data
  int32_t channelShift = 0;  // 1 mono, 2 stereo (16-bit frames); 0 without PCM
  int32_t pitch = 0x1000000; // 8.24; the factor the PCM was made at
  AudioCacheEntry* next = nullptr;  // the cache's list
};

// Loads a whole file: a new[] buffer with a NUL after its *size bytes, or a
// failure code (ZV_ERR_ARG for a file that cannot be read or is empty).
using AudioCacheLoaderFn = ZvPtrResult<uint8_t> (*)(void* user, const char* name, uint32_t* size);
// The frame count a decoded file must have (given its decoded frames and the
// pitch factor it is made at); 0 or less keeps the decoded length.
using AudioCacheLengthFn = int32_t (*)(void* user, int32_t decodedFrames, int32_t pitch);
// 1 when an audio file of that name is to be decoded at load time.
using AudioCacheAcceptFn = int32_t (*)(void* user, const char* name);
// Opens a file to be read in pieces: a stream at its start (the cache
// releases it), or null when it cannot be read.
using AudioCacheOpenFn = ZvStream* (*)(void* user, const char* name);
// 1 when a decode under way is to stop at once (the program is closing):
// asked between blocks; the load then fails without a word.
using AudioCacheStopFn = int32_t (*)(void* user);

// The bounds of decoded PCM: 256 MiB for one file (25 minutes 21 seconds of
// 16-bit stereo at 44,100 Hz, any loop or backing track with room to spare),
// 512 MiB for everything the cache holds.
constexpr int64_t kAudioCacheMaxEntryBytes = int64_t{256} << 20;
constexpr int64_t kAudioCacheMaxHeldBytes = int64_t{512} << 20;

// The output format words: bits of the decoded PCM (16; 32-bit words are
// made on the way when the length or pitch changes), rate, channels and a
// reserved word.
struct AudioCacheFormat {
  int32_t bits = 16;
  int32_t sampleRate = 44100;
  int32_t channels = 2;
  int32_t reserved = 0;
};

struct AudioCacheCreateRecord {
  int32_t size = sizeof(AudioCacheCreateRecord);
  AudioCacheLoaderFn loader = nullptr;  // null: the file system loads
  AudioCacheLengthFn length = nullptr;  // null: lengths are kept
  AudioCacheAcceptFn accept = nullptr;  // null: audio is not decoded at load
  AudioCacheOpenFn open = nullptr;      // null: audio files are loaded whole first
  AudioCacheStopFn stop = nullptr;      // null: a decode runs to its end
  AudioCacheFormat format;
  void* user = nullptr;                 // handed to the callbacks
  ZvFileSystem* fileSystem = nullptr;
  int64_t maxEntryBytes = kAudioCacheMaxEntryBytes;
  int64_t maxHeldBytes = kAudioCacheMaxHeldBytes;
};

class AudioCache {
 public:
  static constexpr int32_t kChunkBytes = 16384;

  explicit AudioCache(const AudioCacheCreateRecord& record);
  // Frees every entry, whatever its use count.
  ~AudioCache();
  AudioCache(const AudioCache&) = delete;
  AudioCache& operator=(const AudioCache&) = delete;

  // The entry of a name: a cached one gains a use, else a new one with use
  // count 1. By extension (any case) ".ogg", ".wav", ".au", ".pij", ".xcy"
  // and ".bw" are audio: decoded (kind 0) when the accept callback says so,
  // else kept undecoded (kind 2); any other file is held as bytes (kind 1).
  // data and size, when given, are the file's contents (not kept) instead of
  // a load. ZV_ERR_ARG for an empty name, one that does not fit 255 bytes, a
  // file that cannot be read or decoded, one whose PCM would pass a bound
  // (said in one line), a decode the stop callback ended; ZV_ERR_NOMEM for
  // an empty file or when memory runs out. Nothing is cached on failure.
  ZvPtrResult<AudioCacheEntry> Load(const char* name, int32_t pitch, const uint8_t* data,
                                    uint32_t size);
  // The entry of that exact name, or null.
  AudioCacheEntry* FindByName(const char* name);
  // One use less; at 0 or below with purge 1 the entry is freed. ZV_ERR_ARG
  // for an entry that is not in this cache.
  ZvResult Release(AudioCacheEntry* entry, int32_t purge);
  // Frees every entry whose use count is below 1.
  void Purge();
  // A new mixing format drops all decoded PCM, so it is refused
  // (ZV_ERR_ARG, nothing changed) while any entry is in use: cells may still
  // be reading it. Else stores the format and frees every entry.
  ZvResult SetFormat(const AudioCacheFormat& format);

  const AudioCacheFormat& Format() const { return format_; }
  int32_t Count() const { return count_; }
  // Bytes of decoded PCM the entries hold.
  int64_t HeldBytes() const { return heldBytes_; }
  // When the last Load was refused by a bound: the words of its line after
  // the file's name ("is too long for a cell: ..."), without the ending the
  // line adds; else empty.
  const std::string& Refusal() const { return refusal_; }
  AudioCacheEntry* First() const { return head_; }

  // Frees an entry's buffers and chunks (and the entry itself).
  static void ReleaseEntry(AudioCacheEntry* entry);

 private:
  // Decodes into the entry's chunk list; ZV_OK or a failure code.
  ZvResult Decode(AudioCacheEntry* entry, const uint8_t* data, uint32_t size);
  // Decodes the whole source into the entry's chunks, within the bounds.
  ZvResult DecodeStream(AudioCacheEntry* entry, ZvStream* source, int32_t* channelsOut,
                        int64_t* framesOut);
  // The frame count decoded frames are to be brought to (the length
  // callback's answer, else decoded).
  int32_t TargetFrames(AudioCacheEntry* entry, int32_t decoded);
  // Brings the decoded PCM to the target length and pitch; a stop is asked
  // between blocks.
  ZvResult Fit(AudioCacheEntry* entry, int32_t decoded, int32_t channels, int32_t target);
  // Whether PCM of that many bytes may be held for the entry; a refusal is
  // said in one line.
  bool MayHold(const AudioCacheEntry* entry, int64_t bytes) const;
  bool Stopping() const { return stop_ && stop_(user_) == 1; }
  // The file's whole contents for kind 1.
  ZvResult LoadRaw(AudioCacheEntry* entry, const uint8_t* data, uint32_t size);
  ZvPtrResult<uint8_t> LoadFile(const char* name, uint32_t* size);
  void Unlink(AudioCacheEntry* entry);

  AudioCacheLoaderFn loader_;
  AudioCacheLengthFn length_;
  AudioCacheAcceptFn accept_;
  AudioCacheOpenFn open_;
  AudioCacheStopFn stop_;
  AudioCacheFormat format_;
  int64_t maxEntryBytes_;
  int64_t maxHeldBytes_;
  int64_t heldBytes_ = 0;
  // Said by MayHold, which a const check may call.
  mutable std::string refusal_;
  void* user_;
  ZvFileSystem* fileSystem_;
  AudioCacheEntry* head_ = nullptr;
  AudioCacheEntry* tail_ = nullptr;
  int32_t count_ = 0;
};

// Whether a file name has one of the audio extensions above (any case).
bool AudioCache_IsAudioName(const char* name);
