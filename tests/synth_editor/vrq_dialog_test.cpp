// The synth file screen without a window: opening, reloading, saving and
// exporting pieces, the state text and activation, the monitor and the
// SP-MIDI analysis, and the observer's audio-thread side.

#include <gtest/gtest.h>

#include <cstring>

#include "foundation/zv_text.h"
#include "gui/zv_gadget_list.h"
#include "fx/observer.h"
#include "mixer/cell_streams.h"
#include "sound/qel_mom_p.h"
#include "sound/qel_mom_rsoft.h"
#include "sound/synth_engine.h"
#include "sound/midifile_player.h"
#include "synth_editor/monitor_dialog.h"
#include "synth_editor/spmidi.h"
#include "synth_editor/synvale_document.h"
#include "synth_editor/vrq_dialog.h"
#include "tests/common/alloc_count.h"
#include "tests/synth_editor/vrq_rig.h"

namespace {

// The document names song.mid as its base and nothing else, so tone.wav and bank.dls in the
// four-member piece are there without being referred to. The effects element is what the
// effectLines check looks for, and the closing line is what the clipboard export is checked
// against.
const char* kDoc =
    "<?xml version=\"1.0\"?>\n<syv><midi file=\"song.mid\"/>"
    "<effects a=\"1\"></effects>\n</syv>";

// Each note is channel (from 0), key, start and length in milliseconds. On each channel the first
// note ends at 400 and the second starts at 500, so neither channel ever needs more than one
// voice; the SP-MIDI test relies on that for its Poly=1 texts.
VrqBytes Song() {
  return VrqSmf({{0, 60, 0, 400}, {0, 64, 500, 400}, {9, 36, 0, 100}, {9, 38, 500, 100}});
}

// A piece of four members: its document, its base, a sample and a bank.
VrqBytes FourMembers(const VrqBytes& base) {
  // The order counts: the reload test takes the base as member 1, and the export tests compare
  // whole members and the whole container with this one.
  return VrqContainer({{"piece.txt", VrqText(kDoc)},
                       {"song.mid", base},
                       {"tone.wav", VrqSineWav(440, 22050, 2205)},
                       {"bank.dls", VrqDls({{0, 0}})}});
}

// The result points into the vector passed in, so that vector must outlive it and stay unchanged.
// The first member of the name wins, and null means there is none.
const VrqBytes* MemberOf(const std::vector<std::pair<std::string, VrqBytes>>& m,
                         const std::string& name) {
  for (const auto& p : m)
    if (p.first == name) return &p.second;
  return nullptr;
}

// The bytes are copied out of the nodes, so a list taken before a reload or a failed load can
// still be compared after the screen has changed its members.
std::vector<std::pair<std::string, VrqBytes>> LoadedMembers(QelAppSynvaleDialog_Vrq* s) {
  std::vector<std::pair<std::string, VrqBytes>> out;
  for (const auto& n : s->Members()->nodes)
    out.emplace_back(n->GetName(), VrqBytes(n->GetData(), n->GetData() + n->GetSize()));
  return out;
}

// The synthesiser the screen's player plays through, or null.
KSynthEngine* EngineOf(QelAppSynvaleDialog_Vrq* s) {
  // The host's renderer is a proxy around the one that makes the sound, hence two casts; either
  // failing gives null. Ask again after anything that may rebuild the player, as the tests do
  // after RefreshAllFiles and ChoosePoly, instead of keeping an old pointer.
  auto* proxy = dynamic_cast<QelMomP*>(s->Host().renderer);
  auto* soft = proxy ? dynamic_cast<QelMomRSoftDls1*>(proxy->Renderer()) : nullptr;
  return soft ? soft->Engine() : nullptr;
}

}  // namespace

