// Wavetable sets and their text: the exact text written, what reading gives
// back (here and in the player), failures, and a packed piece that plays its
// own sample.
#include "synth_editor/wavetable_sets.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/zv_stream.h"
#include "sound/converters.h"
#include "sound/dls_custom.h"
#include "sound/midifile.h"
#include "sound/synvale_container.h"
#include "synth_editor/synvale_document.h"
#include "tests/common/linear_work.h"
#include "tests/sound/player_rig.h"

namespace {

using playertest::Bytes;
using playertest::Msg;

// The smallest wavetable that can be written: one instrument holding one region that plays the
// given file. The rest keeps its default, so a test changes just the fields it is about and the
// expected texts show patch 0 and pitch 60.
SampleWavetable OneRegion(const std::string& file) {
  SampleRegion r;
  r.file = file;
  SampleInstrument ins;
  ins.regions.push_back(r);
  SampleWavetable w;
  w.instruments.push_back(ins);
  return w;
}

// A failed write is reported with the message's text but does not stop the test, because EXPECT_EQ
// lets the function go on to return whatever the string then holds.
std::string Written(QelSynvaleWavetables& sets) {
  std::string text;
  QelSynvaleMessage message;
  EXPECT_EQ(sets.WriteText(&text, &message), 0) << message.text;
  return text;
}

// The members of a piece: their names and kinds only matter here.
void Members(const std::vector<std::string>& names, QelMomDlsCustomSampleFile* f) {
  // The nodes must exist before the loop can fill them in through f->nodes[i].
  f->Allocate(int32_t(names.size()));
  for (size_t i = 0; i < names.size(); ++i) {
    f->nodes[i]->SetName(names[i].c_str());
    // The kind is worked out from the name alone, so the extension chosen by a test decides
    // whether a member counts as a sample, a bank or neither. No member gets any data here.
    f->nodes[i]->params[QELMOM_PARAM_KIND] = QelMomDlsMemberKind(names[i].c_str());
  }
}

}  // namespace

TEST(QelSynvaleWavetables, ANewSampleWavetable) {
  QelSynvaleWavetables sets;
  sets.samples.push_back(OneRegion("s.wav"));
  // The text is compared byte for byte, so spacing and line ends count too. Patch 0 and pitch 60
  // are written although they are defaults, while ranges, window and loop are left out until they
  // are changed.
  EXPECT_EQ(Written(sets),
            "<samplewavetable>\n  <inst patch=\"0\"/>\n    <rgn pitch=\"60\" file=\"s.wav\"></rgn>\n"
            "  </inst>\n</samplewavetable>\n\n");
  ZvStream_ReadWrite_Memory* s = ZvStream_ReadWrite_Memory::Create(0);
  QelSynvaleMessage message;
  EXPECT_EQ(sets.WriteWavetables(s, &message), 0);
  // The stream was empty, so its position after the write is the number of bytes written. It
  // equals the length of the text, which shows that no terminating zero or other extra byte
  // follows.
  EXPECT_EQ(s->Tell(), int64_t(Written(sets).size()));
  s->Release();
}

