// Feeds graph texts to both graph readers ("<fxm>" bodies and "<fxms" sets),
// then runs what a graph offers: format, a few blocks, notes, the editor
// commands over every node, and writing the text back and reading it again.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fx/fx_factory.h"
#include "fx/fx_graph.h"

namespace {

// Runs one graph through notes, blocks and edits, then writes it as text and exercises the graph
// read from that text with depth lowered by one. At depth 0 nothing is written, which ends the
// recursion. The caller keeps its reference to g and releases it.
void Exercise(QelFxP* g, int depth) {
  ZvAudioFormat f{24, 44100, 2, 16, 32, 128};
  g->SetFormat(&f);
  // The 32 values take 128 bytes, the same figures that end the format above; change them
  // together.
  std::vector<int32_t> block(32, 0x100000);
  QelFxNoteRecord note{sizeof(QelFxNoteRecord), 60};
  g->SetParam(QEL_FX_PARAM_NOTE_ON, reinterpret_cast<intptr_t>(&note));
  for (int i = 0; i < 3; ++i) g->Process(block.data(), nullptr);
  g->SetParam(QEL_FX_PARAM_NOTE_OFF, reinterpret_cast<intptr_t>(&note));
  g->Process(block.data(), nullptr);

  int32_t count = static_cast<int32_t>(g->GetParam(QEL_FXM_NODE_COUNT));
  // Goes one past both ends on purpose: with 2 nodes it tries -1, 0, 1 and 2, so the commands also
  // meet invalid node numbers.
  for (int32_t n = -1; n <= count; ++n) {
    QelFxNodeInfo info{};
    info.size = sizeof info;
    info.node = n;
    if (g->Command(QEL_FXM_NODE_INFO, reinterpret_cast<intptr_t>(&info)) == ZV_OK) {
      // After ZV_OK both texts belong to the caller and were allocated as arrays.
      delete[] info.typeName;
      delete[] info.paramText;
    }
    for (int32_t id : {QEL_FXM_JUNCTION_INPUT, QEL_FXM_CONTROL_INPUT}) {
      for (int32_t k = -1; k < 3; ++k) {
        QelFxNodeMessage m{static_cast<int32_t>(sizeof(QelFxNodeMessage)), n, k, 0, 1025, 0x800000};
        // The message goes back through SetParam under the same id, with whatever the command left
        // in it.
        if (g->Command(id, reinterpret_cast<intptr_t>(&m)) == ZV_OK)
          g->SetParam(id, reinterpret_cast<intptr_t>(&m));
      }
    }
    intptr_t unit = g->Command(QEL_FXM_NODE_UNIT, n);
    // The result is either a status or a pointer, so 0 and ZV_ERR_ARG are sorted out before the
    // cast. A returned unit carries a reference that must be released here.
    if (unit != 0 && unit != ZV_ERR_ARG) reinterpret_cast<QelFxP*>(unit)->Release();
    g->Command(QEL_FXM_NODE_TYPE, n);
    g->SetNodeParams(n, "1024=.5;1=1.", -1);
  }
  // Runs the graph once more so that the edited nodes are processed too.
  g->Process(block.data(), nullptr);

  if (depth > 0) {
    std::string text;
    if (auto* m = dynamic_cast<QelFxM*>(g)) text = m->WriteText();
    if (auto* s = dynamic_cast<QelFxMS*>(g)) text = s->WriteText();
    if (!text.empty()) {
      auto again = QelFxP_CreateFromText(text.data(), static_cast<int32_t>(text.size()), nullptr);
      if (again.ok()) {
        Exercise(again.ptr, depth - 1);
        again.ptr->Release();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const char* text = reinterpret_cast<const char*>(data);
  // The same bytes go to both readers; one refusing them must not keep the other from trying,
  // hence the continue below.
  for (const char* type : {QEL_FX_TYPE_MATRIX, QEL_FX_TYPE_MATRIX_SET}) {
    QelFxCreateRecord rec;
    rec.body = text;
    rec.bodyLength = static_cast<int32_t>(size);
    auto made = QelFxP_CreateUnit(type, &rec);
    if (!made.ok()) continue;
    Exercise(made.ptr, 1);
    made.ptr->Release();
  }
  return 0;
}