TEST(QelAppSynvaleDialog_Vrq, ABareMidiFileOpensAsTwoMembers) {
  VrqRig rig;
  rig.Write("pieces/song.mid", Song());
  QelAppSynvaleDialog_Vrq* s = rig.OpenPiece("pieces/song.mid");
  ASSERT_NE(s, nullptr);
  // Opening a plain MIDI file should raise no box, so each one shown becomes a failure carrying
  // its own caption and text.
  for (auto& b : rig.boxes->shown) ADD_FAILURE() << b.first << ": " << b.second;
  ASSERT_NE(s->Members(), nullptr);
  EXPECT_EQ(s->Kind(), QEL_VRQ_KIND_PLAIN);
  ASSERT_EQ(s->Members()->nodes.size(), 2u);
  EXPECT_EQ(s->DocumentName(), "song.txt");
  EXPECT_STREQ(s->Members()->nodes[0]->GetName(), "song.txt");
  // A bare MIDI file brings no document, so the first member is an empty one named after the file:
  // song.mid gives song.txt.
  EXPECT_EQ(s->Members()->nodes[0]->GetSize(), 0u);
  EXPECT_EQ(s->BaseName(), "song.mid");
  const auto& base = s->Members()->nodes[1];
  EXPECT_EQ(VrqBytes(base->GetData(), base->GetData() + base->GetSize()), Song());
  EXPECT_EQ(s->GetStateText(), "<synvale svpath=\"pieces/song.mid\" extmidi=\"0\"> </synvale>");

  // Play, then deactivation stops at 0.
  EXPECT_EQ(s->OnActivate(1, 0), 1);
  rig.PumpOutput(20);
  s->Pump();
  EXPECT_GT(s->Player()->GetPosition(), 0);
  EXPECT_EQ(s->OnActivate(0, 0), 1);
  EXPECT_EQ(s->Player()->GetPosition(), 0);
  // The first eight characters are the position and the slash before whatever follows it, so the
  // check does not depend on the length of the piece.
  EXPECT_EQ(s->TimeText().substr(0, 8), "0:00:00/");
  EXPECT_EQ(s->OnActivate(7, 0), 0);
}

TEST(QelAppSynvaleDialog_Vrq, ADamagedContainerKeepsThePreviousPiece) {
  VrqRig rig;
  rig.Write("pieces/p.synvale", FourMembers(Song()));
  QelAppSynvaleDialog_Vrq* s = rig.OpenPiece("pieces/p.synvale");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Kind(), QEL_VRQ_KIND_CONTAINER);
  EXPECT_EQ(s->DocumentName(), "piece.txt");
  EXPECT_EQ(s->BaseName(), "song.mid");
  EXPECT_NE(s->Host().piece.effectLines.find("<effects"), std::string::npos);
  const auto before = LoadedMembers(s);
  // Kept as a pointer, so the later comparison shows that the screen still holds the same buffer
  // and not just equal bytes.
  const VrqBytes* bytes = s->Bytes();

  VrqBytes damaged = FourMembers(Song());
  // Cutting off the second half leaves the leading bytes by which the kind is sniffed, so the data
  // still looks like a container and it is the reading of its members that has to fail.
  damaged.resize(damaged.size() / 2);
  EXPECT_EQ(s->LoadFromMemory(std::make_shared<VrqBytes>(damaged), "pieces/d.synvale", 0, 0), 0);
  ASSERT_FALSE(rig.boxes->shown.empty());
  EXPECT_EQ(rig.boxes->shown.back().first, "Problem loading file");
  EXPECT_FALSE(rig.boxes->shown.back().second.empty()) << "the reader's text";
  EXPECT_EQ(s->Bytes(), bytes);
  EXPECT_EQ(LoadedMembers(s), before);
  EXPECT_EQ(s->Host().piece.path, "pieces/p.synvale");
}

