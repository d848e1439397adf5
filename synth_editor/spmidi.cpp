/*
 * Turns the bytes of a Standard MIDI File into note counts per channel and builds or replaces its
 * MIP message. Analyse has to run first: it walks the track chunks, gathers note starts and ends,
 * sorts them into one timeline and derives from it the peaks, the line order and steps_. MipValue
 * replays steps_ for the channels up to a line, so MoveLine only has to reorder lines and the
 * values follow. Rewrite splices MipEvent's bytes into a copy of the file at the offsets Analyse
 * stored.
 */
#include "synth_editor/spmidi.h"

#include <algorithm>
#include <cstring>

namespace {

uint32_t Be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint16_t Be16(const uint8_t* p) { return uint16_t(uint32_t(p[0]) << 8 | p[1]); }

// A variable-length number of at most four bytes inside [*p, end).
bool ReadVarLen(const uint8_t** p, const uint8_t* end, uint32_t* out) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) {
    if (*p >= end) return false;
    const uint8_t b = *(*p)++;
    // Each byte adds its seven low bits, high group first: 81 48 hex gives 1, then 1 x 128 + 72 =
    // 200.
    v = v << 7 | (b & 0x7F);
    if (!(b & 0x80)) {
      *out = v;
      return true;
    }
  }
  // A fourth byte with its top bit still set ends here, and out is left unwritten.
  return false;
}

bool IsMip(const uint8_t* bytes, uint32_t length) {
  return length >= 4 && bytes[0] == 0x7F && bytes[1] == 0x7F && bytes[2] == 0x0B &&
         bytes[3] == 0x01;
}

// A note start or end as the walk meets it.
struct NoteEvent {
  int64_t tick;
  uint32_t order;  // file order, for a stable merge
  uint8_t channel;
  uint8_t key;
  uint8_t on;
};

}  // namespace

