#pragma once
// Writing DLS Level 1 banks (with optional Level 2 articulation lists) from a
// small in-memory description, for the bank tools and for test fixtures; and
// the little-endian RIFF byte builder beneath it, which tests also use to
// make damaged banks and other RIFF files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sound/dls.h"

// Little-endian byte builder with RIFF chunk nesting. Sizes of open lists are
// filled in when they are closed; odd chunks get their pad byte.
class RiffWriter {
 public:
  RiffWriter& U8(uint8_t v);
  RiffWriter& U16(uint16_t v);
  RiffWriter& U32(uint32_t v);
  RiffWriter& I16(int16_t v) { return U16(static_cast<uint16_t>(v)); }
  RiffWriter& I32(int32_t v) { return U32(static_cast<uint32_t>(v)); }
  RiffWriter& FourCC(const char* id);  // exactly four characters
  RiffWriter& Bytes(const void* data, size_t size);
  RiffWriter& Zeros(size_t count);

  // "RIFF" or "LIST" with its list type; closed by EndList.
  RiffWriter& BeginList(const char* id, const char* type);
  RiffWriter& EndList();
  // A plain chunk opened here and closed by EndChunk (the bytes written in
  // between are its payload).
  RiffWriter& BeginChunk(const char* id);
  RiffWriter& EndChunk();
  RiffWriter& Chunk(const char* id, const void* data, size_t size);
  // A chunk holding a NUL-terminated text (an INFO entry).
  RiffWriter& TextChunk(const char* id, const std::string& text);

  size_t Position() const { return bytes_.size(); }
  void PatchU32(size_t offset, uint32_t v);
  const std::vector<uint8_t>& Data() const { return bytes_; }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
  std::vector<size_t> open_;  // offsets of the size words of open chunks
};

struct DlsWriterWave {
  uint16_t formatTag = WAVE_FORMAT_PCM;
  uint16_t channels = 1;
  uint32_t sampleRate = 22050;
  uint16_t bitsPerSample = 16;
  std::vector<uint8_t> data;  // the "data" chunk's bytes as stored
  bool hasSample = false;     // writes a "wsmp" with sample
  DlsWaveSample sample;
  std::string name;

  // Mono 16-bit samples.
  void SetPcm16(const std::vector<int16_t>& frames);
};

struct DlsWriterRegion {
  DlsRegionRange keys{0, 127};
  DlsRegionRange velocities{0, 127};
  uint16_t options = 0;
  uint16_t keyGroup = 0;
  uint32_t tableIndex = 0;  // cue of the pool table
  uint32_t channel = 1;
  bool hasSample = false;   // writes the region's own "wsmp"
  DlsWaveSample sample;
  std::vector<DlsConnection> connections;  // written as the region's articulator
  bool level2 = false;                     // "lar2"/"art2" instead of "lart"/"art1"
};

struct DlsWriterInstrument {
  uint32_t bank = 0;  // MSB << 8 | LSB, DLS_DRUM_BANK_BIT for drums
  uint32_t program = 0;
  std::string name;
  std::vector<DlsWriterRegion> regions;
  std::vector<DlsConnection> connections;  // the instrument's articulator
  bool level2 = false;
};

// A bank description, laid out by Write.
class DlsWriter {
 public:
  std::vector<uint8_t> Write() const;

  std::string name;
  bool writeVersion = true;
  uint16_t version[4] = {1, 0, 0, 0};
  std::vector<DlsWriterWave> waves;
  std::vector<DlsWriterInstrument> instruments;
  // The pool table: per cue the index of its wave (a negative index gives an
  // offset that names no wave). Empty: one cue per wave, in order.
  std::vector<int32_t> cues;
};
