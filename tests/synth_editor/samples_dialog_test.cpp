// The wavetable editor and its three sub-dialogs over a synth file screen
// without a window: pages, adding and deleting, applying to the piece,
// the DLS lists and labels, the key dialog's corrections, the articulation
// dialog's stored values and cancel.

#include <gtest/gtest.h>

#include <cstring>

#include "gui/zv_gadget.h"
#include "gui/zv_gadget_list.h"
#include "gui/zv_gadget_slider.h"
#include "sound/dls.h"
#include "foundation/zv_stream.h"
#include "synth_editor/samples_dialog.h"
#include "synth_editor/samples_subdialogs.h"
#include "synth_editor/vrq_dialog.h"
#include "tests/synth_editor/vrq_rig.h"

namespace {

// The document names song.mid and holds no wavetable section, so every editor starts with empty
// sets and whatever a test finds in Sets() it has added itself.
const char* kDoc = "<?xml version=\"1.0\"?>\n<syv><midi file=\"song.mid\"/>\n</syv>";

// One note of key 60 for 0.4 s, in the layout whose last number 2000 gives two seconds in the last
// test.
VrqBytes Song() { return VrqSmf({{0, 60, 0, 400}}); }

// Plain pointers that nothing here deletes; the rig must stay alive while a test uses them.
struct Opened {
  QelAppSynvaleDialog_Vrq* screen = nullptr;
  QelAppSynvaleDialog_Samples* editor = nullptr;
};

// Writes the piece, opens its screen, then the wavetable editor as a sub-dialog of that screen. If
// either step fails, editor stays null, so the ASSERT_NE on it at the head of a test covers both.
Opened OpenEditor(VrqRig& rig, const VrqBytes& piece) {
  rig.Write("pieces/p.synvale", piece);
  Opened o;
  o.screen = rig.OpenPiece("pieces/p.synvale");
  if (o.screen)
    o.editor = dynamic_cast<QelAppSynvaleDialog_Samples*>(o.screen->OpenSub(QEL_VRQ_SUB_SAMPLES));
  return o;
}

// A piece with one sample, its editor open and one sample wavetable added.
Opened OpenWithOneWavetable(VrqRig& rig) {
  Opened o = OpenEditor(rig, VrqContainer({{"piece.txt", VrqText(kDoc)},
                                           {"song.mid", Song()},
                                           {"tone.wav", VrqSineWav(440, 22050, 2205)}}));
  if (o.editor) o.editor->AddSampleWavetable();
  return o;
}

// A null list gives no rows, so a list that is not found fails the comparison with the expected
// rows instead of crashing the test.
std::vector<std::string> Rows(ZvGadget_List* l) {
  std::vector<std::string> out;
  for (int32_t i = 0; l && i < l->GetCount(); ++i) out.push_back(l->GetItemText(i));
  return out;
}

// Null when the name is unknown or belongs to a gadget of another kind. The tests use the result
// unchecked, so a renamed slider has to be renamed here too.
ZvGadget_Slider_Base* SliderOf(ZvDialog* d, const char* name) {
  return dynamic_cast<ZvGadget_Slider_Base*>(d->FindGadget(name));
}

// A missing gadget and one without text both read as "", which matches none of the labels the
// tests expect.
std::string TextOf(ZvDialog* d, const char* name) {
  ZvGadget* g = d->FindGadget(name);
  return g && g->GetText() ? g->GetText() : "";
}

}  // namespace

TEST(QelAppSynvaleDialog_Samples, APieceWithoutWavetablesOpensOnTheDlsPage) {
  VrqRig rig;
  Opened o = OpenEditor(rig, VrqContainer({{"piece.txt", VrqText(kDoc)},
                                           {"song.mid", Song()},
                                           {"tone.wav", VrqSineWav(440, 22050, 2205)},
                                           {"bank.dls", VrqDls({{0, 0}})}}));
  ASSERT_NE(o.editor, nullptr);
  // With no sample wavetable to show, the editor opens on the DLS page, even though the piece has
  // a sample member.
  EXPECT_FALSE(o.editor->SamplePageShown());
  EXPECT_TRUE(o.editor->FindGadget("dls_list")->IsVisible());
  EXPECT_FALSE(o.editor->FindGadget("swt_list")->IsVisible());
  for (const char* l : {"swt_list", "swt_instrumentlist", "swt_regionlist", "dls_list",
                        "dls_itemlist"})
    EXPECT_EQ(o.editor->List(l)->GetCount(), 0) << l;
  // The two file lists are filled from the piece's members, each with its own kind, so they have
  // rows while the wavetable lists are still empty.
  EXPECT_EQ(Rows(o.editor->List("swt_regionsamplelist")), std::vector<std::string>{"tone.wav"});
  EXPECT_EQ(Rows(o.editor->List("dls_filelist")), std::vector<std::string>{"bank.dls"});
  // Applying by itself is on from the start. Later tests count on it when they look in the piece's
  // text without calling Apply.
  EXPECT_TRUE(o.editor->AutoApply());
}

