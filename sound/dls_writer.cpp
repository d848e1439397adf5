/*
 * Lays out a DLS bank as little-endian RIFF bytes in one growing vector. RiffWriter keeps a stack
 * of offsets of the size words still open, so Begin and End calls must nest, and each End closes
 * the chunk opened last. The helpers below each append one complete list or chunk, and
 * DlsWriter::Write nests them inside a single RIFF form: counts and version, instruments, pool
 * table, waves, name. Offsets known only later are patched into bytes already written.
 */
#include "sound/dls_writer.h"

#include <cstring>

RiffWriter& RiffWriter::U8(uint8_t v) {
  bytes_.push_back(v);
  return *this;
}

RiffWriter& RiffWriter::U16(uint16_t v) {
  bytes_.push_back(uint8_t(v));
  bytes_.push_back(uint8_t(v >> 8));
  return *this;
}

RiffWriter& RiffWriter::U32(uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes_.push_back(uint8_t(v >> (8 * i)));
  return *this;
}

RiffWriter& RiffWriter::FourCC(const char* id) { return Bytes(id, 4); }

RiffWriter& RiffWriter::Bytes(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  if (size) bytes_.insert(bytes_.end(), p, p + size);
  return *this;
}

RiffWriter& RiffWriter::Zeros(size_t count) {
  bytes_.insert(bytes_.end(), count, 0);
  return *this;
}

RiffWriter& RiffWriter::BeginList(const char* id, const char* type) {
  BeginChunk(id);
  return FourCC(type);
}

RiffWriter& RiffWriter::EndList() { return EndChunk(); }

RiffWriter& RiffWriter::BeginChunk(const char* id) {
  FourCC(id);
  // Taken after the id is written, so the offset names the size word itself and not the start of
  // the chunk.
  open_.push_back(bytes_.size());
  return U32(0);
}

RiffWriter& RiffWriter::EndChunk() {
  if (open_.empty()) return *this;
  size_t at = open_.back();
  open_.pop_back();
  // The size covers the payload only, without the id or the size word. With the size word at 104
  // and the end of the bytes at 120, the size is 120 - 104 - 4 = 12.
  PatchU32(at, static_cast<uint32_t>(bytes_.size() - at - 4));
  // The pad byte follows the patch, so this chunk's size leaves it out while the enclosing list's
  // size includes it: 3 payload bytes store size 3 and take up 4.
  if (bytes_.size() & 1) bytes_.push_back(0);
  return *this;
}

RiffWriter& RiffWriter::Chunk(const char* id, const void* data, size_t size) {
  BeginChunk(id);
  Bytes(data, size);
  return EndChunk();
}

RiffWriter& RiffWriter::TextChunk(const char* id, const std::string& text) {
  // The extra byte is the terminating NUL, so "Bass" gives a chunk size of 5 and then a pad byte.
  return Chunk(id, text.c_str(), text.size() + 1);
}

void RiffWriter::PatchU32(size_t offset, uint32_t v) {
  // Patching only overwrites bytes that exist; an offset too near the end is ignored and does not
  // grow the buffer.
  if (offset + 4 > bytes_.size()) return;
  for (int i = 0; i < 4; ++i) bytes_[offset + i] = uint8_t(v >> (8 * i));
}

void DlsWriterWave::SetPcm16(const std::vector<int16_t>& frames) {
  formatTag = WAVE_FORMAT_PCM;
  channels = 1;
  bitsPerSample = 16;
  data.resize(frames.size() * 2);
  for (size_t i = 0; i < frames.size(); ++i) {
    auto v = static_cast<uint16_t>(frames[i]);
    data[2 * i] = uint8_t(v);
    data[2 * i + 1] = uint8_t(v >> 8);
  }
}