TEST(QelSynvaleWavetables, WrittenAttributes) {
  struct Case {
    const char* what;
    // Gets the instrument and its only region, so one table can hold edits of either. A plain
    // function pointer is enough because the lambdas capture nothing.
    void (*edit)(SampleInstrument*, SampleRegion*);
    const char* text;  // the instrument element through its end
  };
  // Each case starts from the untouched OneRegion set, so whatever its text holds beyond the first
  // test's text comes from its own edit.
  const Case cases[] = {
      {"bank and drum", [](SampleInstrument* i, SampleRegion*) { i->bank = 258, i->isdrum = 1; },
       "  <inst patch=\"0\" bank=\"258\" isdrum=\"1\"/>\n    <rgn pitch=\"60\" file=\"s.wav\">"
       "</rgn>\n  </inst>\n"},
      {"ranges and window",
       [](SampleInstrument*, SampleRegion* r) {
         // Setting loop alone gives an attribute of the region. The separate loop element appears
         // in the next case, where loopType and loopLength are set.
         r->kmin = 36, r->kmax = 48, r->vmin = 1, r->vmax = 100, r->start = 100, r->end = 900,
         r->loop = 1;
       },
       "  <inst patch=\"0\"/>\n    <rgn pitch=\"60\" file=\"s.wav\" kmin=\"36\" kmax=\"48\" "
       "vmin=\"1\" vmax=\"100\" start=\"100\" end=\"900\" loop=\"1\"></rgn>\n  </inst>\n"},
      {"a release loop from 0",
       [](SampleInstrument*, SampleRegion* r) { r->loopType = 1, r->loopLength = 500; },
       "  <inst patch=\"0\"/>\n    <rgn pitch=\"60\" file=\"s.wav\">\n      <loop type=\"1\" "
       "length=\"500\"//>\n</rgn>\n  </inst>\n"},
      {"one articulation value",
       [](SampleInstrument*, SampleRegion* r) { r->articulation.words[DLS_ART_VIB_PITCH] = -500; },
       "  <inst patch=\"0\"/>\n    <rgn pitch=\"60\" file=\"s.wav\">    <art vlpit=\"-500\"/>\n"
       "</rgn>\n  </inst>\n"},
      {"instrument articulation in table order",
       [](SampleInstrument* i, SampleRegion*) {
         // The values are set in a different order from the one they are written in: mlpcc is
         // assigned first but comes last. The delay of 0 is still written as aedel="0", so zero
         // counts as a value here and DLS_ART_ABSENT is what marks a missing one.
         i->articulation.words[DLS_ART_LFO_PITCH_CC1] = 7;
         i->articulation.words[DLS_ART_EG1_DELAY] = 0;
         i->articulation.words[DLS_ART_EG1_SUSTAIN] = 100;
       },
       "  <inst patch=\"0\"/>\n    <iart aedel=\"0\" aesus=\"100\" mlpcc=\"7\"/>\n    <rgn "
       "pitch=\"60\" file=\"s.wav\"></rgn>\n  </inst>\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QelSynvaleWavetables sets;
    sets.samples.push_back(OneRegion("s.wav"));
    // The reference and the pointers made from it stay valid because nothing is added to the
    // vectors before the text is written.
    SampleInstrument& ins = sets.samples[0].instruments[0];
    c.edit(&ins, &ins.regions[0]);
    EXPECT_EQ(Written(sets), std::string("<samplewavetable>\n") + c.text + "</samplewavetable>\n\n");
  }
}

// Writes one DLS wavetable with every kind of load item, then reads the text back against a list
// of members. Four items go in and three come back, since the one of kind 5 leaves no trace in the
// text.
TEST(QelSynvaleWavetables, DlsItemsAndDrumBanks) {
  QelSynvaleWavetables sets;
  DlsWavetable d;
  d.file = "bank.dls";
  DlsLoadItem drum;
  drum.kind = QEL_SYNVALE_LOAD_PATCH;
  // The top bit marks a drum bank. As a signed 32-bit number it is written as -2147483648, and the
  // label further down shows the same value as "0 (drum)".
  drum.frbank = int32_t(0x80000000u);
  // A first patch of 0 is not written: the expected loadpatch has just frbank and topatch.
  drum.frpatch = 0;
  drum.topatch = 3;
  DlsLoadItem bank;
  bank.kind = QEL_SYNVALE_LOAD_BANK;
  bank.frbank = 1;
  bank.tobank = 2 * 256;
  DlsLoadItem odd;
  odd.kind = 5;  // writes nothing
  // The last item is untouched and is written as loadall, which is therefore the default kind.
  d.items = {drum, odd, bank, DlsLoadItem()};
  sets.dls.push_back(d);
  const std::string text = Written(sets);
  EXPECT_EQ(text,
            "\n<dlswavetable file=\"bank.dls\"><loadpatch frbank=\"-2147483648\" topatch=\"3\"/>"
            "<loadbank tobank=\"512\" frbank=\"1\"/><loadall/></dlswavetable>\n");

  QelSynvaleWavetables back;
  QelMomDlsCustomSampleFile members;
  // The member is spelled "Bank.DLS" while the text says "bank.dls", so the lookup must ignore
  // case or the read fails. The MIDI file must end up in neither of the two lists checked below.
  Members({"song.mid", "Bank.DLS", "s.wav"}, &members);
  ASSERT_EQ(back.ParseWavetables(text.data(), text.size(), &members), ZV_OK);
  ASSERT_EQ(back.dls.size(), 1u);
  ASSERT_EQ(back.dls[0].items.size(), 3u);
  // Compared as unsigned so that the bits are checked against the constant in the form it is
  // usually written.
  EXPECT_EQ(uint32_t(back.dls[0].items[0].frbank), 0x80000000u);
  EXPECT_EQ(back.dls[0].items[0].topatch, 3);
  EXPECT_EQ(back.dls[0].items[1].kind, QEL_SYNVALE_LOAD_BANK);
  EXPECT_EQ(back.dls[0].items[1].tobank, 512);
  EXPECT_EQ(back.dls[0].items[2].kind, QEL_SYNVALE_LOAD_ALL);
  EXPECT_EQ(QelSynvale_DlsBankLabel(back.dls[0].items[0].frbank), "0 (drum)");
  EXPECT_EQ(QelSynvale_DlsBankLabel(1), "1");
  EXPECT_EQ(back.sampleFiles, std::vector<std::string>{"s.wav"});
  // The list gives the member's own spelling, not the one used in the wavetable's text.
  EXPECT_EQ(back.dlsFiles, std::vector<std::string>{"Bank.DLS"});
  // The octave is the number divided by 12 with no offset, and the remainder picks the note: 60 is
  // 5 * 12 + 0, so C5, and 13 is 1 * 12 + 1, so C#1.
  EXPECT_EQ(QelSynvale_PatchLabel(60), "60-C5");
  EXPECT_EQ(QelSynvale_PatchLabel(13), "13-C#1");
}

// Fills the sets with a mix of set and default values, then checks that the text survives a trip
// through the reader. Comparing the two texts covers every field that is written; the checks after
// it look at values the text comparison could miss.
TEST(QelSynvaleWavetables, WriteReadWriteIsIdentical) {
  QelSynvaleWavetables sets;
  sets.samples.push_back(OneRegion("a.wav"));
  SampleWavetable second = OneRegion("b.wav");
  SampleInstrument extra;
  extra.patch = 9;
  extra.bank = 3;
  extra.articulation.words[DLS_ART_EG1_ATTACK] = 12;
  SampleRegion r;
  r.file = "c.wav";
  r.pitch = 72;
  r.kmin = 10;
  // With the region's start left at -1 and the loop's at 20, the text has a start in the loop
  // element only. A reader that searched past the region's own tag would pick up 20.
  r.start = -1;
  r.loop = 1;
  r.loopType = 1;
  r.loopStart = 20;
  r.loopLength = 30;
  r.articulation.words[DLS_ART_VIB_FREQUENCY] = 5000;
  r.articulation.words[DLS_ART_LFO_DELAY] = 1;
  // Two equal regions, so that the second can be checked for values of its own.
  extra.regions = {r, r};
  second.instruments.push_back(extra);
  sets.samples.push_back(second);
  DlsWavetable d;
  d.file = "x.dls";
  d.items.resize(2);
  d.items[1].kind = QEL_SYNVALE_LOAD_PATCH;
  d.items[1].frpatch = 5;
  sets.dls.push_back(d);
  const std::string first = Written(sets);

  QelSynvaleWavetables back;
  // With no member list, names are not looked up: "x.dls" is accepted although no such member is
  // given.
  ASSERT_EQ(back.ParseWavetables(first.data(), first.size(), nullptr), ZV_OK);
  EXPECT_EQ(Written(back), first);
  ASSERT_EQ(back.samples.size(), 2u);
  const SampleRegion& got = back.samples[1].instruments[1].regions[1];
  EXPECT_EQ(got.start, -1);  // the region's own start, not the loop's
  EXPECT_EQ(got.loopStart, 20);
  // Counts the values present, here the vibrato frequency and the LFO delay.
  EXPECT_EQ(got.articulationCount, 2);
  // The index counts regions within one wavetable. The instrument before this one has one region,
  // so this one starts at 1; counting the region of the first wavetable as well would give 2.
  EXPECT_EQ(back.samples[1].instruments[1].firstRegion, 1);
  EXPECT_EQ(back.samples[1].instruments[1].articulation.words[DLS_ART_EG1_ATTACK], 12);
  EXPECT_EQ(back.samples[1].instruments[1].articulation.words[DLS_ART_EG1_DELAY], DLS_ART_ABSENT);
}

// The sets are found among other elements of a whole document. The tag inside the comment must not
// open a wavetable, the midi element is passed over, and the second wavetable is recognised in
// capitals with a line break before its ">".
TEST(QelSynvaleWavetables, ReadingInsideADocument) {
  const std::string text =
      "<?xml version=\"1.0\"?>\n<!-- <samplewavetable> --><syv><midi file=\"m.mid\"/>"
      "<samplewavetable><inst patch=\"2\"><iart vlpit=\"50\"/>"
      "<rgn file=\"s.wav\" pitch=\"64\" start=\"100\"><loop start=\"20\"/></rgn>"
      "<rgn file=\"t.wav\" pitch=\"65\"><art aedel=\"3\"/></rgn></inst></samplewavetable>"
      "<SAMPLEWAVETABLE\n><inst patch=\"3\"><rgn file=\"s.wav\" pitch=\"1\"></rgn></inst>"
      "</samplewavetable></syv>";
  QelSynvaleWavetables sets;
  ASSERT_EQ(sets.ParseWavetables(text.data(), text.size(), nullptr), ZV_OK);
  ASSERT_EQ(sets.samples.size(), 2u);
  const SampleInstrument& ins = sets.samples[0].instruments[0];
  EXPECT_EQ(ins.patch, 2);
  EXPECT_EQ(ins.articulationCount, 1);
  EXPECT_EQ(ins.articulation.words[DLS_ART_VIB_PITCH], 50);
  ASSERT_EQ(ins.regions.size(), 2u);
  // Both tags have an attribute called start: 100 belongs to the region and 20 to the loop nested
  // in it.
  EXPECT_EQ(ins.regions[0].start, 100);
  EXPECT_EQ(ins.regions[0].loopStart, 20);
  // The instrument's articulation is not the region's.
  EXPECT_EQ(ins.regions[1].articulation.words[DLS_ART_EG1_DELAY], 3);
  // The reverse holds as well: a value in a region's art element does not reach the instrument.
  EXPECT_EQ(ins.articulation.words[DLS_ART_EG1_DELAY], DLS_ART_ABSENT);
  EXPECT_EQ(sets.samples[1].instruments[0].patch, 3);
}

// A read either replaces the sets or leaves them as they were. Each case must give ZV_ERR_ARG, and
// the sets held before must still write the same text.
TEST(QelSynvaleWavetables, MalformedTextsChangeNothing) {
  // A complete region, so that the cases using it fail for the reason they name and not for a
  // broken region.
  const std::string rgn = "<rgn file=\"s.wav\" pitch=\"60\"></rgn>";
  const std::string longName(256, 'n');
  struct Case {
    const char* what;
    std::string text;
  };
  const Case cases[] = {
      {"open comment", "<!-- <samplewavetable>"},
      {"open instruction", "<?xml version=\"1.0\">"},
      {"midi without an end", "<midi file=\"a.mid\" >"},
      {"midi without a file", "<midi other=\"a.mid\"/>"},
      {"no end tag", "<samplewavetable><inst patch=\"0\">" + rgn + "</inst>"},
      {"no instrument", "<samplewavetable></samplewavetable>"},
      {"no patch", "<samplewavetable><inst>" + rgn + "</inst></samplewavetable>"},
      {"no region", "<samplewavetable><inst patch=\"0\"></inst></samplewavetable>"},
      {"open instrument", "<samplewavetable><inst patch=\"0\">" + rgn + "</samplewavetable>"},
      {"no pitch", "<samplewavetable><inst patch=\"0\"><rgn file=\"s.wav\"></rgn></inst>"
                   "</samplewavetable>"},
      {"long region name", "<samplewavetable><inst patch=\"0\"><rgn file=\"" + longName +
                               "\" pitch=\"60\"></rgn></inst></samplewavetable>"},
      {"open loop", "<samplewavetable><inst patch=\"0\"><rgn file=\"s.wav\" pitch=\"60\"><loop "
                    "type=\"1\"></rgn></inst></samplewavetable>"},
      {"open articulation", "<samplewavetable><inst patch=\"0\"><iart aedel=\"1\">" + rgn +
                                "</inst></samplewavetable>"},
      {"unknown DLS member", "<dlswavetable file=\"none.dls\"><loadall/></dlswavetable>"},
      {"long DLS name", "<dlswavetable file=\"" + std::string(196, 'd') +
                            ".dls\"><loadall/></dlswavetable>"},
      {"open load item", "<dlswavetable file=\"bank.dls\"><loadall></dlswavetable>"},
      {"no DLS end", "<dlswavetable file=\"bank.dls\"><loadall/>"},
  };
  QelMomDlsCustomSampleFile members;
  // The long DLS name is a member too, 196 + 4 = 200 characters in all, so its case fails on
  // length and not because the name is unknown. Likewise "bank.dls" is present, which leaves the
  // missing ends as the reason in the last two cases.
  Members({"bank.dls", std::string(196, 'd') + ".dls", "s.wav"}, &members);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QelSynvaleWavetables sets;
    // A set that differs from every text, so any part of a failed read that got through would show
    // in the second write.
    sets.samples.push_back(OneRegion("kept.wav"));
    const std::string before = Written(sets);
    EXPECT_EQ(sets.ParseWavetables(c.text.data(), c.text.size(), &members), ZV_ERR_ARG);
    EXPECT_EQ(Written(sets), before);
  }
  // The same DLS wavetable with a known, short name reads.
  QelSynvaleWavetables sets;
  const std::string ok = "<dlswavetable file=\"BANK.dls\"><loadall/></dlswavetable>";
  EXPECT_EQ(sets.ParseWavetables(ok.data(), ok.size(), &members), ZV_OK);
}

