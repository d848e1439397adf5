/*
 * Checks how a packed piece becomes playable: its MIDI member goes to the reader, its document
 * loads banks, samples and effects into a renderer, and a generative document drives a unit
 * instead. Tests build containers in memory, then either play them through a Rig and measure the
 * sound, or pass them to Convert with a Recorder that logs the requests. The generative test
 * registers a fake unit whose calls land in the global gGenwold, which is reset before each case.
 * That registration is made while the tests run, so cases that need the type to be unavailable
 * have to come before it.
 */
#include "sound/converters.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "fx/fx_factory.h"
#include "sound/midifile.h"
#include "sound/qel_mom_p.h"
#include "tests/common/linear_work.h"
#include "tests/sound/player_rig.h"
#include "tests/sound/synth_test.h"

using namespace playertest;

namespace {

// Copies the characters without a terminating zero, so the converters and decoders under test must
// go by the given size.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A renderer that records what a converter asks of it.
class Recorder : public QelMomR {
 public:
  // The fields of one request, copied out in the order of the request's own names. The set pointer
  // is only compared, never followed, so an entry may outlive its set.
  struct Instrument {
    const QelMomDls* set;
    int32_t kind;
    uint32_t targetBank;
    int32_t targetProgram;
    uint32_t sourceBank;
    int32_t sourceProgram;
  };
  // Logs the request and installs nothing, since the base method is not called. Removals arrive
  // here too, so the list grows again when a converter is released.
  ZvResult SetCustomInstrument(const QelMomCustomInstrumentRequest* r) override {
    instruments.push_back({r->set, r->kind, r->targetBank, r->targetProgram, r->sourceBank,
                           r->sourceProgram});
    return ZV_OK;
  }
  // Keeps the text of commands 16 and 17 as "command:text", cut by its length field, and passes
  // each command on to the base, so the renderer still acts on it.
  ZvResult Control(int32_t command, intptr_t argument) override {
    if (command == 16 || command == 17) {
      auto* rec = reinterpret_cast<const QelMomSynthControl*>(argument);
      texts.push_back(std::to_string(command) + ":" +
                      std::string(rec->text, size_t(rec->textLength)));
    }
    return QelMomR::Control(command, argument);
  }
  std::vector<Instrument> instruments;
  std::vector<std::string> texts;
};

// Init runs with null for both arguments. Adopt takes over the one reference made here, so
// resetting the ref or leaving its scope releases the recorder.
ZvRef<Recorder> MakeRecorder() {
  return ZvRef<Recorder>::Adopt(
      ZvCreate(new Recorder(), [](Recorder* r) { return r->Init(nullptr, nullptr); }));
}

// One second of sine whose period is exactly 32 frames: 22050 / 32 is about 689.06 Hz. The loop of
// 22048 frames in kOwnXml is therefore 689 whole periods and repeats without a jump. Built once
// and shared by the tests.
const Bytes& ToneWav() {
  static const Bytes wav = SineWav(22050.0 / 32, 22050, 22050);
  return wav;
}

Bytes Song(const std::vector<std::pair<int64_t, uint32_t>>& events) { return WriterSmf(events); }

// A piece whose document is xml, with a MIDI member, the generated bank as
// "gm.dls" and a sine as "tone.wav".
Bytes Piece(const std::string& xml, const Bytes& song) {
  return Container({{"song.mid", song},
                    {"gm.dls", synthtest::GeneratedBank()},
                    {"tone.wav", ToneWav()},
                    {"piece.xml", Text(xml)}});
}

// The commented-out effects carry .1 where the real ones carry .5, so a reader that took the
// comment would give the wrong loudness. GM.DLS differs in case from the member gm.dls and must
// still be found. %EFFECTS% is not XML; OwnXml replaces it before use.
const char* kOwnXml =
    "<?xml version=\"1.0\"?>\n"
    "<!-- <effects><fxm><unit t=\"amplifier\" p=\"1024=.1\"/></fxm></effects> -->\n"
    "<syv>\n"
    " <midi file=\"song.mid\"/>\n"
    " <dlswavetable file=\"GM.DLS\">\n"
    "  <loadpatch frbank=\"0\" frpatch=\"16\" tobank=\"0\" topatch=\"0\"/>\n"
    " </dlswavetable>\n"
    " <samplewavetable>\n"
    "  <inst bank=\"0\" patch=\"5\">\n"
    "   <iart aeatt=\"5\" aerel=\"100\"/>\n"
    "   <rgn file=\"tone.wav\" pitch=\"60\" loop=\"1\">\n"
    "    <loop type=\"0\" start=\"0\" length=\"22048\"/>\n"
    "   </rgn>\n"
    "  </inst>\n"
    " </samplewavetable>\n"
    "%EFFECTS%"
    "</syv>\n";

// Puts either the effects text or nothing in place of the mark, so both variants differ in that
// element alone. The mark must be present: replace throws if find returns npos.
std::string OwnXml(bool effects) {
  std::string xml = kOwnXml;
  const std::string mark = "%EFFECTS%";
  const char* text = " <effects><fxm><unit t=\"amplifier\" p=\"1024=.5\"/></fxm></effects>\n";
  xml.replace(xml.find(mark), mark.size(), effects ? text : "");
  return xml;
}

// Channel 0 plays note 69 on program 0 for a second; channel 1 note 60 on
// program 5 from 1.5 s to 2.5 s.
Bytes OwnSong() {
  return Song({{0, Msg(0xC0, 0)},
               {0, Msg(0xC1, 5)},
               {0, Msg(0x90, 69, 100)},
               {1000, Msg(0x80, 69)},
               {1500, Msg(0x91, 60, 100)},
               {2500, Msg(0x81, 60)}});
}

// The property hands the converter back as an integer holding a base class pointer, so it is
// turned into the base type first and only then cast down. Nothing checks the type: call it only
// for a player whose format is QELMOMMIDIFILE_FORMAT_VRQ.
QelMomMidifileMetaVrq* VrqOf(QelMomMidifilePlayer* p) {
  return static_cast<QelMomMidifileMetaVrq*>(reinterpret_cast<QelMomMidifileMeta*>(
      p->Midifile()->GetProperty(QELMOMMIDIFILE_PROP_CONVERTER)));
}

// Goes from the instrument the channel plays to its collection and on to the set that owns that.
// Gives null when the channel has no instrument or the instrument has no collection.
const QelMomDls* SetOfChannel(Rig& rig, int32_t channel) {
  const DlsInstrument* ins = rig.Engine()->InstrumentAt(channel)->Instrument();
  return ins && ins->owner ? ins->owner->owner : nullptr;
}

}  // namespace