int32_t QelSpMidiAnalysis::Analyse(const uint8_t* data, size_t size) {
  *this = QelSpMidiAnalysis();
  // The reset has just made result unusable, so an early return reports that. The 14 bytes are the
  // chunk header and the three 16-bit header fields.
  if (!data || size < 14 || std::memcmp(data, "MThd", 4) != 0) return result;
  const uint32_t headerLength = Be32(data + 4);
  if (headerLength < 6 || headerLength > size - 8) return result;
  format = Be16(data + 8);
  trackCount = Be16(data + 10);

  std::vector<NoteEvent> notes;
  uint32_t order = 0;
  size_t pos = 8 + size_t(headerLength);
  // pos cannot pass size, because present is cut to the bytes left, so the subtraction does not
  // wrap. Chunks other than MTrk are stepped over without counting towards trackCount.
  while (size - pos >= 8 && int32_t(tracks.size()) < trackCount) {
    const uint32_t declared = Be32(data + pos + 4);
    const bool isTrack = std::memcmp(data + pos, "MTrk", 4) == 0;
    const size_t present = std::min<size_t>(declared, size - pos - 8);
    if (!isTrack) {
      pos += 8 + present;
      continue;
    }
    QelSpMidiTrack t;
    t.chunk = uint32_t(pos);
    t.events = uint32_t(pos + 8);
    t.length = uint32_t(present);
    t.declared = declared;
    // The walk reads as the player does: running status survives system
    // exclusive and meta events, stray bytes are skipped.
    const uint8_t* p = data + t.events;
    const uint8_t* end = p + present;
    int64_t tick = 0;
    uint8_t running = 0;
    while (p < end) {
      uint32_t delta = 0;
      if (!ReadVarLen(&p, end, &delta) || p >= end) break;
      tick += delta;
      const uint8_t* eventStart = p;
      const uint8_t b = *p;
      if (b == 0xF0 || b == 0xF7) {
        ++p;
        uint32_t length = 0;
        // The length is compared with the bytes left before p moves, so p stays within the chunk.
        if (!ReadVarLen(&p, end, &length) || length > size_t(end - p)) break;
        if (b == 0xF0 && IsMip(p, length) && t.mip < 0) {
          // The offset starts at F0, after the delta time, so Rewrite can replace the message and
          // keep its time.
          t.mip = eventStart - data;
          t.mipLength = uint32_t(p + length - eventStart);
          if (existingMip.empty()) existingMip.assign(eventStart, p + length);
        }
        p += length;
        continue;
      }
      if (b == 0xFF) {
        if (end - p < 2) break;
        const uint8_t type = p[1];
        p += 2;
        uint32_t length = 0;
        if (!ReadVarLen(&p, end, &length) || length > size_t(end - p)) break;
        if (type == 0x60 && length == 1) patchTypeMeta = p[0];
        p += length;
        // Only the walk of events ends here; pos still moves on by the whole chunk.
        if (type == 0x2F) break;
        continue;
      }
      if (b > 0xF0) {
        ++p;
        continue;
      }
      uint8_t status;
      if (b & 0x80) {
        status = running = b;
        ++p;
      } else if (running) {
        status = running;
      } else {
        ++p;
        continue;
      }
      const uint8_t kind = status & 0xF0;
      const int dataBytes = (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
      if (end - p < dataBytes) break;
      const uint8_t d1 = p[0] & 0x7F;
      const uint8_t d2 = dataBytes == 2 ? (p[1] & 0x7F) : 0;
      p += dataBytes;
      const uint8_t channel = status & 0x0F;
      if (kind == 0x90 || kind == 0x80) {
        // A note-on with velocity 0 counts as a note end.
        const uint8_t on = kind == 0x90 && d2 > 0;
        notes.push_back(NoteEvent{tick, order++, channel, d1, on});
        // One bit per key: key 38 sets bit 6 of word 1.
        if (on && channel == 9) drumNotes[d1 >> 5] |= 1u << (d1 & 31);
      } else if (kind == 0xC0 && channel != 9) {
        programs[d1 >> 5] |= 1u << (d1 & 31);
      }
    }
    tracks.push_back(t);
    pos += 8 + present;
  }
  // format and trackCount are already filled by now, so a file without a track is reset again to
  // leave no partial results.
  if (tracks.empty()) {
    *this = QelSpMidiAnalysis();
    return result;
  }
  result = QEL_SPMIDI_USABLE;

  // Tracks run side by side: merge by time, and at one time let notes end
  // before others start, so a note struck again is not counted twice.
  std::stable_sort(notes.begin(), notes.end(), [](const NoteEvent& a, const NoteEvent& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.on != b.on) return a.on < b.on;
    return a.order < b.order;
  });
  uint32_t held[16][4] = {};
  int32_t count[16] = {};
  int32_t total = 0;
  steps_.reserve(notes.size());
  for (const NoteEvent& n : notes) {
    uint32_t& word = held[n.channel][n.key >> 5];
    const uint32_t bit = 1u << (n.key & 31);
    if (n.on) {
      // A key already held is not counted again, and its first end releases it. With the matching
      // test for ends below, count cannot drop under zero and steps_ holds real changes only.
      if (word & bit) continue;
      word |= bit;
      ++count[n.channel];
      ++total;
      steps_.push_back(Step{int8_t(n.channel), 1});
    } else {
      if (!(word & bit)) continue;
      word &= ~bit;
      --count[n.channel];
      --total;
      steps_.push_back(Step{int8_t(n.channel), -1});
    }
    peak[n.channel] = std::max(peak[n.channel], count[n.channel]);
    overallPeak = std::max(overallPeak, total);
  }

  // The order of an existing message first, then the other channels.
  bool placed[16] = {};
  if (existingMip.size() > 6) {
    // F0, its length, 7F 7F 0B 01, then channel and value pairs until F7.
    const uint8_t* q = existingMip.data() + 1;
    const uint8_t* e = existingMip.data() + existingMip.size();
    uint32_t length = 0;
    if (ReadVarLen(&q, e, &length) && size_t(e - q) >= 4) {
      // The loop stops at F7 or at another first byte of 16 or more, which keeps ch inside peak.
      // Silent and repeated channels are passed over, so each sounding channel enters lines once.
      for (q += 4; e - q >= 2 && *q < 16; q += 2) {
        const int32_t ch = *q;
        if (peak[ch] > 0 && !placed[ch]) {
          placed[ch] = true;
          lines.push_back(ch);
        }
      }
    }
  }
  for (int32_t ch = 0; ch < 16; ++ch)
    if (peak[ch] > 0 && !placed[ch]) lines.push_back(ch);
  return result;
}

