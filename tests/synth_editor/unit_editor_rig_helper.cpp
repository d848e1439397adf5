/*
 * Builds the headless stage on which the unit-editor tests run. EditorRig prepares the context,
 * the root widget and a temporary content folder; Opener fills a callback record pointing at
 * itself and passes it to the editor factory, and the callbacks here then write into that Opener.
 * Posted messages wait until Deliver is called, so a closing editor is not finished with until
 * then. Recording units are built separately and share their value map with the test through a raw
 * pointer.
 */
#include "tests/synth_editor/unit_editor_rig.h"

#include <filesystem>
#include <new>

#include "fx/chorus.h"
#include "fx/compressor.h"
#include "fx/control_units.h"
#include "fx/delay.h"
#include "fx/distortion.h"
#include "fx/drum_synth.h"
#include "fx/equaliser.h"
#include "fx/fast_reverb.h"
#include "fx/filter.h"
#include "fx/lfo.h"
#include "fx/oscillator.h"
#include "fx/particle.h"
#include "fx/reverb.h"
#include "gui/ave_qel_host_menu.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_gadget_slider.h"
#include "gui/zv_host_surface.h"
#include "gui/zv_text_entry.h"

// The toolkit's rigs, written once.
#include "tests/gui/gui_rig_helper.cpp"  // NOLINT(bugprone-suspicious-include)

namespace {

QelHostMenu* MakeMenu(QelContext* context) { return new (std::nothrow) AveQelHostMenuClass(context); }

// The context is the address of the rig's softKeys, set in the EditorRig constructor. The labels
// are copied into strings, so both must be non-null.
intptr_t RecordSoftKeys(intptr_t ctx, intptr_t, intptr_t, intptr_t leftCode, intptr_t left,
                        intptr_t rightCode, intptr_t right) {
  auto* s = reinterpret_cast<EditorRig::SoftKeys*>(ctx);
  ++s->calls;
  s->left = reinterpret_cast<const char*>(left);
  s->right = reinterpret_cast<const char*>(right);
  s->leftCode = static_cast<int32_t>(leftCode);
  s->rightCode = static_cast<int32_t>(rightCode);
  return 0;
}

// Writes a one-colour opaque image, making its folders first. The colour is 0xRRGGBB: 0x0000FF
// becomes the bytes 0, 0, 255, 255 for each pixel.
void Png(const std::string& path, uint32_t rgb, int32_t w, int32_t h) {
  std::vector<uint8_t> px;
  for (int32_t i = 0; i < w * h; ++i) {
    px.push_back(static_cast<uint8_t>(rgb >> 16));
    px.push_back(static_cast<uint8_t>(rgb >> 8));
    px.push_back(static_cast<uint8_t>(rgb));
    px.push_back(255);
  }
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  WriteBytes(path, MakeRgbaPng(w, h, px));
}

// Counts the callback even when closeOnDone is false, which lets a test fire OK or Cancel
// repeatedly on one open editor.
void Done(void* context, ZvDialog* editor, intptr_t user, bool ok) {
  auto* o = static_cast<Opener*>(context);
  if (ok) {
    ++o->oks;
  } else {
    ++o->closes;
  }
  (void)user;
  if (!o->closeOnDone || !editor) return;
  editor->SetVisible(0);
  if (ZvHostSurface* host = editor->GetHost()) host->PostMessage(ZV_MESSAGE_CLOSED, editor, editor);
}

void OnOk(void* context, ZvDialog* editor, intptr_t user) { Done(context, editor, user, true); }
void OnClose(void* context, ZvDialog* editor, intptr_t user) { Done(context, editor, user, false); }
// A null string is stored as "(null)" so that a test can tell it from an applied empty string.
void OnApply(void* context, ZvDialog*, intptr_t, const char* params) {
  static_cast<Opener*>(context)->applied.push_back(params ? params : "(null)");
}

// A unit whose SetParam notes every value before the unit takes it.
template <typename U>
class Recording : public U {
 public:
  // The value is noted even if the unit then refuses it; a repeated id keeps only the last value.
  ZvResult SetParam(int32_t id, intptr_t value) override {
    set[id] = static_cast<int32_t>(value);
    return U::SetParam(id, value);
  }
  std::map<int32_t, int32_t> set;
};

template <typename U>
RecordedUnit Make() {
  auto* u = new Recording<U>;
  QelFxCreateRecord record;
  if (!u->Init(&record)) {
    u->Destroy(1);
    return RecordedUnit();
  }
  ZvAudioFormat f{};
  f.size = 24;
  f.sampleRate = 44100;
  f.channels = 2;
  // 256 frames of 2 channels are 512 samples, and at 4 bytes each 2048 bytes.
  f.framesPerBlock = 256;
  f.samplesPerBlock = 512;
  f.bytesPerBlock = 2048;
  u->SetFormat(&f);
  RecordedUnit r;
  r.unit = ZvRef<QelFxP>::Adopt(u);
  // The map is a member of the unit, so this pointer is valid only while the unit lives.
  r.set = &u->set;
  return r;
}

}  // namespace