TEST(QelAppSynvaleDialog_Vrq, ReloadModesKeepEveryOtherMemberByteForByte) {
  VrqRig rig;
  rig.Write("pieces/p.synvale", FourMembers(Song()));
  QelAppSynvaleDialog_Vrq* s = rig.OpenPiece("pieces/p.synvale");
  ASSERT_NE(s, nullptr);
  const auto original = LoadedMembers(s);
  const VrqBytes other = VrqSmf({{1, 67, 0, 300}});
  rig.Write("pieces/other.mid", other);
  struct Case {
    int mode;
    const VrqBytes* base;  // the base member expected after
  };
  // The cases run in this order on one screen. Mode 0 reads the unchanged piece again, mode 1 puts
  // other.mid in as the base, and mode 2 puts the first base back from memory. Were mode 2 to run
  // before mode 1, the base would already be the expected one and the check would prove nothing.
  const Case cases[] = {{0, MemberOf(original, "song.mid")}, {1, &other}, {2, &original[1].second}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Starting from an error makes a mode that none of the lines below handles fail the assertion.
    ZvResult r = ZV_ERR_ARG;
    if (c.mode == 0) r = s->RefreshAllFiles();
    if (c.mode == 1) r = s->Reload(1, "pieces/other.mid", nullptr, 0);
    // The bytes handed over belong to the list taken at the start, not to a node of the screen, so
    // they stay valid while the members are being replaced.
    if (c.mode == 2) r = s->RefreshFile(c.base->data(), uint32_t(c.base->size()));
    ASSERT_EQ(r, ZV_OK);
    const auto now = LoadedMembers(s);
    ASSERT_EQ(now.size(), original.size());
    for (size_t i = 0; i < now.size(); ++i) {
      EXPECT_EQ(now[i].first, original[i].first);
      // Only the name and place of piece.txt are checked; the base is compared with the case's
      // bytes and the rest with the first list.
      if (now[i].first == "song.mid") {
        EXPECT_EQ(now[i].second, *c.base);
      } else if (now[i].first != "piece.txt") {
        EXPECT_EQ(now[i].second, original[i].second) << now[i].first;
      }
    }
    if (c.mode != 0) {
      EXPECT_TRUE(rig.boxes->Showed("File reloaded"));
    }
  }
  // A base file that is nowhere.
  EXPECT_EQ(s->Reload(1, "pieces/missing.mid", nullptr, 0), ZV_ERR_ARG);
  EXPECT_TRUE(rig.boxes->Showed("File not found"));
}

TEST(QelAppSynvaleDialog_Vrq, SaveAsWritesBesideAndRefusesQuotes) {
  VrqRig rig;
  // Both members are needed by the piece, since a save leaves out a member the document does not
  // refer to and the count of two below would not hold.
  rig.Write("pieces/p.synvale",
            VrqContainer({{"piece.txt", VrqText(kDoc)}, {"song.mid", Song()}}));
  QelAppSynvaleDialog_Vrq* s = rig.OpenPiece("pieces/p.synvale");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->SaveAs("pieces/copy"), ZV_OK);
  ASSERT_TRUE(rig.Exists("pieces/copy.synvale"));
  const auto saved = VrqMembers(rig.Read("pieces/copy.synvale"));
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0].first, "piece.txt");
  EXPECT_EQ(saved[1].first, "song.mid");
  EXPECT_EQ(saved[1].second, Song());
  EXPECT_EQ(s->Host().piece.path, "pieces/copy.synvale");
  EXPECT_EQ(s->SavedPath(), "pieces/copy.synvale");

  // The quote is tried inside a name without an extension and directly before the extension, so
  // both forms of name have to be checked before anything is written.
  for (const char* bad : {"pieces/a\"b", "x\".synvale"}) {
    SCOPED_TRACE(bad);
    rig.boxes->shown.clear();
    EXPECT_EQ(s->SaveAs(bad), ZV_ERR_ARG);
    ASSERT_FALSE(rig.boxes->shown.empty());
    EXPECT_EQ(rig.boxes->shown.back().first, "Invalid file name!");
    EXPECT_EQ(rig.boxes->shown.back().second, "File names must not contain a double quote.");
  }
  // An added file with a quote in its name is refused the same way.
  EXPECT_LT(s->AddFile(0, "pieces/a\"b.wav"), 0);
}

