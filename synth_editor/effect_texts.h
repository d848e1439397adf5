#pragma once
// The effect texts of a synth piece, as its editors hold and exchange them.
//
// Effect lines (QelSynvaleEffects): 17 graph slots, slot 0 the global graph
// and slot L + 1 the graph of line L (MIDI channel L), written as
//   <effects a="1">G<fxline line="3"> X </fxline>\n</effects>
// (a="1" tells the synthesiser to drop every graph before applying the text,
// so a line missing from it plays without effects).
//
// Module sets (QelSynvaleFxms): for each of the 16 lines a graph and a
// polyphony p (0 = off), the synthesiser running p copies of the graph on
// that line, written as
//   <fxms l="2" p="4"> G </fxms>\n
// for every line with a graph and a polyphony, and sent to the synthesiser
// one line at a time, off lines too, as <fxms l="2" p="4">G</fxms>.
//
// Both hold their slots in one template over a policy that knows its text.
// A graph is taken only when a graph unit can be made of it (through the
// unit factory, or the check the owner sets); one that cannot is dropped and
// the rest of the text is taken. A malformed text (-999) changes nothing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "foundation/zv_base.h"

class QelMom;
struct QelFxNodeMessage;

// Whether a graph text ("<fxm>" through "</fxm>") makes a graph unit.
using QelSynvaleGraphCheck = bool (*)(const char* text, size_t length, uintptr_t creationContext);
// The unit factory's answer: a graph unit is made and released.
bool QelSynvale_GraphAccepted(const char* text, size_t length, uintptr_t creationContext);

template <typename Policy>
class QelSynvaleGraphSlots {
 public:
  static constexpr int32_t kSlots = Policy::kSlots;
  using Extra = typename Policy::Extra;
  using Texts = std::array<std::string, kSlots>;
  using Extras = std::array<Extra, kSlots>;

  QelSynvaleGraphSlots() { ClearAll(); }

  // Reads a text: 0 when it was read (or holds nothing of this kind, which
  // changes nothing), -999 for a malformed text (nothing changes). Of several
  // graphs for one slot the last counts, so each slot's graph is checked
  // once, after the whole text has been found well-formed.
  ZvResult Read(const char* text, size_t length) {
    struct Found {
      const char* open = nullptr;
      const char* end = nullptr;
      Extra extra = Extra();
    };
    std::array<Found, kSlots> found;
    auto take = [&](int32_t slot, const char* open, const char* closeEnd, const Extra& extra) {
      if (slot < 0 || slot >= kSlots) return;
      found[size_t(slot)] = Found{open, closeEnd, extra};
    };
    const int r = Policy::Scan(text, length, take);
    if (r < 0) return ZV_ERR_ARG;
    if (r > 0) return ZV_OK;
    Texts texts;
    Extras extras{};
    for (int32_t slot = 0; slot < kSlots; ++slot) {
      const Found& f = found[size_t(slot)];
      extras[size_t(slot)] = f.extra;
      if (!f.open || f.end <= f.open) continue;
      if (!check || check(f.open, size_t(f.end - f.open), creationContext)) {
        texts[size_t(slot)].assign(f.open, size_t(f.end - f.open));
      } else {
        Policy::Dropped(&extras[size_t(slot)]);
      }
    }
    texts_ = std::move(texts);
    extras_ = extras;
    return ZV_OK;
  }

  void Write(std::string* out) const { Policy::Write(texts_, extras_, out); }

  const std::string& Text(int32_t slot) const { return texts_[Index(slot)]; }
  bool IsEmpty(int32_t slot) const { return texts_[Index(slot)].empty(); }
  // A slot given a text without a graph unit check (the editor made it).
  void SetText(int32_t slot, const char* text, size_t length) {
    if (slot >= 0 && slot < kSlots) texts_[size_t(slot)].assign(text ? text : "", text ? length : 0);
  }
  void ClearSlot(int32_t slot) {
    if (slot >= 0 && slot < kSlots) texts_[size_t(slot)].clear();
  }
  void ClearAll() {
    for (std::string& t : texts_) t.clear();
    for (Extra& e : extras_) e = Extra();
  }