TEST(QelMomMidifileMetaVrq, PiecePlaysItsOwnInstrumentsAndEffects) {
  Rig rig;
  Bytes piece = Piece(OwnXml(true), OwnSong());
  QelMomMidifilePlayer* p = rig.Load(piece);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetInfo(QELMOMMIDIFILE_PROP_FORMAT), QELMOMMIDIFILE_FORMAT_VRQ);
  EXPECT_TRUE(p->IsFileMode());  // the MIDI member is read as a file
  // The time of the last note-off in OwnSong.
  EXPECT_EQ(p->GetLength(), 2500);
  QelMomMidifileMetaVrq* vrq = VrqOf(p);
  ASSERT_NE(vrq, nullptr);
  ASSERT_EQ(vrq->DlsModuleCount(), 1);
  ASSERT_EQ(vrq->SampleModuleCount(), 1);
  ASSERT_NE(vrq->DlsModule(0), nullptr);
  ASSERT_NE(vrq->SampleModule(0), nullptr);
  EXPECT_NE(rig.Engine()->MasterPost(), nullptr);  // the <effects> text

  ASSERT_EQ(p->PlayOnce(), ZV_OK);
  // Drops what was rendered so far. Stopping at 900 keeps the measured stretch inside channel 0's
  // note, which ends at 1000.
  rig.Clear();
  rig.PumpToPosition(900);
  // Program 0 comes from the piece's bank, program 16 of it: the square wave.
  EXPECT_EQ(SetOfChannel(rig, 0), vrq->DlsModule(0));
  const std::vector<int32_t> first = rig.Rendered();
  // The samples are interleaved stereo, so size / 2 is the number of frames; the first quarter of
  // them is skipped to leave out the start of the note.
  const size_t from = first.size() / 2 / 4;
  // A square wave has a crest factor of 1 and a sine about 1.41, so a limit of 1.15 tells the
  // bank's square wave from a sine.
  EXPECT_LT(Crest(first, from, first.size() / 2), 1.15);
  EXPECT_NEAR(synthtest::Frequency(synthtest::ChannelOf(first, 2, 0, from), Rig::kRate), 440, 3);

  // Channel 1's note starts at 1500 and ends at 2500. Measuring from 1700 to 2400 leaves out both
  // its start and its release.
  rig.PumpToPosition(1700);
  rig.Clear();
  rig.PumpToPosition(2400);
  // Program 5 on channel 1 is the piece's own sample at its own pitch.
  EXPECT_EQ(SetOfChannel(rig, 1), vrq->SampleModule(0));
  // The region's pitch is 60 and the note is 60, so the sample is not transposed and the tone must
  // keep its own 689 Hz.
  const double hz = synthtest::Frequency(synthtest::ChannelOf(rig.Rendered(), 2, 0), Rig::kRate);
  EXPECT_NEAR(hz, 22050.0 / 32, 3);
  const int64_t withEffects = synthtest::Peak(rig.Rendered());

  // The same piece without its <effects> text plays twice as loud.
  Bytes plain = Piece(OwnXml(false), OwnSong());
  ASSERT_NE(rig.Load(plain), nullptr);
  EXPECT_EQ(rig.Engine()->MasterPost(), nullptr);
  ASSERT_EQ(rig.player()->PlayOnce(), ZV_OK);
  // The same stretch as above, so that the two peaks can be compared.
  rig.PumpToPosition(1700);
  rig.Clear();
  rig.PumpToPosition(2400);
  const int64_t without = synthtest::Peak(rig.Rendered());
  ASSERT_GT(withEffects, 0);
  EXPECT_NEAR(double(withEffects) / double(without), 0.5, 0.02);
}