EditorRig::EditorRig(int32_t w, int32_t h) : GuiRig(w, h) {
  ZvGui_RegisterStandardGadgets();
  QelHostFactories f = QelHost_StandInFactories();
  f.makeHostMenu = MakeMenu;
  qel.Init(&context, &f);
  qel.modalDialogsEnabled.store(1);
  ZvCallback_Set(&qel.softKeyCallback, RecordSoftKeys, reinterpret_cast<intptr_t>(&softKeys));
  root = ZvWidget::Create(host);
  root->SetSize(w, h);
  host->SetRootWidget(root);
  // The slider images in plain colours, and the shipped descriptions.
  const std::string s = folder / "corvastrelle/gadgets/slider/tnm_slider_";
  Png(s + "hor_left.png", 0x808080, 3, 10);
  Png(s + "hor_middle.png", 0x808080, 4, 10);
  Png(s + "hor_right.png", 0x808080, 3, 10);
  // The knob is 6 pixels long, so the pen test's press 3 pixels past the knob offset lands on it.
  Png(s + "hor_knob.png", 0x0000FF, 6, 10);
  Png(s + "ver_top.png", 0x808080, 10, 3);
  Png(s + "ver_middle.png", 0x808080, 10, 4);
  Png(s + "ver_bottom.png", 0x808080, 10, 3);
  Png(s + "ver_knob.png", 0x0000FF, 10, 6);
  // The copy creates only its last folder level, so it relies on the Png calls above having made
  // the parent. Tests delete and overwrite descriptions in this copy, which leaves the source tree
  // untouched.
  std::filesystem::copy(std::string(TONMESH_SOURCE_DIR) + "/content/corvastrelle/synvale",
                        folder / "corvastrelle/synvale", std::filesystem::copy_options::recursive);
}

// Members are destroyed before the base class, so qel would otherwise go while the base's host
// still held widgets.
EditorRig::~EditorRig() {
  // The tree goes while the context still exists.
  host->ReleaseRoot();
}

void EditorRig::Key(int32_t code) {
  auto* e = new ZvKeyEvent;
  e->keyCode = code;
  host->DispatchEvent(e);
}

void EditorRig::Deliver() {
  host->ProcessEvents();
  host->DeliverMessages();
}

QelHostDialogsStandIn* EditorRig::Dialogs() {
  return dynamic_cast<QelHostDialogsStandIn*>(qel.hostDialogs.get());
}

// The text is copied into params, so the record's pointer holds until the next call with a text or
// the end of this Opener. The Opener must also stay in place while an editor can call back.
QelFxDialogCallbacks Opener::Record(const char* text) {
  QelFxDialogCallbacks cb;
  if (text) {
    params = text;
    cb.params = params.c_str();
    cb.paramsLength = static_cast<int32_t>(params.size());
  }
  cb.context = this;
  cb.user = 7;
  cb.onOk = OnOk;
  cb.onClose = OnClose;
  cb.onApply = OnApply;
  return cb;
}

// Drops the error code and returns only the pointer; tests that check the code call CreateForUnit
// themselves.
QelFxDialog* Opener::Open(EditorRig& rig, const char* guiId, const char* text) {
  const QelFxDialogCallbacks cb = Record(text);
  return QelFxDialog::CreateForUnit(guiId, rig.root, &cb).ptr;
}

std::string GuiIdOf(const char* type) { return std::string("corvastrelle/synvale/p/") + type + "/gui2"; }

// The match is exact and case-sensitive, and type must not be null.
RecordedUnit MakeRecordedUnit(const char* type) {
  const std::string t = type;
  if (t == "amplifier") return Make<QelFxPAmplifier>();
  if (t == "c/envelope") return Make<QelFxPCEnvelope>();
  if (t == "c/lfo") return Make<QelFxPCLfo>();
  if (t == "chorus") return Make<QelFxPChorus>();
  if (t == "fastreverb") return Make<QelFxPFastReverb>();
  if (t == "filter") return Make<QelFxPFilter>();
  if (t == "reverb") return Make<QelFxPReverb>();
  if (t == "compressor") return Make<QelFxPCompressor>();
  if (t == "delay") return Make<QelFxPDelay>();
  if (t == "distortion") return Make<QelFxPDistortion>();
  if (t == "equaliser") return Make<QelFxPEqualiser>();
  if (t == "overdrive") return Make<QelFxPOverdrive>();
  if (t == "tg/dsynth") return Make<QelFxPTgDsynth>();
  if (t == "tg/osc") return Make<QelFxPTgOsc>();
  if (t == "tg/particle") return Make<QelFxPTgParticle>();
  return RecordedUnit();
}

// A gadget of any other kind also gives -1.
int32_t GadgetState(ZvGadget* gadget) {
  if (!gadget) return -1;
  if (auto* s = dynamic_cast<ZvGadget_Slider_Base*>(gadget)) return s->GetPosition();
  if (auto* l = dynamic_cast<ZvGadget_List*>(gadget)) return l->GetMark();
  if (auto* c = dynamic_cast<ZvGadget_Checkbox*>(gadget)) return c->GetChecked();
  return -1;
}