// An incomplete set gives -1 and a message for the user, and the caller's string is left alone.
TEST(QelSynvaleWavetables, IncompleteSetsAreNotWritten) {
  QelSynvaleWavetables sets;
  sets.samples.push_back(OneRegion("s.wav"));
  // The first instrument is complete; a single one without a region is enough to refuse the whole
  // set.
  sets.samples[0].instruments.push_back(SampleInstrument());
  std::string text = "kept";
  QelSynvaleMessage message;
  EXPECT_EQ(sets.WriteText(&text, &message), -1);
  EXPECT_EQ(message.title, "Cannot apply!");
  EXPECT_EQ(message.text, "You *must* have a region for every instrument.");
  EXPECT_EQ(text, "kept");

  QelSynvaleWavetables dls;
  DlsWavetable d;
  d.file = "x.dls";
  DlsLoadItem odd;
  // The wavetable does have an item, but one of a kind that writes nothing. It does not count, so
  // the message is the one for a wavetable without items.
  odd.kind = 3;
  d.items.push_back(odd);
  dls.dls.push_back(d);
  EXPECT_EQ(dls.WriteText(&text, &message), -1);
  EXPECT_EQ(message.text, "You *must* have a Dls Item for every Dls Wavetable");

  // Names are put between quotes in a tag without any escaping, so each of these characters could
  // end the name or the tag early when the text is read.
  for (const char* name : {"a\"b.wav", "a>b.wav", "<rgn.wav"}) {
    QelSynvaleWavetables quoted;
    quoted.samples.push_back(OneRegion(name));
    EXPECT_EQ(quoted.WriteText(&text, &message), -1) << name;
    EXPECT_EQ(message.text, "File names must not contain a double quote or an angle bracket.");
  }
}