namespace {

void WriteWsmp(RiffWriter& w, const DlsWaveSample& s) {
  w.BeginChunk("wsmp");
  // 20 is the length of the fixed part, including the loop count written next: 4 + 2 + 2 + 4 + 4 +
  // 4.
  w.U32(20).U16(s.unityNote).I16(s.fineTune).I32(s.attenuation).U32(s.options);
  w.U32(s.loopCount ? 1 : 0);
  if (s.loopCount) w.U32(16).U32(s.loopType).U32(s.loopStart).U32(s.loopLength);
  w.EndChunk();
}

void WriteArticulator(RiffWriter& w, const std::vector<DlsConnection>& conns, bool level2) {
  if (conns.empty()) return;
  w.BeginList("LIST", level2 ? "lar2" : "lart");
  w.BeginChunk(level2 ? "art2" : "art1");
  // 8 is the size of this header. Each connection adds 12 bytes, so two connections make a payload
  // of 32.
  w.U32(8).U32(static_cast<uint32_t>(conns.size()));
  for (const DlsConnection& c : conns)
    w.U16(c.source).U16(c.control).U16(c.destination).U16(c.transform).I32(c.scale);
  w.EndChunk();
  w.EndList();
}

void WriteInfoName(RiffWriter& w, const std::string& name) {
  if (name.empty()) return;
  w.BeginList("LIST", "INFO");
  w.TextChunk("INAM", name);
  w.EndList();
}

void WriteRegion(RiffWriter& w, const DlsWriterRegion& r) {
  w.BeginList("LIST", "rgn ");
  w.BeginChunk("rgnh");
  w.U16(r.keys.low).U16(r.keys.high).U16(r.velocities.low).U16(r.velocities.high);
  w.U16(r.options).U16(r.keyGroup);
  w.EndChunk();
  if (r.hasSample) WriteWsmp(w, r.sample);
  w.BeginChunk("wlnk");
  w.U16(0).U16(0).U32(r.channel).U32(r.tableIndex);
  w.EndChunk();
  WriteArticulator(w, r.connections, r.level2);
  w.EndList();
}

void WriteInstrument(RiffWriter& w, const DlsWriterInstrument& ins) {
  w.BeginList("LIST", "ins ");
  w.BeginChunk("insh");
  w.U32(static_cast<uint32_t>(ins.regions.size())).U32(ins.bank).U32(ins.program);
  w.EndChunk();
  w.BeginList("LIST", "lrgn");
  for (const DlsWriterRegion& r : ins.regions) WriteRegion(w, r);
  w.EndList();
  WriteArticulator(w, ins.connections, ins.level2);
  WriteInfoName(w, ins.name);
  w.EndList();
}

void WriteWave(RiffWriter& w, const DlsWriterWave& wave) {
  w.BeginList("LIST", "wave");
  // Bits are rounded up to whole bytes per channel: 12 bits in stereo gives 2 * ((12 + 7) / 8) = 4
  // bytes per frame.
  uint16_t blockAlign = static_cast<uint16_t>(wave.channels * ((wave.bitsPerSample + 7) / 8));
  w.BeginChunk("fmt ");
  w.U16(wave.formatTag).U16(wave.channels).U32(wave.sampleRate);
  w.U32(wave.sampleRate * blockAlign).U16(blockAlign).U16(wave.bitsPerSample);
  w.EndChunk();
  if (wave.hasSample) WriteWsmp(w, wave.sample);
  w.Chunk("data", wave.data.data(), wave.data.size());
  WriteInfoName(w, wave.name);
  w.EndList();
}

}  // namespace

std::vector<uint8_t> DlsWriter::Write() const {
  RiffWriter w;
  w.BeginList("RIFF", "DLS ");
  w.BeginChunk("colh").U32(static_cast<uint32_t>(instruments.size())).EndChunk();
  if (writeVersion) {
    w.BeginChunk("vers");
    for (uint16_t v : version) w.U16(v);
    w.EndChunk();
  }
  w.BeginList("LIST", "lins");
  for (const DlsWriterInstrument& ins : instruments) WriteInstrument(w, ins);
  w.EndList();

  // The pool table comes before the waves, so their offsets are patched in
  // once the waves are laid out.
  std::vector<int32_t> table = cues;
  if (table.empty())
    for (size_t i = 0; i < waves.size(); ++i) table.push_back(static_cast<int32_t>(i));
  w.BeginChunk("ptbl").U32(8).U32(static_cast<uint32_t>(table.size()));
  size_t cueAt = w.Position();
  // Each cue starts with an offset that stands for no wave. It stays in place for a cue whose
  // index is negative or past the last wave.
  for (size_t i = 0; i < table.size(); ++i) w.U32(0xFFFFFFF0u);
  w.EndChunk();

  w.BeginList("LIST", "wvpl");
  // Wave offsets count from just after the "wvpl" type, so the first wave has offset 0.
  size_t first = w.Position();
  for (size_t i = 0; i < waves.size(); ++i) {
    auto offset = static_cast<uint32_t>(w.Position() - first);
    // Several cues may name the same wave, so the whole table is searched. Each cue is 4 bytes:
    // cue 2 is patched at cueAt + 8.
    for (size_t c = 0; c < table.size(); ++c)
      if (table[c] == static_cast<int32_t>(i)) w.PatchU32(cueAt + 4 * c, offset);
    WriteWave(w, waves[i]);
  }
  w.EndList();
  WriteInfoName(w, name);
  w.EndList();
  return w.Take();
}