TEST(QelAppSynvaleDialog_Vrq, ExportsGiveThePieceBack) {
  VrqRig rig;
  const VrqBytes piece = FourMembers(Song());
  rig.Write("pieces/p.synvale", piece);
  QelAppSynvaleDialog_Vrq* s = rig.OpenPiece("pieces/p.synvale");
  ASSERT_NE(s, nullptr);

  // Every member as a file in the piece's folder.
  ASSERT_EQ(s->ExportAllFiles(), ZV_OK);
  for (const auto& m : VrqMembers(piece)) EXPECT_EQ(rig.Read("pieces/" + m.first), m.second);

  // The document to the clipboard.
  ASSERT_EQ(s->ExportXml(), ZV_OK);
  const std::string xml = SynvaleRig::Clipboard();
  // Without this guard a text shorter than seven characters would make the subtraction below wrap
  // round and substr throw. Seven is the newline and the six characters of the closing tag.
  ASSERT_GE(xml.size(), 7u);
  EXPECT_EQ(xml.substr(xml.size() - 7), "\n</syv>");
  // A std::string can hold zero bytes, so this finds a terminator copied to the clipboard along
  // with the text.
  EXPECT_EQ(xml.find('\0'), std::string::npos);

  // The web page carries the saved piece in base64, broken into lines.
  rig.Write("corvastrelle/tonmesh/www_full_template.html",
            std::string("<t>PIECE_TITLE</t><d>PIECE_DATA</d><w>SKIN_WIDTH</w>"));
  ASSERT_EQ(s->ExportWeb(3, true), ZV_OK);
  const std::string page = SynvaleRig::Clipboard();
  const size_t a = page.find("<d>") + 3, b = page.find("</d>");
  ASSERT_LT(a, b);
  std::string data = page.substr(a, b - a);
  // Each line break in the data is a backslash, a carriage return and a line feed. All three have
  // to go before decoding, and the decoded bytes must then equal the whole container, unreferenced
  // members included.
  for (size_t at; (at = data.find("\\\r\n")) != std::string::npos;) data.erase(at, 3);
  EXPECT_EQ(ZvBase64_Decode(data.c_str()), piece);
  EXPECT_NE(page.find("<w>240</w>"), std::string::npos);
  EXPECT_NE(page.find("<t>p.synvale</t>"), std::string::npos);
}

TEST(QelAppSynvaleDialog_Monitor, ShowsNotesBanksAndPrograms) {
  VrqRig rig;
  rig.Write("pieces/song.mid", Song());
  QelAppSynvaleDialog_Vrq* s = rig.OpenPiece("pieces/song.mid");
  ASSERT_NE(s, nullptr);
  auto* m = dynamic_cast<QelAppSynvaleDialog_Monitor*>(s->OpenSub(QEL_VRQ_SUB_MONITOR));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Flash(0), "0");
  struct Case {
    // The status is in the lowest byte, then the two data bytes. 0x643C92 is status 92 (note-on,
    // channel 2 counted from 0), key 3C = 60, velocity 64 hex = 100.
    uint32_t packed;
    int channel;
    const char* ends;
  };
  // Note-offs on every channel: status 8n, or 9n with velocity 0.
  const Case cases[] = {
      {0x003C82, 2, ",60-C5(off)"}, {0x003C92, 2, ",60-C5(off)"}, {0x643C92, 2, ",60-C5"},
      {0x00248A, 10, ",36-C3(off)"}, {0x00249F, 15, ",36-C3(off)"}, {0x407F93, 3, ",127-G10"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.packed);
    m->ShowEvent(c.packed);
    const std::string f = m->Flash(c.channel);
    ASSERT_GE(f.size(), std::strlen(c.ends));
    // Only the end is compared because the text of a channel grows with each event, and the first
    // three cases share channel 2. The octave is the key divided by 12: 60 gives C5, and 127 = 10
    // * 12 + 7 gives G10.
    EXPECT_EQ(f.substr(f.size() - std::strlen(c.ends)), c.ends);
  }
  // Bank MSB 1, LSB 2, program 5 on channel 4.
  m->ShowEvent(0x0100B4);
  m->ShowEvent(0x0220B4);
  m->ShowEvent(0x0005C4);
  // The bank is shown as MSB * 256 + LSB, so 1 and 2 give 258; counting in steps of 128 would give
  // 130.
  EXPECT_EQ(m->Bank(4), "258");
  EXPECT_EQ(m->Patch(4), "5");
  // The flash text keeps its last 30 characters and the new one.
  for (int i = 0; i < 20; ++i) m->ShowEvent(0x643C91);
  // Each of these events adds the six characters of ",60-C5", so twenty untrimmed would make 120.
  EXPECT_LE(m->Flash(1).size(), 30u + 10u);
  m->Clear();
  EXPECT_EQ(m->Flash(1), "0");
  EXPECT_EQ(m->Bank(4), "0");
}