// The value is a peak of the sum, not a sum of peaks. If channel 0 peaks at 3 notes, and channel 1
// at 2 while channel 0 holds 1, the lines get 3 and 3, not 3 and 5.
int32_t QelSpMidiAnalysis::MipValue(size_t line) const {
  if (line >= lines.size()) return 0;
  bool in[16] = {};
  for (size_t i = 0; i <= line; ++i) in[lines[i]] = true;
  int32_t sum = 0, best = 0;
  for (const Step& s : steps_) {
    if (!in[s.channel]) continue;
    sum += s.delta;
    best = std::max(best, sum);
  }
  return std::min(best, QEL_SPMIDI_MAX_VALUE);
}

std::vector<uint8_t> QelSpMidiAnalysis::MipEvent() const {
  // The length byte covers the four ID bytes, two bytes per line and F7: three lines give (3 + 2)
  // x 2 + 1 = 11. Sixteen lines give 37, so one length byte is enough.
  std::vector<uint8_t> m = {0xF0, uint8_t((lines.size() + 2) * 2 + 1), 0x7F, 0x7F, 0x0B, 0x01};
  for (size_t i = 0; i < lines.size(); ++i) {
    m.push_back(uint8_t(lines[i]));
    m.push_back(uint8_t(MipValue(i)));
  }
  m.push_back(0xF7);
  return m;
}

std::string QelSpMidiAnalysis::LineText(size_t line) const {
  if (line >= lines.size()) return std::string();
  const int32_t ch = lines[line];
  return "Line=" + std::to_string(ch + 1) + ", Poly=" + std::to_string(peak[ch]) +
         " MIP=" + std::to_string(MipValue(line));
}

bool QelSpMidiAnalysis::MoveLine(size_t line, int direction) {
  if (line >= lines.size() || (direction != -1 && direction != 1)) return false;
  if (direction < 0 ? line == 0 : line + 1 >= lines.size()) return false;
  // Direction -1 converts to the largest size_t, and the unsigned addition wraps round to line -
  // 1.
  std::swap(lines[line], lines[line + size_t(direction)]);
  return true;
}

// data must be the bytes that were analysed, as the stored offsets are applied to it, and must not
// lie inside *out, which is cleared before the copying.
ZvResult QelSpMidiAnalysis::Rewrite(const uint8_t* data, size_t size,
                                    std::vector<uint8_t>* out) const {
  if (!out || !data || result != QEL_SPMIDI_USABLE || tracks.empty()) return ZV_ERR_ARG;
  const QelSpMidiTrack& t = tracks[0];
  if (t.length != t.declared || size_t(t.events) + t.length > size) return ZV_ERR_ARG;
  const std::vector<uint8_t> mip = MipEvent();
  size_t cut = t.events, cutEnd = t.events;  // the bytes the message replaces
  std::vector<uint8_t> insert;
  if (t.mip >= 0) {
    cut = size_t(t.mip);
    cutEnd = cut + t.mipLength;
    insert = mip;
  } else {
    insert.push_back(0x00);  // delta time 0, before the first event
    insert.insert(insert.end(), mip.begin(), mip.end());
  }
  // With no message in the track and two lines, the 11-byte message and its delta byte turn a
  // length of 100 into 112.
  const uint64_t length = uint64_t(t.length) - (cutEnd - cut) + insert.size();
  if (length > UINT32_MAX) return ZV_ERR_ARG;
  out->clear();
  out->reserve(size - (cutEnd - cut) + insert.size());
  out->insert(out->end(), data, data + cut);
  out->insert(out->end(), insert.begin(), insert.end());
  out->insert(out->end(), data + cutEnd, data + size);
  // The length field lies before cut, so its offset is the same in the copy; it is written high
  // byte first.
  for (int i = 0; i < 4; ++i) (*out)[t.chunk + 4 + size_t(i)] = uint8_t(length >> (24 - 8 * i));
  return ZV_OK;
}