namespace {

// A piece of a sine sample at tone hz, one instrument of one region of the
// given pitch, and a MIDI file playing note 60 on program 0 for 1.5 s.
Bytes SamplePiece(int32_t pitch, const SampleRegion& edits) {
  // One period is exactly 32 frames, so the tone is 22050 / 32 = 689.0625 Hz. The 44100 frames
  // last 2 seconds at the sample's own rate, longer than the 1.5 second note.
  const Bytes wav = playertest::SineWav(22050.0 / 32, 22050, 44100);
  QelSynvaleWavetables sets;
  sets.samples.push_back(OneRegion("tone.wav"));
  SampleRegion& r = sets.samples[0].instruments[0].regions[0];
  r.pitch = pitch;
  // Start, loop flag, loop start and loop length are the only fields taken from edits; changes to
  // others, such as end or the articulation, have no effect.
  r.start = edits.start;
  r.loop = edits.loop;
  r.loopStart = edits.loopStart;
  r.loopLength = edits.loopLength;
  QelSynvalePiece piece;
  QelSynvaleMessage message;
  // The text goes straight into the piece's wavetables section, which the document is then built
  // from.
  EXPECT_EQ(sets.WriteText(&piece.wavetables, &message), 0);
  std::string doc;
  EXPECT_EQ(QelSynvale_BuildDocument(piece, "song.mid", -1, &doc), ZV_OK);
  const Bytes song = playertest::WriterSmf(
      {{0, Msg(0xC0, 0)}, {0, Msg(0x90, 60, 100)}, {1500, Msg(0x80, 60)}});
  // The entries point into doc, song and wav without owning them, so all three must stay alive and
  // unchanged until WriteFiles returns. The document goes first, which a later test relies on when
  // it reads node 0, and the names must match those used in the document and the region.
  std::vector<SynvaleVrqFile> files(3);
  files[0] = {"doc.xml", -1, reinterpret_cast<const uint8_t*>(doc.data()), uint32_t(doc.size())};
  files[1] = {"song.mid", -1, song.data(), uint32_t(song.size())};
  files[2] = {"tone.wav", -1, wav.data(), uint32_t(wav.size())};
  ZvStream_ReadWrite_Memory* out = ZvStream_ReadWrite_Memory::Create(0);
  SynvaleVrq writer;
  EXPECT_EQ(writer.WriteFiles(out, files), ZV_OK);
  // The size is taken from the position after the write, so this must come before the seek back to
  // the start.
  Bytes bytes(size_t(out->Tell()));
  out->Seek(0, 0);
  out->Read(bytes.data(), bytes.size());
  out->Release();
  return bytes;
}

// The property holds the converter as a plain value. It is first turned into a pointer to the base
// class and then cast down, so that the compiler can adjust the address between the two. Nothing
// checks the type: the player must have loaded a piece of this kind.
QelMomMidifileMetaVrq* VrqOf(QelMomMidifilePlayer* p) {
  return static_cast<QelMomMidifileMetaVrq*>(reinterpret_cast<QelMomMidifileMeta*>(
      p->Midifile()->GetProperty(QELMOMMIDIFILE_PROP_CONVERTER)));
}

}  // namespace