TEST(QelAppSynvaleDialog_Monitor, PlayedEventsReachTheMonitorWithoutAllocating) {
  VrqRig rig;
  // 2,000 events a second: a note of 1 ms every millisecond pair on ch 0.
  std::vector<VrqNote> notes;
  // Even milliseconds go to channel 0 and odd ones to channel 9. Each note is an on and an off,
  // which makes two events for every millisecond.
  for (int ms = 0; ms < 3000; ms += 1) notes.push_back({ms % 2 ? 9 : 0, 60 + ms % 12, ms, 1});
  rig.Write("pieces/dense.mid", VrqSmf(notes));
  QelAppSynvaleDialog_Vrq* s = rig.OpenPiece("pieces/dense.mid");
  ASSERT_NE(s, nullptr);
  auto* m = dynamic_cast<QelAppSynvaleDialog_Monitor*>(s->OpenSub(QEL_VRQ_SUB_MONITOR));
  ASSERT_NE(m, nullptr);
  s->Play();
  rig.PumpOutput(30);  // about 0.7 s of the piece
  s->Pump();
  EXPECT_NE(m->Flash(0), "0");
  EXPECT_NE(m->Flash(9), "0");
  const int64_t position = s->Player()->GetPosition();
  ASSERT_GT(position, 500);
  // Every event of that time again in one block: the observer hands them
  // to the ring without allocating or freeing on the calling thread.
  QelMomMidifilePlayer* player = s->Player()->Stream()->Midi()->Player();
  player->DispatchEvents(s->MonitorRenderer(), 0, 0);
  std::vector<int32_t> block(2048);
  // The counts are taken after the block is allocated, so the vector's own memory is not charged
  // to the observer, and only their differences are used because this thread has allocated before.
  const int64_t allocations = ZvTestThreadAllocationCount();
  const int64_t frees = ZvTestThreadFreeCount();
  QelAppSynvaleDialog_Vrq::OnObserverBlock(s->Observer(), block.data(), s, s->Player());
  EXPECT_EQ(ZvTestThreadAllocationCount() - allocations, 0);
  EXPECT_EQ(ZvTestThreadFreeCount() - frees, 0);
  uint32_t packed = 0;
  int events = 0;
  while (s->Ring().Pop(&packed)) ++events;
  // The 40 events of slack are 20 ms of the piece: at position 700 at least 1360 events are
  // expected.
  EXPECT_GE(events, int(position) * 2 - 40) << "2,000 events a second";
  // A full ring drops events, so the count above stands for the observer's work only if nothing
  // was dropped.
  EXPECT_EQ(s->Ring().Dropped(), 0u);
}

TEST(QelAppSynvaleDialog_Spmidi, ListsLinesAndRewritesTheBaseFile) {
  VrqRig rig;
  rig.Write("pieces/song.mid", Song());
  QelAppSynvaleDialog_Vrq* s = rig.OpenPiece("pieces/song.mid");
  ASSERT_NE(s, nullptr);
  auto* d = dynamic_cast<QelAppSynvaleDialog_Spmidi*>(s->OpenSub(QEL_VRQ_SUB_SPMIDI));
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->LineList()->GetCount(), 2);
  // Lines number the channels from 1, and MIP is the running sum of Poly down the list: 1 for the
  // first line, 1 + 1 = 2 for the second. Moving a line therefore changes the MIP of the lines it
  // passes.
  EXPECT_STREQ(d->LineList()->GetItemText(0), "Line=1, Poly=1 MIP=1");
  EXPECT_STREQ(d->LineList()->GetItemText(1), "Line=10, Poly=1 MIP=2");
  // Index 0 is a limit of 1, and the last index, 256, is the system limit.
  EXPECT_EQ(d->PolyList()->GetCount(), 257);
  EXPECT_STREQ(d->PolyList()->GetItemText(256), "Use System Limit");

  // Channel 10 up: the base member now starts its track with the MIP.
  d->LineList()->Select(1);
  d->MoveLine(-1);
  EXPECT_STREQ(d->LineList()->GetItemText(0), "Line=10, Poly=1 MIP=1");
  // The base is looked up again by name because rewriting it may have replaced the node.
  const QelMomDlsSampleNode* base = nullptr;
  for (const auto& n : s->Members()->nodes)
    if (s->BaseName() == n->GetName()) base = n.get();
  ASSERT_NE(base, nullptr);
  QelSpMidiAnalysis a;
  ASSERT_EQ(a.Analyse(base->GetData(), base->GetSize()), QEL_SPMIDI_USABLE);
  // The 09 counts the bytes after it, up to and including F7. Behind the header come pairs of
  // channel (from 0) and MIP in the order of the list: channel 9 with 1, then channel 0 with 2.
  const std::vector<uint8_t> mip = {0xF0, 0x09, 0x7F, 0x7F, 0x0B, 0x01, 9, 1, 0, 2, 0xF7};
  EXPECT_EQ(a.existingMip, mip);
  EXPECT_EQ(s->Host().mip, mip);
  // Cancel gives the base file back.
  rig.boxes->messageBoxAnswer = 1;
  d->Cancel();
  for (const auto& n : s->Members()->nodes) {
    if (s->BaseName() == n->GetName()) {
      EXPECT_EQ(VrqBytes(n->GetData(), n->GetData() + n->GetSize()), Song());
    }
  }
}