TEST(QelAppSynvaleDialog_Samples, AddingWithoutASampleAsksForAFile) {
  VrqRig rig;
  Opened o = OpenEditor(rig, VrqContainer({{"piece.txt", VrqText(kDoc)}, {"song.mid", Song()}}));
  ASSERT_NE(o.editor, nullptr);
  std::vector<std::string> asked;
  // Stands in for the file chooser: it notes the filter and returns false, as when the user picks
  // nothing, so no wavetable may be added.
  o.editor->chooseFile = [&](const char* filter, const char*, std::string*) {
    asked.push_back(filter);
    return false;
  };
  ASSERT_TRUE(SynvaleRig::Press(o.editor, "swt_addbutton"));
  // Comparing the whole vector also checks that the question was put exactly once.
  EXPECT_EQ(asked, std::vector<std::string>{"*.ogg;*.wav;*.au"});
  EXPECT_TRUE(o.editor->Sets().samples.empty());
  // A file of another kind is refused.
  o.editor->AddSampleFile("pieces/readme.txt");
  EXPECT_TRUE(rig.boxes->Showed("Invalid sample file!"));
}

TEST(QelAppSynvaleDialog_Samples, AnAddedSampleBecomesAMemberAndAWavetable) {
  VrqRig rig;
  Opened o = OpenEditor(rig, VrqContainer({{"piece.txt", VrqText(kDoc)}, {"song.mid", Song()}}));
  ASSERT_NE(o.editor, nullptr);
  // 22050 frames at 22050 Hz make one second of sound.
  const VrqBytes wav = VrqSineWav(440, 22050, 22050);
  rig.Write("pieces/tone.wav", wav);
  // This chooser succeeds: it hands back a path in the rig's folder and returns true.
  o.editor->chooseFile = [&](const char*, const char*, std::string* path) {
    *path = "pieces/tone.wav";
    return true;
  };
  SynvaleRig::Press(o.editor, "swt_addbutton");
  ASSERT_EQ(o.editor->Sets().samples.size(), 1u);
  const SampleRegion& r = o.editor->Sets().samples[0].instruments[0].regions[0];
  EXPECT_EQ(r.file, "pieces/tone.wav");
  // Key 60 is what a new region gets when nothing else is chosen; the written text below carries
  // the same number.
  EXPECT_EQ(r.pitch, 60);
  // Applied: the piece holds the sample and the wavetable text.
  bool found = false;
  // The member keeps the path as its name and must match the file byte for byte, not just be
  // present.
  for (const auto& n : o.screen->Members()->nodes)
    if (std::strcmp(n->GetName(), "pieces/tone.wav") == 0)
      found = VrqBytes(n->GetData(), n->GetData() + n->GetSize()) == wav;
  EXPECT_TRUE(found);
  // No Apply was called, so this text reached the piece through the automatic one.
  EXPECT_NE(o.screen->Host().piece.wavetables.find("<rgn pitch=\"60\" file=\"pieces/tone.wav\">"),
            std::string::npos);
}