TEST(QelSynvaleWavetables, APackedPiecePlaysItsRegionAtItsPitch) {
  struct Case {
    int32_t pitch;
    double hz;
  };
  // The song plays note 60. A region of pitch 60 sounds at the sample's own rate; one of pitch 48
  // is played 12 semitones higher, which doubles the tone to 1378.125 Hz.
  const Case cases[] = {{60, 22050.0 / 32}, {48, 2 * 22050.0 / 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pitch);
    playertest::Rig rig;
    ASSERT_NE(rig.Load(SamplePiece(c.pitch, SampleRegion())), nullptr);
    ASSERT_EQ(rig.player()->PlayOnce(), ZV_OK);
    rig.PumpToPosition(300);
    // Drops what was rendered so far, so that the start of the note does not enter the
    // measurement.
    rig.Clear();
    rig.PumpToPosition(1200);
    const double hz =
        synthtest::Frequency(synthtest::ChannelOf(rig.Rendered(), 2, 0), playertest::Rig::kRate);
    // The tolerance is half a percent, about 3.4 Hz for the lower tone. A semitone is about 6
    // percent, so a region played one note off cannot pass.
    EXPECT_NEAR(hz, c.hz, c.hz * 0.005);
  }
}

TEST(QelSynvaleWavetables, ThePlayerReadsTheRegionStartFromItsOwnTag) {
  // Start -1 and a loop from 20: the whole sample plays, looping from 20.
  SampleRegion edits;
  edits.loop = 1;
  edits.loopStart = 20;
  // The loop ends at 20 + 3000 = 3020, well inside the 44100 frames.
  edits.loopLength = 3000;
  const Bytes piece = SamplePiece(60, edits);
  QelSynvaleWavetables back;
  QelSynvalePiece sections;
  QelMomDlsCustomSampleFile file;
  ZvString message;
  ASSERT_EQ(file.ParseContainer(piece.data(), piece.size(), 0, &message), ZV_OK);
  // SamplePiece packs the document first, so it is node 0.
  const QelMomDlsSampleNode& doc = *file.nodes[0];
  ASSERT_EQ(back.ParseWavetables(reinterpret_cast<const char*>(doc.GetData()), doc.GetSize(),
                                 &file),
            ZV_OK);
  EXPECT_EQ(back.samples[0].instruments[0].regions[0].start, -1);
  EXPECT_EQ(back.samples[0].instruments[0].regions[0].loopStart, 20);

  playertest::Rig rig;
  QelMomMidifilePlayer* p = rig.Load(piece);
  ASSERT_NE(p, nullptr);
  // The first sample wavetable of the document, whose only instrument and region are reached
  // below.
  QelMomDls* set = VrqOf(p)->SampleModule(0);
  ASSERT_NE(set, nullptr);
  const DlsRegion& region = *set->GetCollection()->instruments[0]->regions[0];
  ASSERT_NE(region.wave, nullptr);
  // The wave keeps all 44100 frames, so the loop's start of 20 was not taken as the place where
  // the region begins. The same 20 must arrive as the loop's start instead.
  EXPECT_EQ(region.wave->sampleFrames, 44100u);
  EXPECT_EQ(region.resolvedSample->loopStart, 20u);
  EXPECT_EQ(region.resolvedSample->loopLength, 3000u);
}