TEST(QelMomMidifileMetaVrq, ReleasedMidNoteThenAnotherLoaded) {
  Rig rig;
  Bytes piece = Piece(OwnXml(false), OwnSong());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    QelMomMidifilePlayer* p = rig.Load(piece);
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->PlayOnce(), ZV_OK);
    // The rounds stop at 1600, 1700 and 1800, each inside channel 1's note. Channel 0's note ended
    // at 1000, so a single voice is expected.
    rig.PumpToPosition(1600 + 100 * round);
    // Both custom sets are sounding when the player goes.
    EXPECT_EQ(p->GetInfo(QELMOM_INFO_VOICES_PLAYING), 1);
    EXPECT_EQ(SetOfChannel(rig, 1), VrqOf(p)->SampleModule(0));
    // The player goes while its sample is still being played. The blocks pumped afterwards would
    // read freed memory if the renderer had kept a voice or an instrument of the set.
    rig.Drop();
    rig.Pump(3);
  }
  // Releasing a set from a live renderer takes its voices with it.
  QelMomMidifilePlayer* p = rig.Load(piece);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->PlayOnce(), ZV_OK);
  rig.PumpToPosition(1700);
  QelMomDls* set = VrqOf(p)->SampleModule(0);
  // Only the set and the kind are filled in; the other fields keep their defaults, as a removal
  // concerns the whole set.
  QelMomCustomInstrumentRequest remove;
  remove.set = set;
  remove.kind = QELMOM_CUSTOM_REMOVE;
  EXPECT_EQ(p->SetCustomInstrument(&remove), ZV_OK);
  // Checked before another block is pumped: the voice has to be gone when the call returns, not at
  // the next render.
  EXPECT_EQ(p->GetInfo(QELMOM_INFO_VOICES_PLAYING), 0);
  rig.Pump(3);
  EXPECT_NE(SetOfChannel(rig, 1), set);
}