TEST(QelAppSynvaleDialog_Spmidi, TheChosenPolyphonyLimitSilencesTheChannelsBeyondIt) {
  VrqRig rig;
  // Both notes start at 0 and last two seconds, so after a few output blocks both would be
  // sounding unless a limit silences one.
  rig.Write("pieces/song.mid", VrqSmf({{0, 60, 0, 2000}, {1, 64, 0, 2000}}));
  QelAppSynvaleDialog_Vrq* s = rig.OpenPiece("pieces/song.mid");
  ASSERT_NE(s, nullptr);
  ASSERT_NE(EngineOf(s), nullptr);
  // Read before any limit is chosen, to compare with once the system limit is back.
  const int32_t system = EngineOf(s)->Polyphony();
  auto* d = dynamic_cast<QelAppSynvaleDialog_Spmidi*>(s->OpenSub(QEL_VRQ_SUB_SPMIDI));
  ASSERT_NE(d, nullptr);
  // Channel 2 first: MIP 1 for it, 2 with channel 1.
  d->LineList()->Select(1);
  d->MoveLine(-1);
  d->PolyList()->Select(0);  // "1"
  d->ChoosePoly();
  EXPECT_EQ(s->Host().polyphonyLimit, 1);
  KSynthEngine* e = EngineOf(s);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Polyphony(), 1);
  s->Play();
  rig.PumpOutput(4);
  // With channel 1 (from 0) moved to the front, its MIP of 1 fits the limit of 1, while channel 0
  // needs 2 and is muted. That leaves one voice playing.
  EXPECT_TRUE(e->InstrumentAt(0)->SpMuted());
  EXPECT_FALSE(e->InstrumentAt(1)->SpMuted());
  EXPECT_EQ(s->Host().renderer->GetInfo(QELMOM_INFO_VOICES_PLAYING), 1);

  // The system limit gives every channel back.
  d->PolyList()->Select(256);
  d->ChoosePoly();
  // The host keeps the system limit as 0, not as a number of voices.
  EXPECT_EQ(s->Host().polyphonyLimit, 0);
  e = EngineOf(s);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Polyphony(), system);
  s->Stop();
  s->Play();
  rig.PumpOutput(4);
  EXPECT_FALSE(e->InstrumentAt(0)->SpMuted());
  EXPECT_EQ(s->Host().renderer->GetInfo(QELMOM_INFO_VOICES_PLAYING), 2);
}

TEST(QelAppSynvaleDialog_Vrq, ThePieceSoundsThroughTheSoundSet) {
  for (const char* name : {"sounds/set.dls", "H"}) {
    VrqRig rig;
    rig.Write("sounds/set.dls", VrqDls({{0, 0}}));
    rig.Write("pieces/song.mid", Song());
    // Set before the piece is opened, so that the player is built with the sound set.
    rig.record.soundSetPath = name;
    QelAppSynvaleDialog_Vrq* s = rig.OpenPiece("pieces/song.mid");
    ASSERT_NE(s, nullptr);
    ASSERT_NE(EngineOf(s), nullptr);
    if (std::string(name) == "H") {
      // "h" in any case names no sound set: the General MIDI bank plays.
      EXPECT_EQ(s->SoundSet(), nullptr);
      EXPECT_NE(EngineOf(s)->Dls(), nullptr);
      continue;
    }
    ASSERT_NE(s->SoundSet(), nullptr);
    // Pointers are compared: the engine has to play from the very set the screen holds, not from
    // an equal one.
    EXPECT_EQ(EngineOf(s)->Dls(), s->SoundSet());
    // Also after the piece is rebuilt.
    ASSERT_EQ(s->RefreshAllFiles(), ZV_OK);
    ASSERT_NE(EngineOf(s), nullptr);
    EXPECT_EQ(EngineOf(s)->Dls(), s->SoundSet());
  }
}

