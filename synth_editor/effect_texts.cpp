/*
 * Turns the graph slots of a synth piece into text and hands text or live changes to the renderer.
 * The slot template in the header calls the graph check when it reads a text and the Write
 * functions when it saves one. The send functions pack their arguments into a control record on
 * the stack and return the renderer's own result, or ZV_ERR_ARG for arguments they refuse.
 */
#include "synth_editor/effect_texts.h"

#include "fx/fx_factory.h"
#include "fx/fx_graph.h"
#include "sound/qel_mom.h"
#include "sound/qel_mom_rsoft.h"
#include "synth_editor/synvale_scan.h"

bool QelSynvale_GraphAccepted(const char* text, size_t length, uintptr_t creationContext) {
  // The upper limit keeps the cast to the record's 32-bit length from overflowing.
  if (!text || length == 0 || length > size_t(INT32_MAX)) return false;
  QelFxCreateRecord record;
  record.body = text;
  record.bodyLength = static_cast<int32_t>(length);
  record.creationValue = creationContext;
  ZvPtrResult<QelFxP> made = QelFxP_CreateUnit(QEL_FX_TYPE_MATRIX, &record);
  if (!made.ok()) return false;
  // Only the verdict is wanted, so the trial unit is given up at once.
  made.ptr->Release();
  return true;
}

// The Scan templates in the header reach the scanner through these forwards, so the header need
// not include synvale_scan.h.
const char* QelSynvaleEffects_Find(const char* from, const char* end, const char* pattern) {
  return QelSynvaleScan_Find(from, end, pattern);
}

const char* QelSynvaleEffects_End(const char* text, size_t length) {
  return QelSynvaleScan_End(text, length);
}

bool QelSynvaleEffects_Number(const char* tag, const char* tagEnd, const char* name,
                              int32_t* out) {
  const char* at = QelSynvaleScan_FindName(tag, tagEnd, name);
  if (!at) return false;
  // One character after "name=": the opening quote, whether it is there or not.
  *out = QelSynvaleScan_Int(at + std::strlen(name) + 2, tagEnd);
  return true;
}

void QelSynvaleEffectsPolicy::Write(const std::array<std::string, kSlots>& texts,
                                    const std::array<Extra, kSlots>&, std::string* out) {
  if (!out) return;
  std::string t = "<effects a=\"1\">";
  t += texts[0];
  for (int32_t line = 0; line < 16; ++line) {
    const std::string& x = texts[size_t(line + 1)];
    if (x.empty()) continue;
    t += "<fxline line=\"" + std::to_string(line) + "\"> ";
    t += x;
    t += " </fxline>\n";
  }
  // With every slot empty the result is still a whole element, which makes the synthesiser drop
  // its graphs.
  t += "</effects>";
  *out = std::move(t);
}

void QelSynvaleFxmsPolicy::Write(const std::array<std::string, kSlots>& texts,
                                 const std::array<Extra, kSlots>& extras, std::string* out) {
  if (!out) return;
  std::string t;
  for (int32_t line = 0; line < kSlots; ++line) {
    const std::string& g = texts[size_t(line)];
    const int32_t p = extras[size_t(line)].poly;
    // A graph whose polyphony is 0 is left out, so its text does not survive saving and reading
    // back.
    if (g.empty() || p == 0) continue;
    t += "<fxms l=\"" + std::to_string(line) + "\" p=\"" + std::to_string(p) + "\"> ";
    t += g;
    t += " </fxms>\n";
  }
  *out = std::move(t);
}

void QelSynvaleFxms::SendLine(int32_t line, std::string* out) const {
  if (!out) return;
  // Cleared before the range check, so a bad line leaves an empty text, which
  // QelSynvale_SendFxmsLine takes as the sign of failure.
  out->clear();
  if (line < 0 || line >= kLines) return;
  *out = "<fxms l=\"" + std::to_string(line) + "\" p=\"" + std::to_string(Poly(line)) + "\">";
  *out += Text(line);
  *out += "</fxms>";
}

namespace {

ZvResult SendText(QelMom* renderer, int32_t command, const std::string& text) {
  if (!renderer) return ZV_ERR_ARG;
  QelMomSynthControl record;
  // The record borrows the string's buffer, and both need to live only until Control returns.
  record.text = text.c_str();
  record.textLength = static_cast<int32_t>(text.size());
  return renderer->Control(command, reinterpret_cast<intptr_t>(&record));
}

}  // namespace

ZvResult QelSynvale_SendEffects(QelMom* renderer, const std::string& text) {
  return SendText(renderer, QELMOM_CONTROL_EFFECTS, text);
}

ZvResult QelSynvale_SendFxmsLine(QelMom* renderer, const QelSynvaleFxms& sets, int32_t line) {
  std::string text;
  sets.SendLine(line, &text);
  if (text.empty()) return ZV_ERR_ARG;
  return SendText(renderer, QELMOM_CONTROL_EFFECT_SET, text);
}

ZvResult QelSynvale_SendUnitParams(QelMom* renderer, int32_t command, int32_t line, int32_t unit,
                                   const char* text) {
  if (!renderer || !text || unit < 1 ||
      (command != QELMOM_CONTROL_EFFECTS && command != QELMOM_CONTROL_EFFECT_SET))
    return ZV_ERR_ARG;
  QelMomSynthControl record;
  record.line = line;
  record.text = text;
  // Here the length is -1 and the unit number is set, whereas SendText gives a real length and no
  // unit.
  record.textLength = -1;
  record.parameter = unit;
  return renderer->Control(command, reinterpret_cast<intptr_t>(&record));
}

ZvResult QelSynvale_SendLink(QelMom* renderer, int32_t command, int32_t line,
                             const QelFxNodeMessage* link) {
  if (!renderer || !link) return ZV_ERR_ARG;
  QelMomSynthControl record;
  record.line = line;
  // Controller links travel in value1 and input links in value2; the other field keeps its
  // default.
  switch (command) {
    case QELMOM_CONTROL_POST_CONTROL:
    case QELMOM_CONTROL_SET_CONTROL: record.value1 = reinterpret_cast<intptr_t>(link); break;
    case QELMOM_CONTROL_POST_JUNCTION:
    case QELMOM_CONTROL_SET_JUNCTION: record.value2 = reinterpret_cast<intptr_t>(link); break;
    default: return ZV_ERR_ARG;
  }
  return renderer->Control(command, reinterpret_cast<intptr_t>(&record));
}