TEST(QelAppSynvaleDialog_Samples, DeletingTheLastRowSelectsTheNewLast) {
  VrqRig rig;
  Opened o = OpenEditor(rig, VrqContainer({{"piece.txt", VrqText(kDoc)},
                                           {"song.mid", Song()},
                                           {"tone.wav", VrqSineWav(440, 22050, 2205)}}));
  ASSERT_NE(o.editor, nullptr);
  // The editor opened on the DLS page here, since the piece had no wavetable yet.
  o.editor->ShowSamplePage(true);
  o.editor->AddSampleWavetable();
  o.editor->AddInstrument();
  o.editor->AddInstrument();
  ZvGadget_List* list = o.editor->List("swt_instrumentlist");
  // The new wavetable comes with one instrument, and the two added ones make three; the last one
  // added is selected.
  ASSERT_EQ(list->GetCount(), 3);
  EXPECT_EQ(list->GetSelectedIndex(), 2);
  // Row 2 of 3 goes, and index 2 would then lie past the end, so the selection falls back to row
  // 1.
  o.editor->Delete("swt_instrumentlist");
  EXPECT_EQ(Rows(list), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(list->GetSelectedIndex(), 1);
  // Now the first of two rows is deleted. The one left must be selected again, as the second
  // Delete acts on the selection and has to empty the list, leaving index -1.
  list->Select(0);
  o.editor->Delete("swt_instrumentlist");
  o.editor->Delete("swt_instrumentlist");
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(list->GetSelectedIndex(), -1);
}

TEST(QelAppSynvaleDialog_Samples, CannotApplyLeavesThePieceText) {
  VrqRig rig;
  Opened o = OpenWithOneWavetable(rig);
  ASSERT_NE(o.editor, nullptr);
  // Not empty, because adding the wavetable applied it. Without this check the last comparison
  // could hold between two empty texts.
  const std::string before = o.screen->Host().piece.wavetables;
  ASSERT_FALSE(before.empty());
  // Changed straight in the sets, past the editor's own methods, so nothing is applied until the
  // call below. An instrument without regions cannot be written.
  o.editor->Sets().samples[0].instruments[0].regions.clear();
  EXPECT_FALSE(o.editor->Apply(0));
  EXPECT_TRUE(rig.boxes->Showed("Cannot apply!"));
  EXPECT_EQ(o.screen->Host().piece.wavetables, before);
}

TEST(QelAppSynvaleDialog_Samples, ALongWavetableTextAppliesWhole) {
  // Many instruments: the text runs over several blocks of the memory
  // stream it is written through.
  VrqRig rig;
  Opened o = OpenWithOneWavetable(rig);
  ASSERT_NE(o.editor, nullptr);
  // With the instrument the wavetable came with, that makes 31.
  for (int i = 0; i < 30; ++i) o.editor->AddInstrument();
  std::string expected;
  QelSynvaleMessage message;
  // The expected text comes from the same sets that Apply writes, so the comparison is about the
  // way through the stream, not about the format.
  ASSERT_EQ(o.editor->Sets().WriteText(&expected, &message), 0);
  // Longer than two blocks means at least two block borders are crossed. Should the block size
  // grow, this fails and asks for more instruments.
  ASSERT_GT(expected.size(), 2 * ZvStream_ReadWrite_Memory::kChunkSize);
  ASSERT_TRUE(o.editor->Apply(0));
  // The piece keeps the sections, without the line ends between them.
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  EXPECT_EQ(o.screen->Host().piece.wavetables, expected);
}

TEST(QelAppSynvaleDialog_Samples_Dlsinfo, ListsBanksAndShowsARegionsKeys) {
  VrqRig rig;
  // Each entry is bank, instrument and, where given, lowest and highest key. 0x0102 is 1 * 256 +
  // 2, the 258 in the lists; the drum bit is not part of the number shown but becomes "(drum)".
  const VrqBytes dls =
      VrqDls({{0, 5, 36, 48}, {DLS_DRUM_BANK_BIT, 0, 35, 81}, {0x0102, 7}});
  Opened o = OpenEditor(rig, VrqContainer({{"piece.txt", VrqText(kDoc)},
                                           {"song.mid", Song()},
                                           {"bank.dls", dls}}));
  ASSERT_NE(o.editor, nullptr);
  o.editor->AddDlsWavetable();
  ASSERT_EQ(o.editor->Sets().dls.size(), 1u);
  // The from-lists of the item.
  EXPECT_EQ(Rows(o.editor->List("dls_frombanklist")),
            (std::vector<std::string>{"0", "0 (drum)", "258"}));
  auto* info =
      dynamic_cast<QelAppSynvaleDialog_Samples_Dlsinfo*>(o.editor->OpenSub(QEL_SAMPLES_SUB_DLSINFO));
  ASSERT_NE(info, nullptr);
  ZvGadget_List* banks = dynamic_cast<ZvGadget_List*>(info->FindGadget("banklist"));
  EXPECT_EQ(Rows(banks), (std::vector<std::string>{"0", "0 (drum)", "258"}));
  // The first bank is selected on opening, so these are the keys 36 to 48 of its region. The name
  // is key / 12 for the octave and the remainder for the note: 36 is 3 * 12 + 0, C3.
  EXPECT_EQ(TextOf(info, "kminlabel"), "36-C3");
  EXPECT_EQ(TextOf(info, "kmaxlabel"), "48-C4");
  EXPECT_EQ(TextOf(info, "vmaxlabel"), "127");
  auto* drum = dynamic_cast<ZvGadget_Checkbox*>(info->FindGadget("bankisdrumcheckbox"));
  EXPECT_EQ(drum->GetChecked(), 0);
  // The test refills the instruments itself after moving the selection, and the checkbox and key
  // labels then follow the drum bank.
  banks->Select(1);
  info->FillInstruments();
  EXPECT_EQ(drum->GetChecked(), 1);
  // 35 is 2 * 12 + 11, so B in octave 2.
  EXPECT_EQ(TextOf(info, "kminlabel"), "35-B2");
}

TEST(QelAppSynvaleDialog_Samples_Key, CorrectionsKeepRangesAndLoopsInTheSample) {
  VrqRig rig;
  Opened o = OpenEditor(rig, VrqContainer({{"piece.txt", VrqText(kDoc)},
                                           {"song.mid", Song()},
                                           {"tone.wav", VrqSineWav(440, 22050, 1000)}}));
  ASSERT_NE(o.editor, nullptr);
  o.editor->AddSampleWavetable();
  auto* key = dynamic_cast<QelAppSynvaleDialog_Samples_Key*>(o.editor->OpenSub(QEL_SAMPLES_SUB_KEY));
  ASSERT_NE(key, nullptr);
  // The 1000 frames given to VrqSineWav; the loop corrections below are measured against this
  // length.
  EXPECT_EQ(o.editor->Sets().samples[0].instruments[0].regions[0].sampleLength, 1000);
  EXPECT_EQ(TextOf(key, "pitch_label"), "60-C5");
  // kmax 40, then kmin 70: kmax follows kmin, both applied at once.
  SliderOf(key, "key_max_slider")->SetValue(40, 1);
  SliderOf(key, "key_min_slider")->SetValue(70, 1);
  // A reference into the sets, so it shows each later change. It stays valid because nothing below
  // adds or removes a region.
  const SampleRegion& r = o.editor->Sets().samples[0].instruments[0].regions[0];
  EXPECT_EQ(r.kmin, 70);
  EXPECT_EQ(r.kmax, 70);
  EXPECT_EQ(SliderOf(key, "key_max_slider")->GetValue(), 70);
  // A loop past the sample's end is brought back inside it.
  SliderOf(key, "start_slider")->SetValue(600, 1);
  // The loop start counts from the region's start, not from the beginning of the sample.
  SliderOf(key, "loop_start_slider")->SetValue(300, 1);
  SliderOf(key, "loop_length_slider")->SetValue(900, 1);
  EXPECT_EQ(r.start, 600);
  EXPECT_EQ(r.loopStart, 300);
  // From start 600 there are 400 frames left; with the loop starting at 300, only 100 of the 900
  // asked for fit.
  EXPECT_EQ(r.loopLength, 100);
  SliderOf(key, "loop_start_slider")->SetValue(800, 1);
  // 800 is past the 400 frames left, so the loop start stops at 400 and no length remains.
  EXPECT_EQ(r.loopStart, 400);
  EXPECT_EQ(r.loopLength, 0);
  // Cancel gives the opening values back.
  key->Cancel();
  EXPECT_EQ(r.kmin, 0);
  EXPECT_EQ(r.kmax, 127);
  // The start goes back to the -1 it had on opening, not to 0.
  EXPECT_EQ(r.start, -1);
  EXPECT_EQ(r.loopStart, 0);
}

TEST(QelAppSynvaleDialog_Samples_Artic, OnlyTheMovedSliderChangesAndCancelRestores) {
  VrqRig rig;
  Opened o = OpenEditor(rig, VrqContainer({{"piece.txt", VrqText(kDoc)},
                                           {"song.mid", Song()},
                                           {"tone.wav", VrqSineWav(440, 22050, 1000)}}));
  ASSERT_NE(o.editor, nullptr);
  o.editor->AddSampleWavetable();
  // Set in the region before the dialog opens, so both odd values belong to the opening state that
  // Cancel brings back.
  SampleRegion& region = o.editor->Sets().samples[0].instruments[0].regions[0];
  region.articulation.words[16] = -500;   // a negative vibrato depth
  region.articulation.words[3] = 20000;   // an attack over 10 s
  auto* artic = dynamic_cast<QelAppSynvaleDialog_Samples_Artic*>(
      o.editor->OpenSub(QEL_SAMPLES_SUB_REGION_ARTIC));
  ASSERT_NE(artic, nullptr);
  // Word 2, the delay, is DLS_ART_ABSENT at this point, and the label shows that as -1.
  EXPECT_EQ(artic->Label(0), "-1 ms") << "an unset delay";
  EXPECT_EQ(artic->Label(8), "-500 mCents");
  SliderOf(artic, "AmplitudeEnvelope_release_ms_slider")->SetValue(250, 1);
  EXPECT_EQ(region.articulation.words[6], 250);
  // Moving one slider must not write the others back, or values such as these could be changed by
  // a mere visit to the dialog.
  EXPECT_EQ(region.articulation.words[16], -500);
  EXPECT_EQ(region.articulation.words[3], 20000);
  // The moved value also went into the piece's text without a call to Apply.
  EXPECT_NE(o.screen->Host().piece.wavetables.find("aerel=\"250\""), std::string::npos);
  // The slider's -1 means unset and is stored as DLS_ART_ABSENT.
  SliderOf(artic, "AmplitudeEnvelope_release_ms_slider")->SetValue(-1, 1);
  EXPECT_EQ(region.articulation.words[6], DLS_ART_ABSENT);
  SliderOf(artic, "AmplitudeEnvelope_delay_ms_slider")->SetValue(10, 1);
  artic->Cancel();
  // The delay was 10 just before Cancel and is absent again, while the two odd words come through
  // unchanged.
  EXPECT_EQ(region.articulation.words[2], DLS_ART_ABSENT);
  EXPECT_EQ(region.articulation.words[16], -500);
  EXPECT_EQ(region.articulation.words[3], 20000);
}

TEST(QelAppSynvaleDialog_Samples, AnAddedSampleSoundsAtItsRegionsPitch) {
  VrqRig rig;
  // Two seconds of key 60 on channel 1 (program 0, bank 0: the new
  // instrument, which plays the 440 Hz sample at its pitch 60).
  Opened o = OpenEditor(rig, VrqContainer({{"piece.txt", VrqText(kDoc)},
                                           {"song.mid", VrqSmf({{0, 60, 0, 2000}})}}));
  ASSERT_NE(o.editor, nullptr);
  // Three seconds of sample under a two-second note, so the sound does not run out inside the
  // measured part.
  rig.Write("pieces/tone.wav", VrqSineWav(440, 22050, 22050 * 3));
  o.editor->chooseFile = [&](const char*, const char*, std::string* path) {
    *path = "pieces/tone.wav";
    return true;
  };
  o.editor->AddSampleWavetable();
  ASSERT_EQ(o.editor->Sets().samples.size(), 1u);
  o.screen->Play();
  const std::vector<int16_t> left = rig.PumpOutput(60);
  const int32_t rate = rig.OutputRate();
  ASSERT_GT(rate, 0);
  // Upward zero crossings between 0.4 s and 1.2 s of the output.
  std::vector<double> at;
  // Starts one past the window's first frame because each step looks back at left[i - 1]. The
  // crossing is placed between the two frames by a straight line: -100 followed by 300 crosses a
  // quarter of a frame after i - 1.
  for (size_t i = size_t(rate * 0.4) + 1; i < left.size() && i < size_t(rate * 1.2); ++i)
    if (left[i - 1] < 0 && left[i] >= 0)
      at.push_back(double(i - 1) - left[i - 1] / double(left[i] - left[i - 1]));
  // 0.8 s at 440 Hz has about 352 crossings; silence has none. This also guards the division
  // below, which needs at least two.
  ASSERT_GT(at.size(), 100u) << "the note sounded";
  // n crossings enclose n - 1 periods, hence the minus one.
  const double hz = double(rate) * double(at.size() - 1) / (at.back() - at.front());
  // Half a percent is 2.2 Hz, while a neighbouring key would be about 26 Hz away.
  EXPECT_NEAR(hz, 440.0, 440.0 * 0.005);
}