TEST(QelAppSynvaleDialog_Spmidi, APieceNotOnMidiOpensNoAnalysis) {
  VrqRig rig;
  rig.Write("pieces/g.genwold", std::string("<?xml version=\"1.0\"?><genwold></genwold>"));
  QelAppSynvaleDialog_Vrq* s = rig.OpenPiece("pieces/g.genwold");
  // Whether the stub opens is up to the player, so a refusal skips the test instead of failing it.
  if (!s) GTEST_SKIP() << "the player refuses this generative stub";
  EXPECT_EQ(s->OpenSub(QEL_VRQ_SUB_SPMIDI), nullptr);
  EXPECT_TRUE(rig.boxes->Showed("Piece not MIDI"));
}

TEST(QelVrq, SniffAndTimeText) {
  struct Case {
    const char* bytes;
    int32_t kind;
  };
  // The kind follows from the leading bytes. "SYV" is passed with a length of 3, too short for the
  // four-byte mark, and so counts as plain.
  const Case cases[] = {{"SYV2....", QEL_VRQ_KIND_CONTAINER}, {"VRQ2....", QEL_VRQ_KIND_CONTAINER},
                        {"XMF_1.00", QEL_VRQ_KIND_XMF},       {"XMF_2.00", QEL_VRQ_KIND_XMF_OTHER},
                        {"MThd....", QEL_VRQ_KIND_PLAIN},     {"SYV", QEL_VRQ_KIND_PLAIN}};
  for (const Case& c : cases)
    EXPECT_EQ(QelVrq_SniffKind(reinterpret_cast<const uint8_t*>(c.bytes), std::strlen(c.bytes)),
              c.kind)
        << c.bytes;
  EXPECT_EQ(QelVrq_TimeText(0), "0:00:00");
  // 3725999 ms is 1 h, 2 min and 5.999 s; the fraction is cut off, not rounded up to 06.
  EXPECT_EQ(QelVrq_TimeText(3725999), "1:02:05");
  QelVrqEventRing ring(16);
  for (uint32_t i = 0; i < 20; ++i) ring.Push(i);
  // A full ring refuses the newest events: of 20 pushed into 16 places, 16 to 19 are lost and 0 is
  // still the first out.
  EXPECT_EQ(ring.Dropped(), 4u);
  uint32_t v = 99;
  ASSERT_TRUE(ring.Pop(&v));
  EXPECT_EQ(v, 0u);
}

TEST(QelAppSynvaleDialog_Vrq, ImportConvertsAManifestAndOpensOtherFiles) {
  VrqRig rig;
  rig.Write("pieces/song.mid", Song());
  // The manifest names its base without a folder, so song.mid has to lie beside it.
  rig.Write("pieces/m.xml", std::string("<syv><midi file=\"song.mid\"/></syv>"));
  QelAppSynvaleDialog_Vrq* s = rig.OpenPiece("pieces/song.mid");
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->ImportFile("pieces/m.xml"), ZV_OK);
  EXPECT_TRUE(rig.boxes->Showed("File imported OK"));
  const auto members = VrqMembers(rig.Read("pieces/m.synvale"));
  ASSERT_EQ(members.size(), 2u);
  // The manifest goes into the container under its own name, as the first member, with the base
  // after it.
  EXPECT_EQ(members[0].first, "m.xml");
  EXPECT_EQ(members[1].second, Song());
  // The converted piece opens as a container; a missing file changes nothing.
  ASSERT_EQ(s->ImportFile("pieces/m.synvale"), ZV_OK);
  EXPECT_EQ(s->Kind(), QEL_VRQ_KIND_CONTAINER);
  EXPECT_EQ(s->Host().piece.path, "pieces/m.synvale");
  EXPECT_EQ(s->ImportFile("pieces/none.synvale"), ZV_ERR_ARG);
  EXPECT_EQ(s->Host().piece.path, "pieces/m.synvale");
}