  QelSynvaleGraphCheck check = QelSynvale_GraphAccepted;
  uintptr_t creationContext = 0;  // handed to the unit factory

 protected:
  static size_t Index(int32_t slot) { return slot >= 0 && slot < kSlots ? size_t(slot) : 0; }

  Texts texts_;
  Extras extras_{};
};

// The "<effects" text: slot 0 global, slot L + 1 line L.
struct QelSynvaleEffectsPolicy {
  static constexpr int32_t kSlots = 17;
  // Effect lines keep nothing beside their text; the byte only gives the
  // compiler a value to see initialised.
  struct Extra {
    uint8_t none = 0;
  };
  // Calls take(slot, graph begin, graph end, extra) for every graph found;
  // 0 read, 1 no "<effects" (keep), -1 malformed.
  template <typename Take>
  static int Scan(const char* text, size_t length, Take& take);
  static void Dropped(Extra*) {}
  static void Write(const std::array<std::string, kSlots>& texts,
                    const std::array<Extra, kSlots>& extras, std::string* out);
};

// The "<fxms" elements: slot L line L with its polyphony.
struct QelSynvaleFxmsPolicy {
  static constexpr int32_t kSlots = 16;
  struct Extra {
    int32_t poly = 0;
  };
  template <typename Take>
  static int Scan(const char* text, size_t length, Take& take);
  // A graph no unit accepts leaves its line off.
  static void Dropped(Extra* e) { e->poly = 0; }
  static void Write(const std::array<std::string, kSlots>& texts,
                    const std::array<Extra, kSlots>& extras, std::string* out);
};

class QelSynvaleEffects : public QelSynvaleGraphSlots<QelSynvaleEffectsPolicy> {
 public:
  static constexpr int32_t kGlobal = 0;
  static constexpr int32_t kLines = 16;
  static int32_t LineSlot(int32_t line) { return line + 1; }

  // A text without "<effects" changes nothing; one whose line numbers leave
  // 0..15, whose elements do not close or whose "<fxm>" has no "</fxm>" is
  // malformed (-999).
  ZvResult ReadEffects(const char* text, size_t length) { return Read(text, length); }
  void WriteEffects(std::string* out) const { Write(out); }
};

class QelSynvaleFxms : public QelSynvaleGraphSlots<QelSynvaleFxmsPolicy> {
 public:
  static constexpr int32_t kLines = 16;

  // Every line takes what the text gives it (lines it does not name become
  // off and empty; a text with no "<fxms" leaves every line off); no text
  // changes nothing. An element without "</fxms>", "l=" or "p=" in its start
  // tag, a line outside 0..15 or an "<fxm>" without "</fxm>" is malformed
  // (-999).
  ZvResult ReadFxms(const char* text, size_t length) { return Read(text, length); }
  void WriteFxms(std::string* out) const { Write(out); }
  // The text sent to the synthesiser for one line (empty for a bad line).
  void SendLine(int32_t line, std::string* out) const;

  int32_t Poly(int32_t line) const { return extras_[Index(line)].poly; }
  void SetPoly(int32_t line, int32_t poly) {
    if (line >= 0 && line < kLines) extras_[size_t(line)].poly = poly;
  }
};

// Control calls to a renderer (the piece's synthesiser).
// 16: the whole effects text.
ZvResult QelSynvale_SendEffects(QelMom* renderer, const std::string& text);
// 17: one line's set as SendLine makes it.
ZvResult QelSynvale_SendFxmsLine(QelMom* renderer, const QelSynvaleFxms& sets, int32_t line);
// 16 (a line of the effects, -1 the global graph) or 17 (a line's set): one
// unit's parameter text, the unit counted from 1 in its graph.
ZvResult QelSynvale_SendUnitParams(QelMom* renderer, int32_t command, int32_t line, int32_t unit,
                                   const char* text);
// 28/30 (a controller link) or 29/31 (an input link) of a line's graph: a live
// scale change, the record as QelFxmGraph makes it.
ZvResult QelSynvale_SendLink(QelMom* renderer, int32_t command, int32_t line,
                             const QelFxNodeMessage* link);