// Over a megabyte of tag openings, then of elements that are no wavetables. Both are read without
// error, since text around the sets is ignored. Only the result is checked here; the next test
// measures the work.
TEST(QelSynvaleWavetables, HostileTextsAreReadInOnePass) {
  std::string lt(1u << 20, '<');
  QelSynvaleWavetables sets;
  EXPECT_EQ(sets.ParseWavetables(lt.data(), lt.size(), nullptr), ZV_OK);
  std::string midi;
  while (midi.size() < (1u << 20)) midi += "<midi file=\"a.mid\"/>";
  EXPECT_EQ(sets.ParseWavetables(midi.data(), midi.size(), nullptr), ZV_OK);
}

// Wavetable sets are read in work linear in their text's length, whatever
// it holds: a bank named again and again among many members is looked up
// in a table of their names made once. The work is the pages of the text,
// and of every block the reading allocates, that it visits.
TEST(QelSynvaleWavetables, SetsAreReadInWorkLinearInTheirLength) {
  // piece n times.
  auto repeat = [](const std::string& piece, int32_t n) {
    std::string out;
    for (int32_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  // Each case gives a text that grows with n and what reading it must return, so that a reader
  // cannot seem fast by giving up early.
  struct Case {
    const char* name;
    std::function<std::string(int32_t)> text;  // of about 27 n bytes or more
    ZvResult result;
    size_t setsPerTwo;  // bank sets read for every two of n
    size_t sets;        // and besides
  };
  const Case cases[] = {
      {"a bank named again and again among many members",
       [&](int32_t n) {
         return repeat("<dlswavetable file=\"BANK.dls\"><loadall/></dlswavetable>", n / 2);
       },
       ZV_OK, 1, 0},
      {"stray '<'", [&](int32_t n) { return std::string(size_t(n) * 40, '<'); }, ZV_OK, 0, 0},
      {"midi elements", [&](int32_t n) { return repeat("<midi file=\"a.mid\"/><!-- -->", n); },
       ZV_OK, 0, 0},
      {"bank loads", [&](int32_t n) {
         return "<dlswavetable file=\"bank.dls\">" + repeat("<loadpatch topatch=\"1\"/>", n) +
                "</dlswavetable>";
       },
       ZV_OK, 0, 1},
      {"bank loads without their end", [&](int32_t n) {
         // None of the load tags is closed, so a search for the end of one may run far ahead. The
         // read must fail without repeating such a search from every tag.
         return "<dlswavetable file=\"bank.dls\">" + repeat("<loadpatch topatch=\"1\" ", n) +
                "</dlswavetable>";
       },
       ZV_ERR_ARG, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<size_t> read;
    const int32_t n = 8192;
    const LinearWork w = LinearWork_Measure(
        c.text, n,
        [&](const char* text, size_t length) {
          // Members in proportion to the text, all but one no bank.
          QelMomDlsCustomSampleFile members;
          std::vector<std::string> names;
          // The bank sits between two equally long runs of other names, so a search through the
          // list from either end would pass length / 80 names for each wavetable, and the work
          // would grow with the square of the length.
          for (size_t i = 0; i < length / 80; ++i) names.push_back(std::to_string(i) + ".wav");
          names.push_back("bank.dls");
          for (size_t i = 0; i < length / 80; ++i) names.push_back(std::to_string(i) + ".sf2");
          Members(names, &members);
          QelSynvaleWavetables sets;
          // A size is recorded only when the result is the expected one, so a wrong result leaves
          // the vector short and the comparison below fails.
          if (sets.ParseWavetables(text, length, &members) == c.result)
            read.push_back(sets.dls.size());
        },
        true);
    // The text is measured at n and at 4 n. In the first case that is 8192 / 2 = 4096 bank sets
    // and then 32768 / 2 = 16384, which is 2 * n. The single large set gives 1 both times, and the
    // failing case 0.
    EXPECT_EQ(read, (std::vector<size_t>{c.setsPerTwo * n / 2 + c.sets, c.setsPerTwo * 2 * n + c.sets}));
    EXPECT_TRUE(LinearWork_Linear(w)) << LinearWork_Describe(w);
  }
}