TEST(QelMomMidifileMetaVrq, DocumentSendsItsRecordsAndTexts) {
  // Names the second bank in another case than its member, second.DLS, so the records must carry
  // index 1. The unknown element in the section must add no record.
  const std::string dls =
      "<dlswavetable file=\"Second.dls\">"
      "<loadall/>"
      "<loadbank frbank=\"3\" tobank=\"4\"/>"
      "<loadpatch frbank=\"1\" frpatch=\"2\" tobank=\"5\" topatch=\"6\"/>"
      "<loadpatch frbank=\"7\" frpatch=\"8\" tobank=\"9\" topatch=\"10\"/>"
      "<other a=\"1\"/>"
      "</dlswavetable>";
  struct Case {
    std::string name;
    std::string xml;
    std::vector<std::string> records;  // "kind set fb.fp>tb.tp", set as the member index
    std::vector<std::string> texts;
  };
  // An ignored stretch must yield nothing while the text after it still counts: x inside midi is
  // dropped and y is sent. The last case is the exception: an effects element that never closes
  // also suppresses the complete dlswavetable behind it.
  const Case cases[] = {
      {"loads of the second bank", dls,
       {"5 1 0.0>0.0", "9 1 3.0>4.0", "23 1 1.2>5.6", "23 1 7.8>9.10"},
       {}},
      {"no such bank", "<dlswavetable file=\"none.dls\"><loadall/></dlswavetable>", {}, {}},
      {"texts", "<effects a=\"1\"><fxm/></effects><FXMS l=\"2\">x</FXMS>", {},
       {"16:<effects a=\"1\"><fxm/></effects>", "17:<FXMS l=\"2\">x</FXMS>"}},
      {"comments and instructions",
       "<!-- <effects>a</effects> --><?pi <effects>b</effects> ?><effects>c</effects>", {},
       {"16:<effects>c</effects>"}},
      {"a midi element is skipped", "<midi><effects>x</effects>/midi><effects>y</effects>", {},
       {"16:<effects>y</effects>"}},
      {"names must end", "<effectsx>z</effectsx><effects>y</effects>", {},
       {"16:<effects>y</effects>"}},
      {"a missing end stops the scan", "<effects>x<loadall/>" + dls, {}, {}},
  };
  Bytes song = Song({{0, Msg(0x90, 60, 100)}, {100, Msg(0x80, 60)}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes piece = Container({{"song.mid", song},
                             {"first.dls", synthtest::GeneratedBank()},
                             {"second.DLS", synthtest::GeneratedBank()},
                             {"doc.xml", Text("<syv>" + c.xml + "</syv>")}});
    // Declared before the converter, which calls this renderer when it is released, so the
    // recorder has to be the one that lives longer.
    ZvRef<Recorder> r = MakeRecorder();
    ZvRef<QelMomMidifileMetaVrq> vrq = ZvRef<QelMomMidifileMetaVrq>::Adopt(
        static_cast<QelMomMidifileMetaVrq*>(QelMomMidifileMeta_Create(QELMOMMIDIFILE_FORMAT_VRQ)));
    AVEQELMOMMETA_ANALYSE record;
    ASSERT_EQ(vrq->Convert(piece.data(), int32_t(piece.size()), r.get(), &record), 1);
    // The reader gets the MIDI member, in place.
    ASSERT_EQ(record.replacementSize, int32_t(song.size()));
    // The result points into piece rather than to a copy, so piece must stay alive and unchanged
    // for as long as the record is used.
    EXPECT_GT(record.replacementData, piece.data());
    EXPECT_EQ(Bytes(record.replacementData, record.replacementData + song.size()), song);
    std::vector<std::string> got;
    for (const Recorder::Instrument& i : r->instruments) {
      // A set that is neither bank becomes -1, which matches no expected record.
      int set = i.set == vrq->DlsModule(0) ? 0 : i.set == vrq->DlsModule(1) ? 1 : -1;
      // The target fields carry the document's fr attributes and the source fields its to
      // attributes: frbank 1, frpatch 2, tobank 5 and topatch 6 give "1.2>5.6".
      got.push_back(std::to_string(i.kind) + " " + std::to_string(set) + " " +
                    std::to_string(i.targetBank) + "." + std::to_string(i.targetProgram) + ">" +
                    std::to_string(i.sourceBank) + "." + std::to_string(i.sourceProgram));
    }
    EXPECT_EQ(got, c.records);
    EXPECT_EQ(r->texts, c.texts);
    // Releasing the converter takes both sets off the renderer.
    r->instruments.clear();
    vrq.reset();
    // One removal for each bank member, also in the cases whose document loaded nothing from them.
    ASSERT_EQ(r->instruments.size(), 2u);
    for (const Recorder::Instrument& i : r->instruments) EXPECT_EQ(i.kind, QELMOM_CUSTOM_REMOVE);
  }
}

TEST(QelMomMidifileMetaVrq, SampleWavetableRecords) {
  struct Case {
    std::string name;
    std::string body;  // inside <samplewavetable>
    bool built;
    int32_t instruments;
    int32_t keyHigh;       // of the first region
    int32_t loopLength;    // of the first region's sample info
  };
  // A region without kmax reaches up to key 127, and one without a loop has loop length 0. The
  // unbuilt cases each lack one thing: a patch, a pitch, an existing sample, the end of iart, or
  // any instrument.
  const Case cases[] = {
      {"defaults", "<inst patch=\"3\"><rgn file=\"tone.wav\" pitch=\"60\"></rgn></inst>", true, 1,
       127, 0},
      {"ranges and loop",
       "<inst patch=\"3\"><rgn file=\"TONE.WAV\" pitch=\"72\" kmin=\"10\" kmax=\"40\" loop=\"1\">"
       "<loop type=\"0\" start=\"100\" length=\"200\"/></rgn></inst>",
       true, 1, 40, 200},
      {"two instruments",
       "<inst patch=\"1\"><rgn file=\"tone.wav\" pitch=\"60\"></rgn></inst>"
       "<inst patch=\"2\" bank=\"1\"><rgn file=\"tone.wav\" pitch=\"60\"></rgn></inst>",
       true, 2, 127, 0},
      {"no patch", "<inst><rgn file=\"tone.wav\" pitch=\"60\"></rgn></inst>", false, 0, 0, 0},
      {"no pitch", "<inst patch=\"1\"><rgn file=\"tone.wav\"></rgn></inst>", false, 0, 0, 0},
      {"a missing sample", "<inst patch=\"1\"><rgn file=\"gone.wav\" pitch=\"60\"></rgn></inst>",
       false, 0, 0, 0},
      {"an open articulation",
       "<inst patch=\"1\"><iart aeatt=\"5\"><rgn file=\"tone.wav\" pitch=\"60\"></rgn></inst>",
       false, 0, 0, 0},
      {"no instruments", "", false, 0, 0, 0},
  };
  Bytes song = Song({{0, Msg(0x90, 60, 100)}, {100, Msg(0x80, 60)}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes piece = Container({{"song.mid", song},
                             {"tone.wav", ToneWav()},
                             {"doc.xml", Text("<syv><samplewavetable>" + c.body +
                                              "</samplewavetable></syv>")}});
    ZvRef<Recorder> r = MakeRecorder();
    ZvRef<QelMomMidifileMetaVrq> vrq = ZvRef<QelMomMidifileMetaVrq>::Adopt(
        static_cast<QelMomMidifileMetaVrq*>(QelMomMidifileMeta_Create(QELMOMMIDIFILE_FORMAT_VRQ)));
    AVEQELMOMMETA_ANALYSE record;
    ASSERT_EQ(vrq->Convert(piece.data(), int32_t(piece.size()), r.get(), &record), 1);
    // The section is counted even when no set could be built from it, so the count says nothing
    // about success.
    ASSERT_EQ(vrq->SampleModuleCount(), 1);
    QelMomDls* set = vrq->SampleModule(0);
    // The set is handed over in one request however many instruments it holds; a section that
    // fails sends none.
    ASSERT_EQ(r->instruments.size(), c.built ? 1u : 0u);
    if (!c.built) continue;
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(r->instruments[0].kind, QELMOM_CUSTOM_ANY);
    EXPECT_EQ(r->instruments[0].set, set);
    const DlsCollection* col = set->GetCollection();
    ASSERT_EQ(int32_t(col->instruments.size()), c.instruments);
    const DlsRegion& region = *col->instruments[0]->regions[0];
    EXPECT_EQ(region.keyRange.high, c.keyHigh);
    ASSERT_NE(region.wave, nullptr);
    EXPECT_EQ(region.wave->sampleRate, 22050u);
    EXPECT_EQ(region.resolvedSample->loopLength, uint32_t(c.loopLength));
  }
}

TEST(QelMomMidifileMetaVrq, ReadArticulation) {
  struct Case {
    std::string text;
    int32_t count;
    int word;
    int32_t value;
  };
  // The count is the number of attributes read: three in the first case, one of them in single
  // quotes. A longer element name such as artx is no match and gives 0, while an element closed by
  // '>' instead of '/>' is an error.
  const Case cases[] = {
      {"<art aeatt=\"5\" mlfre=\"4000\" vlpcc='7'/>", 3, DLS_ART_LFO_FREQUENCY, 4000},
      {"<art aesus=\"80\" />", 1, DLS_ART_EG1_SUSTAIN, 80},
      {"<artx aesus=\"80\"/>", 0, DLS_ART_EG1_SUSTAIN, DLS_ART_ABSENT},
      {"", 0, DLS_ART_EG1_SUSTAIN, DLS_ART_ABSENT},
      {"<art aesus=\"80\">", ZV_ERR_ARG, DLS_ART_EG1_SUSTAIN, DLS_ART_ABSENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QelMomDlsArticulation a;
    EXPECT_EQ(QelMomMidifileMetaVrq_ReadArticulation(c.text.data(), c.text.data() + c.text.size(),
                                                     "art", &a),
              c.count);
    // A negative count is an error code, and the word is then not checked.
    if (c.count >= 0) {
      EXPECT_EQ(a.words[c.word], c.value);
    }
    // The size word must hold in each case, including those that read nothing or fail.
    EXPECT_EQ(a.words[DLS_ART_SIZE], 116);
  }
}

TEST(QelMomMidifileMetaVrq, PiecesThatCannotPlay) {
  Rig rig;
  Bytes song = Song({{0, Msg(0x90, 60, 100)}, {100, Msg(0x80, 60)}});
  struct Case {
    std::string name;
    Bytes piece;
  };
  // The first piece member alone decides: a.mid is no MIDI file, and the valid b.mid behind it is
  // not tried. The generative case holds only while no unit is registered for
  // QELMOM_GENWOLD_CLASS_PATH.
  const Case cases[] = {
      {"first piece member is no MIDI file",
       Container({{"a.mid", Text("RIFFxxxx")}, {"b.mid", song}})},
      {"no piece member", Container({{"doc.xml", Text("<syv/>")}})},
      {"a damaged container", Bytes{'S', 'Y', 'V', '2', 1, 0, 0, 0}},
      {"a generative member without the engine",
       Container({{"p.genwold", Text("<?xml version=\"1.0\"?><genwold></genwold>")}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rig.Load(c.piece), nullptr);
  }
  // A bank member that does not read leaves its entry empty; the piece plays.
  Bytes piece = Container({{"song.mid", song}, {"bad.dls", Text("RIFF0000DLS ")}});
  QelMomMidifilePlayer* p = rig.Load(piece);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(VrqOf(p)->DlsModuleCount(), 1);
  EXPECT_EQ(VrqOf(p)->DlsModule(0), nullptr);
}

// A piece's document is read in work linear in its length, whatever it
// holds: a midi element's end and a bank load's '>' are each searched for
// once however many elements lack them, and a bank named again and again
// is looked up in a table of the members, not among all of them each time.
// The work is the pages of the piece, and of every copy made, that reading
// it visits.
TEST(QelMomMidifileMetaVrq, ADocumentIsReadInWorkLinearInItsLength) {
  // piece n times.
  auto repeat = [](const std::string& piece, int32_t n) {
    std::string out;
    for (int32_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  const Bytes song = Song({{0, Msg(0x90, 60, 100)}, {100, Msg(0x80, 60)}});
  const Bytes bank = synthtest::GeneratedBank();
  // Packs a document into a container and returns it as a string, the form LinearWork_Measure
  // works with. The optional extra members give a search by name more entries to go through.
  auto piece = [&](const std::string& xml, bool withBank, int32_t others) {
    std::vector<std::pair<std::string, Bytes>> members = {{"song.mid", song}};
    for (int32_t i = 0; i < others; ++i) members.push_back({std::to_string(i) + ".wav", Text("RIFF")});
    if (withBank) members.push_back({"first.dls", bank});
    members.push_back({"doc.xml", Text("<syv>" + xml + "</syv>")});
    const Bytes b = Container(members);
    return std::string(b.begin(), b.end());
  };
  struct Case {
    const char* name;
    std::function<std::string(int32_t)> text;
    int32_t requestsPerN;  // bank loads asked for each n
    int32_t requests;      // and besides
  };
  const Case cases[] = {
      {"midi elements that end in '/>' alone",
       [&](int32_t n) { return piece(repeat("<midi/>", n) + "<effects>e</effects>", false, 0); },
       0, 0},
      {"midi elements without their end",
       [&](int32_t n) { return piece(repeat("<midi ", n), false, 0); }, 0, 0},
      {"bank loads without their '>'",
       [&](int32_t n) {
         return piece("<dlswavetable file=\"first.dls\">" + repeat("<loadall ", n) +
                          "</dlswavetable>",
                      true, 0);
       },
       1, 0},
      {"a bank named again and again among many members",
       [&](int32_t n) {
         // Both the elements and the members grow with n: 6144 elements and 384 members at 24576.
         // Going through the members for each element would make the work quadratic.
         return piece(repeat("<dlswavetable file=\"none.dls\"></dlswavetable>", n / 4), false,
                      n / 64);
       },
       0, 0},
      {"sections without their end",
       [&](int32_t n) { return piece(repeat("<effects <fxms ", n), false, 0); }, 0, 0},
      {"comments", [&](int32_t n) { return piece(repeat("<!-- <midi -->", n), false, 0); }, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> requests;
    const int32_t n = 24576;  // over 140 kB of a document
    const LinearWork w = LinearWork_Measure(
        c.text, n,
        [&](const char* text, size_t length) {
          ZvRef<Recorder> r = MakeRecorder();
          ZvRef<QelMomMidifileMetaVrq> vrq =
              ZvRef<QelMomMidifileMetaVrq>::Adopt(static_cast<QelMomMidifileMetaVrq*>(
                  QelMomMidifileMeta_Create(QELMOMMIDIFILE_FORMAT_VRQ)));
          AVEQELMOMMETA_ANALYSE record;
          // Only a successful conversion adds a count, so a failed one leaves the list too short
          // for the comparison below. The count is taken before the converter is released, because
          // releasing it logs removals in the same list.
          if (vrq->Convert(reinterpret_cast<const uint8_t*>(text), int32_t(length), r.get(),
                           &record) == 1)
            requests.push_back(r->instruments.size());
          vrq.reset();
        },
        true);
    // One entry for each measured size, n and 4n. For the loads without '>' that is 24576 and
    // 98304 requests, for the other cases 0 and 0.
    EXPECT_EQ(requests, (std::vector<size_t>{size_t(c.requestsPerN * n + c.requests),
                                             size_t(c.requestsPerN * 4 * n + c.requests)}));
    EXPECT_TRUE(LinearWork_Linear(w)) << LinearWork_Describe(w);
  }
}

TEST(QelMomDls_DecodeSample, DecodesThroughTheAudioDecoders) {
  QelMomDlsDecodedSample d;
  const Bytes& wav = ToneWav();
  ASSERT_EQ(QelMomDls_DecodeSample(wav.data(), uint32_t(wav.size()), &d), ZV_OK);
  // The decoded frames belong to the caller, who frees them as an array.
  std::unique_ptr<uint8_t[]> owned(d.data);
  EXPECT_EQ(d.bits, 16);
  EXPECT_EQ(d.channels, 1);
  EXPECT_EQ(d.rate, 22050u);
  EXPECT_EQ(d.frames, 22050u);
  Bytes junk = Text("not a sound at all");
  // d still holds the pointer that owned will free. The failed call must set it to null, or a
  // caller could free the same frames twice.
  EXPECT_EQ(QelMomDls_DecodeSample(junk.data(), uint32_t(junk.size()), &d), ZV_ERR_ARG);
  EXPECT_EQ(d.data, nullptr);
}

// ---------------------------------------------------------------------------
// Generative pieces

namespace {

// What the fake unit was asked to do. It is kept outside the unit because the factory function
// takes no arguments and the player makes the unit itself, out of the test's reach.
struct GenwoldLog {
  std::vector<std::pair<int32_t, intptr_t>> sets;
  std::string loaded;
  int32_t position = 0;
  int processed = 0;
};
GenwoldLog gGenwold;

class FakeGenwold : public QelMomGenwoldUnit {
 public:
  // Takes the text by its size. The word "refuse" anywhere in it makes the load fail, which is how
  // a test gets a document that cannot be opened.
  ZvResult LoadPiece(const uint8_t* text, int32_t size) override {
    gGenwold.loaded.assign(reinterpret_cast<const char*>(text), size_t(size));
    return gGenwold.loaded.find("refuse") == std::string::npos ? ZV_OK : ZV_ERR_NOMEM;
  }
  // Logs each setting in order and accepts any id. The position is kept as well, so that GetParam
  // can report it after a seek.
  ZvResult SetParam(int32_t id, intptr_t value) override {
    gGenwold.sets.push_back({id, value});
    if (id == QELMOM_GENWOLD_POSITION) gGenwold.position = int32_t(value);
    return ZV_OK;
  }
  // The length is fixed at 4000 and the piece never reports that it is finished, so playing stops
  // only when the test asks for it.
  intptr_t GetParam(int32_t id) override {
    if (id == QELMOM_GENWOLD_LENGTH) return 4000;
    if (id == QELMOM_GENWOLD_POSITION) return gGenwold.position;
    if (id == QELMOM_GENWOLD_FINISHED) return 0;
    return QelFxP::GetParam(id);
  }
  // Composes one note per block into the block record; the batch handed out
  // stays the unit's until the next block.
  ZvResult Process(int32_t*, void* aux) override {
    ++gGenwold.processed;
    ZvMidiEvent_DeleteChain(batch_);
    batch_ = new QelMomREvent();
    batch_->length = 3;
    batch_->data = Msg(0x90, 60, 100);
    if (aux) static_cast<QelMomBlockInfo*>(aux)->events = batch_;
    return ZV_OK;
  }
  // Frees the batch of the last block, which no later Process call will delete.
  ~FakeGenwold() override { ZvMidiEvent_DeleteChain(batch_); }

 private:
  QelMomREvent* batch_ = nullptr;
};

// Gives null instead of throwing when memory runs out.
QelFxP* MakeFakeGenwold() { return new (std::nothrow) FakeGenwold(); }

}  // namespace

TEST(QelMomMidifileMetaGenwold, NotAvailableUntilTheEngineRegistersThenDrivenAsSlave) {
  Rig rig;
  const Bytes doc = Text("<?xml version=\"1.0\"?><genwold><piece/></genwold>");
  // The registration outlasts this test, so the check that the document cannot be opened runs only
  // if the unit is not registered yet.
  if (!QelMomGenwold_Available()) {
    EXPECT_EQ(rig.Load(doc), nullptr);
    ASSERT_EQ(QelFxP_RegisterType(QELMOM_GENWOLD_CLASS_PATH, MakeFakeGenwold), ZV_OK);
  }
  ASSERT_TRUE(QelMomGenwold_Available());
  gGenwold = GenwoldLog();

  struct Case {
    std::string name;
    Bytes piece;
  };
  const Case cases[] = {
      {"a generative document", doc},
      {"a packed piece with a generative member",
       Container({{"p.genwold", doc}, {"doc.xml", Text("<syv/>")}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset before the load, as loading already writes to the log.
    gGenwold = GenwoldLog();
    QelMomMidifilePlayer* p = rig.Load(c.piece);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(gGenwold.loaded, std::string(doc.begin(), doc.end()));
    EXPECT_TRUE(p->HasSlave());
    EXPECT_FALSE(p->IsFileMode());
    EXPECT_EQ(p->GetLength(), 4000);
    ASSERT_EQ(p->PlayOnce(), ZV_OK);
    rig.Pump(2);
    // Two pumped blocks, two calls of Process.
    EXPECT_EQ(gGenwold.processed, 2);  // the renderer drives the unit
    EXPECT_EQ(p->Seek(1500), 1500);
    EXPECT_EQ(p->GetPosition(), 1500);
    EXPECT_EQ(p->Pause(), ZV_OK);
    // The complete list of settings in order: PlayOnce starts, Seek sets the position and Pause
    // stops. Loading and rendering must add none of their own.
    const std::vector<std::pair<int32_t, intptr_t>> want = {
        {QELMOM_GENWOLD_START, 1}, {QELMOM_GENWOLD_POSITION, 1500}, {QELMOM_GENWOLD_STOP, 1}};
    EXPECT_EQ(gGenwold.sets, want);
    // What the unit composes reaches DispatchEvents through the thru store,
    // from the first call on.
    ZvRef<QelMomR> target = ZvRef<QelMomR>::Adopt(QelMomR::Create(nullptr, nullptr));
    // The first call finds nothing, although blocks have been composed before it: storing begins
    // with this call. The two blocks pumped next then bring at least one note each.
    EXPECT_EQ(p->DispatchEvents(target.get(), 100000, QELMOM_DISPATCH_NOTE_ON), 0);
    rig.Pump(2);
    EXPECT_GE(p->DispatchEvents(target.get(), 100000, QELMOM_DISPATCH_NOTE_ON), 2);
    // The fake unit composes note-ons only, so a count other than 0 would mean that the kinds of
    // event are mixed up.
    EXPECT_EQ(p->DispatchEvents(target.get(), 100000, QELMOM_DISPATCH_NOTE_OFF), 0);
    rig.Drop();
  }
  // A document the unit refuses cannot be opened.
  EXPECT_EQ(rig.Load(Text("<?xml version=\"1.0\"?><genwold>refuse</genwold>")), nullptr);
}