// The value of control 32: line L with bit 31 mutes it, L alone unmutes it.
inline intptr_t QelSynvale_MuteValue(int32_t line, bool mute) {
  return static_cast<intptr_t>(static_cast<uint32_t>(line) | (mute ? 0x80000000u : 0u));
}

// ---------------------------------------------------------------------------
// Scanning (shared by the two policies)

// The first place of pattern in [from, end), ASCII case ignored, or null.
const char* QelSynvaleEffects_Find(const char* from, const char* end, const char* pattern);
// The text's end: at the first NUL or after length bytes.
const char* QelSynvaleEffects_End(const char* text, size_t length);
// The decimal number right after "name=" and one more character (the
// opening quote, present or not), the name found in [tag, tagEnd) after white
// space and outside quoted values. False when the name is absent.
bool QelSynvaleEffects_Number(const char* tag, const char* tagEnd, const char* name,
                              int32_t* out);

template <typename Take>
int QelSynvaleEffectsPolicy::Scan(const char* text, size_t length, Take& take) {
  if (!text) return 1;
  const char* end = QelSynvaleEffects_End(text, length);
  const char* start = QelSynvaleEffects_Find(text, end, "<effects");
  if (!start) return 1;
  const char* close = QelSynvaleEffects_Find(start, end, "</effects>");
  if (!close) return -1;
  const char* firstLine = QelSynvaleEffects_Find(start, close, "<fxline");
  const char* global = QelSynvaleEffects_Find(start, firstLine ? firstLine : close, "<fxm>");
  if (global) {
    // The global graph closes before the first line, or the text is broken.
    const char* g = QelSynvaleEffects_Find(global, firstLine ? firstLine : close, "</fxm>");
    if (!g) return -1;
    take(0, global, g + 6, Extra());
  }
  for (const char* p = firstLine; p && p < close;
       p = QelSynvaleEffects_Find(p, close, "<fxline")) {
    const char* lineEnd = QelSynvaleEffects_Find(p, close, "</fxline>");
    if (!lineEnd) return -1;
    const char* tagEnd = static_cast<const char*>(std::memchr(p, '>', size_t(lineEnd - p)));
    int32_t line = -1;
    if (!tagEnd || !QelSynvaleEffects_Number(p, tagEnd, "line", &line)) return -1;
    if (line < 0 || line > 15) return -1;
    if (const char* graph = QelSynvaleEffects_Find(p, lineEnd, "<fxm>")) {
      const char* g = QelSynvaleEffects_Find(graph, lineEnd, "</fxm>");
      if (!g) return -1;
      take(line + 1, graph, g + 6, Extra());
    }
    p = lineEnd + 9;
  }
  return 0;
}

template <typename Take>
int QelSynvaleFxmsPolicy::Scan(const char* text, size_t length, Take& take) {
  if (!text || length == 0) return 1;
  const char* end = QelSynvaleEffects_End(text, length);
  for (const char* p = QelSynvaleEffects_Find(text, end, "<fxms"); p;
       p = QelSynvaleEffects_Find(p, end, "<fxms")) {
    const char* close = QelSynvaleEffects_Find(p, end, "</fxms>");
    if (!close) return -1;
    const char* tagEnd = static_cast<const char*>(std::memchr(p, '>', size_t(close - p)));
    int32_t line = -1, poly = 0;
    if (!tagEnd || !QelSynvaleEffects_Number(p, tagEnd, "l", &line) ||
        !QelSynvaleEffects_Number(p, tagEnd, "p", &poly))
      return -1;
    if (line < 0 || line > 15) return -1;
    Extra extra;
    const char* graph = QelSynvaleEffects_Find(tagEnd, close, "<fxm>");
    const char* g = graph ? QelSynvaleEffects_Find(graph, close, "</fxm>") : nullptr;
    if (graph && !g) return -1;
    if (poly > 0) {
      extra.poly = poly;
      take(line, graph, g ? g + 6 : nullptr, extra);
    } else {
      take(line, nullptr, nullptr, extra);
    }
    p = close + 7;
  }
  return 0;
}
