#pragma once
// Collects the boxes of the texts painted while it lives (the fonts report
// each text's ink and the clip it was drawn in) and tells what a person
// would see as faults: a text drawn over another, and a text cut by the box
// it was drawn in. Texts drawn wholly outside their clip are not seen and
// not judged; the same text painted twice at the same place counts once.
#include <algorithm>
#include <string>
#include <vector>

#include "gui/zv_graphics_context.h"

class TextBoxRecorder {
 public:
  TextBoxRecorder() {
    ZvTextObserver o;
    o.seen = &TextBoxRecorder::Seen;
    o.context = this;
    ZvGraphicsContext_SetTextObserver(o);
  }
  ~TextBoxRecorder() { ZvGraphicsContext_SetTextObserver(ZvTextObserver()); }
  TextBoxRecorder(const TextBoxRecorder&) = delete;
  TextBoxRecorder& operator=(const TextBoxRecorder&) = delete;

  void Clear() { boxes_.clear(); }
  const std::vector<ZvTextBox>& Boxes() const { return boxes_; }

  // One line per fault: "cut: ..." or "overlap: ... / ...".
  std::vector<std::string> Problems() const {
    std::vector<std::string> out;
    std::vector<const ZvTextBox*> seen;
    for (const ZvTextBox& b : boxes_) {
      if (!Visible(b)) continue;
      if (std::any_of(seen.begin(), seen.end(), [&](const ZvTextBox* s) { return Same(*s, b); }))
        continue;
      seen.push_back(&b);
      if (b.left < b.clipLeft || b.top < b.clipTop || b.right > b.clipRight ||
          b.bottom > b.clipBottom)
        out.push_back("cut: " + Describe(b) + " in " + Rect(b.clipLeft, b.clipTop, b.clipRight,
                                                            b.clipBottom));
    }
    for (size_t i = 0; i < seen.size(); ++i) {
      for (size_t j = i + 1; j < seen.size(); ++j) {
        const ZvTextBox& a = *seen[i];
        const ZvTextBox& b = *seen[j];
        if (std::max(a.left, b.left) < std::min(a.right, b.right) &&
            std::max(a.top, b.top) < std::min(a.bottom, b.bottom))
          out.push_back("overlap: " + Describe(a) + " / " + Describe(b));
      }
    }
    return out;
  }

 private:
  static void Seen(void* context, const ZvTextBox& box) {
    static_cast<TextBoxRecorder*>(context)->boxes_.push_back(box);
  }
  static bool Visible(const ZvTextBox& b) {
    return std::max(b.left, b.clipLeft) < std::min(b.right, b.clipRight) &&
           std::max(b.top, b.clipTop) < std::min(b.bottom, b.clipBottom);
  }
  static bool Same(const ZvTextBox& a, const ZvTextBox& b) {
    return a.text == b.text && a.left == b.left && a.top == b.top && a.right == b.right &&
           a.bottom == b.bottom;
  }
  static std::string Rect(int32_t l, int32_t t, int32_t r, int32_t b) {
    return "[" + std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r) + "," +
           std::to_string(b) + "]";
  }
  static std::string Describe(const ZvTextBox& b) {
    return "\"" + b.text + "\" " + Rect(b.left, b.top, b.right, b.bottom);
  }

  std::vector<ZvTextBox> boxes_;
};
