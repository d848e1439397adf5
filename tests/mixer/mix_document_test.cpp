/*
 * Reads, writes and opens mix documents at three levels: the text escaping and the plain model
 * that TonmeshMix_Read and TonmeshMix_Write exchange, the file written beside its target and
 * renamed over it, and the application glue that loads a mix into the core. Documents are mostly
 * built as strings by Doc and read by Read into a 12 by 4 grid. The glue tests give each GlueRig
 * its own storage folder and follow a mix through opening, editing, backup, saving and discarding,
 * checking the files left on disk, the messages shown and the path the state would name.
 */
#include "mixer/mix_document.h"

#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "audio/zv_dsp.h"
#include "fx/fx_factory.h"
#include "fx/fx_graph.h"
#include "mixer/tonmesh_core_glue.h"
#include "mixer/tonmesh_svr.h"
#include "platform/pf_kept_folder.h"
#include "tests/common/linear_work.h"
#include "tests/common/test_zip.h"
#include "tests/mixer/glue_rig_helper.h"

namespace {

// A document around the given global attributes and track elements.
std::string Doc(const std::string& global, const std::string& tracks,
                const std::string& version = "2") {
  // The global text is put directly after the element's name, so it must be empty or begin with a
  // blank. Nothing is escaped here: callers pass text already fit for an attribute, or damaged on
  // purpose.
  return "<?xml version=\"1.0\"?>\n<tonmesh>\n  <version value=\"" + version +
         "\"> </version>\n<global" + global + ">\n</global>\n" + tracks + "</tonmesh>\n";
}

TonmeshMix Read(const std::string& text, ZvResult* result = nullptr) {
  TonmeshMix mix;
  mix.Reset(12, 4);
  // The model is sized first, because the reader fills a grid that is already there and skips ids
  // outside it. A refused document leaves the default model with tempo 120, which the root element
  // test relies on; a caller that passes no result pointer does not see the refusal.
  const ZvResult r = TonmeshMix_Read(text.data(), text.size(), &mix);
  if (result) *result = r;
  return mix;
}

// ---------------------------------------------------------------------------
// Text attributes

TEST(TonmeshMixText, EscapedTextsComeBackWhole) {
  const std::string texts[] = {"a\"b",
                               "it's <here> & there",
                               "<fxm>\n  <unit t=\"reverb\" p=\"0=1.;\"/>\n</fxm>",
                               "tab\there\r\nCRLF",
                               "\xc3\xbc\xe2\x99\xaa",
                               "&amp; stays &amp;",
                               "&#38;",
                               ""};
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    const std::string e = TonmeshMix_EscapeText(t.data(), t.size());
    // Line breaks and tabs must leave as references too, not just markup: an XML parser turns a
    // raw one in an attribute value into a blank, and a chain spread over lines would come back
    // changed. The texts that already look like references show that the ampersand is escaped as
    // well, so that a single unescape does not decode them twice.
    EXPECT_EQ(e.find_first_of("<>\"'\n\r\t"), std::string::npos) << e;
    EXPECT_EQ(TonmeshMix_UnescapeText(e.data(), e.size()), t);
  }
}

TEST(TonmeshMixText, UnescapeLeavesWhatIsNoReference) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Names match without regard to case, and what is no usable reference stays as typed. Numbers
  // must name a character: 0 and the surrogate D800 stay as text, while 10FFFF, the highest code,
  // becomes the four bytes F4 8F BF BF. 99999999999 also checks that the digits do not wrap into a
  // valid code.
  const Case cases[] = {
      {"&AMP;&Lt;&QUOT;", "&<\""},
      {"&bogus;", "&bogus;"},
      {"&#0;", "&#0;"},
      {"&#xD800;", "&#xD800;"},
      {"&#99999999999;", "&#99999999999;"},
      {"&#x10FFFF;", "\xf4\x8f\xbf\xbf"},
      {"&#65;&#x42;", "AB"},
      {"a&", "a&"},
      {"&#", "&#"},
      {"&#x;", "&#x;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TonmeshMix_UnescapeText(c.in, std::strlen(c.in)), c.out);
  }
}

TEST(TonmeshMixText, EffectChainTextsOfBothVersions) {
  struct Case {
    const char* value;
    int32_t version;
    const char* text;
  };
  // Versions 0 and 1 write a chain with braces for the angle brackets and single quotes for double
  // ones; version 2 uses references. The last row shows why the version has to be passed in: under
  // version 2 a brace is ordinary text.
  const Case cases[] = {
      {"{unit t='x'}", 1, "<unit t=\"x\">"},
      {"{unit t='x'}", 0, "<unit t=\"x\">"},
      {"&lt;unit t=&quot;x&quot;&gt;", 2, "<unit t=\"x\">"},
      {"{braces}&apos;", 2, "{braces}'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(TonmeshFxText_Unescape(c.value, std::strlen(c.value), c.version), c.text);
  }
}

// ---------------------------------------------------------------------------
// Reading and writing the model

TEST(TonmeshMixRead, ValuesAreClampedIntoTheirRanges) {
  struct Case {
    const char* track;
    int32_t volume, pan, muteSolo, cellLock;
  };
  // Volume and pan end at 0 and 127, mutesolo at 0 and 3, celllock at -1 and 3. 2147483648 is one
  // more than a signed 32-bit number holds; it must end at 127 and not wrap to a negative value
  // that would be clamped to 0.
  const Case cases[] = {
      {"midivol=\"200\"", 127, 64, 0, -1},
      {"midivol=\"-5\"", 0, 64, 0, -1},
      {"pan=\"300\" mutesolo=\"9\" celllock=\"9\"", 127, 127, 3, 3},
      {"pan=\"-1\" mutesolo=\"-2\" celllock=\"-7\"", 127, 0, 0, -1},
      {"midivol=\"2147483648\" celllock=\"2\"", 127, 64, 0, 2},
      {"", 127, 64, 0, -1},  // absent: the defaults
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.track);
    const TonmeshMix m =
        Read(Doc("", std::string("  <track id=\"5\" ") + c.track + ">\n  </track>\n"));
    const TonmeshMixTrack& t = m.tracks[5];
    EXPECT_EQ(t.volumeIndex, c.volume);
    EXPECT_EQ(t.pan, c.pan);
    EXPECT_EQ(t.muteSolo, c.muteSolo);
    EXPECT_EQ(t.cellLock, c.cellLock);
  }
}

TEST(TonmeshMixRead, TempoAndGlobalsAreBounded) {
  struct Case {
    const char* global;
    int32_t tempo, random, lock, tool;
  };
  // Tempo 0 and 1 set the random flag and still leave a usable 20 in the model; -90 is clamped to
  // the same 20 without the flag. The upper end is 400. The global lock is handled unlike a
  // track's celllock: 4 falls back to -1 and is not pulled down to 3. An msmt of 7 gives 3, which
  // is also the value when it is absent.
  const Case cases[] = {
      {" tempo=\"0\"", 20, 1, -1, 3},
      {" tempo=\"1\"", 20, 1, -1, 3},
      {" tempo=\"5000\"", 400, 0, -1, 3},
      {" tempo=\"-90\"", 20, 0, -1, 3},
      {" tempo=\"97\" lock=\"4\"", 97, 0, -1, 3},
      {" lock=\"3\" msmt=\"2\"", 120, 0, 3, 2},
      {" lock=\"-3\" msmt=\"7\"", 120, 0, -1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.global);
    const TonmeshMix m = Read(Doc(c.global, ""));
    EXPECT_EQ(m.tempo, c.tempo);
    EXPECT_EQ(m.tempoRandom, c.random);
    EXPECT_EQ(m.lock, c.lock);
    EXPECT_EQ(m.muteSoloTool, c.tool);
  }
}

TEST(TonmeshMixRead, OlderVolumeGainsBecomeIndexes) {
  const int32_t* curve = ZvDsp_VolumeCurve();
  struct Case {
    std::string attrs;
    int32_t index;
  };
  // An older gain becomes the first index whose curve value is not below it: the exact value at 64
  // gives 64, and one more gives 65. 16777216 is 0x1000000, the gain at index 127.
  const Case cases[] = {
      {"volume=\"16777216\"", 127},
      {"volume=\"0\"", 0},
      {"volume=\"" + std::to_string(curve[64]) + "\"", 64},
      {"volume=\"" + std::to_string(curve[64] + 1) + "\"", 65},
      {"volume=\"0\" midivol=\"90\"", 90},  // midivol wins
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attrs);
    EXPECT_EQ(Read(Doc("", "  <track id=\"0\" " + c.attrs + "> </track>\n")).tracks[0].volumeIndex,
              c.index);
  }
}

TEST(TonmeshMixRead, CellFlagsComeFromTheNewNamesElseTheOld) {
  struct Case {
    const char* attrs;
    int32_t first, second;
  };
  // Each flag looks for its new name first, and a new name that is present wins even when it says
  // 0, as the third row shows with the attributes in mixed order.
  const Case cases[] = {
      {"mrl2=\"1\" mrlp2=\"1\"", 1, 1},
      {"mrl=\"1\" mrlp=\"1\"", 1, 1},
      {"mrl2=\"0\" mrl=\"1\" mrlp=\"1\" mrlp2=\"0\"", 0, 0},
      {"", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.attrs);
    const TonmeshMix m = Read(Doc("", std::string("  <track id=\"1\">\n    <cell id=\"2\" ") +
                                          c.attrs + "> </cell>\n  </track>\n"));
    EXPECT_EQ(m.tracks[1].cells[2].flags[0], c.first);
    EXPECT_EQ(m.tracks[1].cells[2].flags[1], c.second);
  }
}

TEST(TonmeshMixRead, RootElementIsFoundWithoutCase) {
  struct Case {
    const char* text;
    ZvResult result;
  };
  // The element's name has to match whole, so tonmeshx is refused though it begins with the right
  // letters. The tempo then stays at its default of 120, which shows that nothing inside a foreign
  // root is taken over.
  const Case cases[] = {
      {"<tonmesh><global tempo=\"90\"> </global></tonmesh>", ZV_OK},
      {"<Tonmesh><global tempo=\"90\"> </global></Tonmesh>", ZV_OK},
      {"<TONMESH>\n<GLOBAL TEMPO=\"90\"> </GLOBAL></TONMESH>", ZV_OK},
      {"<tonmeshx><global tempo=\"90\"> </global></tonmeshx>", ZV_ERR_ARG},
      {"<options><global tempo=\"90\"> </global></options>", ZV_ERR_ARG},
      {"", ZV_ERR_ARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ZvResult r;
    const TonmeshMix m = Read(c.text, &r);
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(m.tempo, c.result == ZV_OK ? 90 : 120);
  }
}

TEST(TonmeshMixRead, OutOfGridIdsAndForeignAttributesAreIgnored) {
  const TonmeshMix m =
      Read(Doc("",
               "  <track id=\"12\" pan=\"1\"> <cell id=\"0\" file=\"x\"> </cell> </track>\n"
               "  <track id=\"-1\" pan=\"1\"> </track>\n"
               "  <track pan=\"1\"> </track>\n"
               "  <track id=\"3\" xpan=\"1\" celllock=\"2\">\n"
               "    <cell id=\"4\" file=\"beyond\"> </cell>\n"
               "    <cell id=\"1\" xfile=\"no\" type=\"7\" sskip=\"-4\"> </cell>\n"
               "  </track>\n"
               "  <tracks id=\"4\" pan=\"1\"> </tracks>\n"));
  // Each pan in the document is 1 and sits where it must not count: on a track id outside 0 to 11,
  // on a track without an id, under the name xpan or on an element called tracks. One that leaked
  // through would show as a pan other than 64.
  for (size_t t = 0; t < m.tracks.size(); ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(m.tracks[t].pan, 64);
    for (const TonmeshMixCell& c : m.tracks[t].cells) EXPECT_TRUE(c.file.empty());
  }
  EXPECT_EQ(m.tracks[3].cellLock, 2);
  EXPECT_EQ(m.lock, -1) << "celllock is not the global lock";
  // A type of 7 and a negative skip on a valid cell fall back to 0, while the cell and its track
  // are still read.
  EXPECT_EQ(m.tracks[3].cells[1].type, 0);
  EXPECT_EQ(m.tracks[3].cells[1].startSkip, 0);
}

TEST(TonmeshMixRead, TextsNoDocumentCanHoldAreRefusedAndNeverWritten) {
  struct Case {
    const char* name;
    std::string attrs;  // of the first track
  } cases[] = {
      {"a chain that is not UTF-8", " fx=\"&lt;fxm&gt;&lt;unit t\x80&quot;delay&quot;/&gt;\" fxd=\"1\""},
      {"a chain with a control character", " fx=\"&lt;fxm&gt;&#1;&lt;/fxm&gt;\" fxd=\"1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = "<tonmesh><version value=\"2\"> </version><global tempo=\"100\">"
                             "</global><track id=\"0\"" + c.attrs +
                             "><cell id=\"0\" file=\"a\xFF.wav\"> </cell></track></tonmesh>";
    const TonmeshMix first = Read(text);
    // The byte FF cannot occur in UTF-8, and character 1 is not allowed in XML 1.0 even as a
    // reference. A text that holds such a thing is dropped whole and not repaired.
    EXPECT_EQ(first.tracks[0].fx, "");
    EXPECT_EQ(first.tracks[0].cells[0].file, "");
    std::string written;
    TonmeshMix_Write(first, &written);
    const TonmeshMix second = Read(written);
    std::string again;
    TonmeshMix_Write(second, &again);
    // Writing what was read and reading it again must settle at once: a refused text is gone after
    // the first pass and cannot change the document later.
    EXPECT_EQ(again, written);
  }
  // A text set in memory that no document can hold is left out.
  TonmeshMix mix = Read("<tonmesh><global tempo=\"100\"></global></tonmesh>");
  // The writer has to check texts itself, since a value set in memory has not been through the
  // reader and one bad byte would spoil the whole saved document.
  mix.root = "C\x01";
  mix.tracks[0].cells[0].file = "a\xFF.wav";
  std::string written;
  TonmeshMix_Write(mix, &written);
  EXPECT_EQ(written.find("root="), std::string::npos);
  EXPECT_EQ(written.find('\xFF'), std::string::npos);
}

TEST(TonmeshMixRead, AttributesAreNotFoundInsideValues) {
  struct Case {
    const char* global;
    int32_t tempo;
    const char* root;
  };
  // The search for an attribute has to step over quoted values. In the first two rows tempo=
  // stands inside the root's value and must not be taken for the attribute. The third puts an
  // unquoted tempo and an xtempo before the real one. In the last the quote is not closed, so root
  // and tempo both keep their defaults.
  const Case cases[] = {
      {" root=\"a tempo=\" tempo=\"77\"", 77, "a tempo="},
      {" root=\"a tempo=\"", 120, "a tempo="},
      {" junk tempo=junk root=\"D\" xtempo=\"5\" tempo=\"88\"", 88, "D"},
      {" root=\"unterminated tempo=", 120, "C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.global);
    const TonmeshMix m = Read(Doc(c.global, "", "1"));
    EXPECT_EQ(m.tempo, c.tempo);
    EXPECT_EQ(m.root, c.root);
  }
}

// A document the reader cannot take whole (not well-formed, or an element
// or attribute it passes over) is marked as read in part; one it reads
// whole, in any of the shapes it accepts, is not.
TEST(TonmeshMixRead, ADocumentNotReadWholeIsMarked) {
  const std::string track =
      "  <track id=\"1\" midivol=\"90\" pan=\"20\" fx=\"&lt;fxm&gt;&lt;unit t=&quot;reverb&quot;/"
      "&gt;&lt;/fxm&gt;\" fxd=\"0\">\n    <cell id=\"0\" file=\"paks/demo/a.wav\"> </cell>\n"
      "  </track>\n";
  const std::string global = " type=\"0\" tempo=\"100\" root=\"D\" pak=\"demo\" ";
  const std::string whole = Doc(global, track);
  // Makes one change, at the first place the text occurs. A text that does not occur is recorded
  // as a failure, since the case would otherwise test the undamaged document unnoticed.
  auto edit = [&whole](const std::string& from, const std::string& to) {
    std::string t = whole;
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? t : t.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string text;
    bool partial;
    bool cutShort;
  };
  // 4294967298 and its hexadecimal form are 2 to the power of 32, plus 2; cut to 32 bits they
  // would pass as track 2, so they must mark the mix. The least 32-bit number is still taken, but
  // one below it marks the mix. A blank after a hexadecimal number is accepted and one before it
  // is not. cutShort is set just for the row whose end is gone, and there partial is set with it.
  const Case cases[] = {
      {"whole", whole, false, false},
      {"a comment and blanks", edit("<tonmesh>", "<!-- mine -->\n<tonmesh >\n"), false, false},
      {"an older track's volume", edit(" midivol=\"90\"", " volume=\"16777216\""), false, false},
      {"a global's name on a track", edit(" pan=\"20\"", " tstop=\"4\""), true, false},
      {"older global names", edit(" root=\"D\"", " root=\"D\" tstop=\"3\" tsbottom=\"4\""), false,
       false},
      {"a version 1 chain", Doc(" fx=\"{fxm}{/fxm}\" fxd=\"1\"", "", "1"), false, false},
      {"cut short", whole.substr(0, whole.find("<cell")), true, true},
      {"a name's first letter damaged", edit("file=", "&ile="), true, false},
      {"a name changed", edit("file=", "gile="), true, false},
      {"an element's name changed", edit("<cell id", "<cull id"), true, false},
      {"a number that is none", edit("pan=\"20\"", "pan=\"2p\""), true, false},
      {"a control character in a chain", edit("unit t", "unit\x01t"), true, false},
      {"a byte that is no UTF-8", edit("reverb", "rever\xE2"), true, false},
      {"a pack name with a slash", edit("pak=\"demo\"", "pak=\"de/o\""), true, false},
      {"a track without its id", edit("<track id=\"1\"", "<track"), true, false},
      {"a track outside the grid", edit("<track id=\"1\"", "<track id=\"31\""), true, false},
      {"a track id past 32 bits", edit("<track id=\"1\"", "<track id=\"4294967298\""), true,
       false},
      {"a track id past 32 bits in hexadecimal",
       edit("<track id=\"1\"", "<track id=\"0x100000002\""), true, false},
      {"a track id in hexadecimal", edit("<track id=\"1\"", "<track id=\"0x00000002\""), false,
       false},
      {"a pan past 32 bits", edit("pan=\"20\"", "pan=\"-2147483649\""), true, false},
      {"a pan in hexadecimal after a blank", edit("pan=\"20\"", "pan=\" 0x14\""), true, false},
      {"a pan in hexadecimal", edit("pan=\"20\"", "pan=\"0x14 \""), false, false},
      {"a pan at the least 32 bits hold", edit("pan=\"20\"", "pan=\"-2147483648\""), false,
       false},
      {"a pan of more digits than are read",
       edit("pan=\"20\"", "pan=\"000000000000000000000000000000020\""), true, false},
      {"a cell taken twice", edit("</track>", "<cell id=\"0\" type=\"1\"> </cell></track>"), true,
       false},
      {"tags that do not match", edit("</global>", "</globl>"), true, false},
      {"a bare ampersand", edit("root=\"D\"", "root=\"D&\""), true, false},
      {"something after the root", whole + "<x/>", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZvResult r;
    const TonmeshMix m = Read(c.text, &r);
    // Damage does not make the read fail: all these rows still give a mix, and the two marks are
    // how a caller learns that something was lost.
    ASSERT_EQ(r, ZV_OK);
    EXPECT_EQ(m.partial, c.partial);
    EXPECT_EQ(m.cutShort, c.cutShort);
  }
}

// Every bit of a saved mix flipped in turn: the reader either reads all
// that the mix held (a flip in a value may change it, never drop it) or
// marks the mix as read in part. Nothing is lost without a word.
TEST(TonmeshMixRead, NoFlippedBitDropsAPartSilently) {
  // The fields set here differ from their defaults (volume 127, pan 64, empty texts), because held
  // can count only what stands out from a fresh mix.
  TonmeshMix mix = Read(Doc("", ""));
  mix.pak = "demo";
  mix.fx = "<fxm><unit t=\"reverb\" p=\"0=0.;1=1.\"/></fxm>";
  for (int t = 0; t < 12; ++t) {
    mix.tracks[t].volumeIndex = 90;
    mix.tracks[t].pan = 20;
    mix.tracks[t].fx = "<fxm><unit t=\"delay\"/></fxm>";
    for (int c = 0; c < 4; ++c) mix.tracks[t].cells[c].file = "paks/demo/loop.wav";
  }
  std::string text;
  TonmeshMix_Write(mix, &text);
  // What a mix holds that a dropped element or attribute takes away.
  auto held = [](const TonmeshMix& m) {
    // For this mix the count is 1 for the pack, 1 for the main chain and 12 times 7 for the tracks
    // (volume, pan, chain and four files), 86 in all. An attribute that is passed over falls back
    // to its default and lowers it.
    int n = m.pak.empty() ? 0 : 1;
    n += m.fx.empty() ? 0 : 1;
    for (const TonmeshMixTrack& t : m.tracks) {
      n += (t.volumeIndex != 127) + (t.pan != 64) + !t.fx.empty();
      for (const TonmeshMixCell& c : t.cells) n += !c.file.empty();
    }
    return n;
  };
  const int all = held(mix);
  int silent = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string flipped = text;
      flipped[i] = static_cast<char>(flipped[i] ^ (1 << bit));
      ZvResult r;
      const TonmeshMix m = Read(flipped, &r);
      // Three outcomes are accepted: the document is refused, it is marked as partial, or it still
      // holds the full count. A flip that merely alters a value, such as a letter in a file name,
      // passes by the third.
      if (r != ZV_OK || m.partial || held(m) >= all) continue;
      // Messages stop after five, because a faulty reader could otherwise print up to eight for
      // each byte of the text; the total is still checked at the end.
      if (++silent <= 5)
        ADD_FAILURE() << "byte " << i << " bit " << bit << " dropped a part silently: "
                      << flipped.substr(i > 40 ? i - 40 : 0, 80);
    }
  }
  EXPECT_EQ(silent, 0);
}

// A mix is read with its chains (as the program makes them) in work
// linear in its length, whatever its text holds: the work is the pages of
// the text, and of every copy made on the way, that the reading visits.
// A track chain of stray '<' once cost the square of its length.
TEST(TonmeshMixRead, AMixIsReadWithItsChainsInWorkLinearInItsLength) {
  // The amplifier has to be registered before a chain that names it can be built; otherwise the
  // unit counts below would not come out as 1.
  QelFxRegisterCoreUnits();
  const std::string unit = "<unit t=\"amplifier\" p=\"1024=.5\"/>";
  // piece again and again, to at least n bytes.
  auto fill = [](const std::string& piece, int32_t n) {
    // Whole pieces are added, so the result can run past n by less than one piece but does not end
    // in half an element.
    std::string out;
    while (out.size() < size_t(n)) out += piece;
    return out;
  };
  auto track = [](const std::string& attributes, const std::string& inside = "") {
    return "  <track id=\"0\"" + attributes + ">\n" + inside + "  </track>\n";
  };
  auto fx = [](const std::string& chain) { return " fx=\"" + TonmeshFxText_Escape(chain) + "\""; };
  struct Case {
    const char* name;
    std::function<std::string(int32_t)> text;  // of about n bytes
    int32_t units;  // of track 0's chain; -1: none made
  };
  const Case cases[] = {
      // Written as "&lt;", each '<' takes four bytes.
      {"stray '<' in a track's chain",
       [&](int32_t n) { return Doc("", track(fx("<fxm>" + fill("<", n / 4) + unit + "</fxm>"))); },
       1},
      {"stray '<' in a track's chain of the first version",
       [&](int32_t n) {
         // In the first version '{' is a single byte that the reader turns into '<', so n copies
         // are used here against n / 4 of the escaped form.
         return Doc("", track(" fx=\"{fxm}" + fill("{", n) + "{unit t='amplifier'/}{/fxm}\""),
                    "1");
       },
       1},
      {"stray '<' in a voice set's graph",
       [&](int32_t n) {
         return Doc("", track(fx("<fxms l=\"0\" p=\"16\"><fxm>" + fill("<", n / 4) + unit +
                                 "</fxm></fxms>")));
       },
       1},
      {"stray '<' in a chain's name",
       [&](int32_t n) {
         return Doc("",
                    track(fx("<fxm>" + unit + "</fxm>") + " fxname=\"" + fill("&lt;", n) + "\""));
       },
       1},
      {"a comment of '<'",
       [&](int32_t n) { return Doc("", "<!-- " + fill("<", n) + " -->" + track(fx(unit))); }, 1},
      {"cells without their '>'",
       [&](int32_t n) { return Doc("", track(fx(unit), fill("<cell id=\"0\" ", n))); }, 1},
      {"tracks without their end",
       [&](int32_t n) { return Doc("", fill("<track id=\"0\"" + fx(unit) + "> ", n)); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t units = -1;
    // The measured work covers reading the text and building a graph from each chain found. An
    // early return leaves units at -1, so a reader that gave up would be cheap but would then fail
    // the count.
    const LinearWork w = LinearWork_Measure(
        c.text, 160 << 10,
        [&](const char* text, size_t length) {
          TonmeshMix mix;
          mix.Reset(12, 4);
          if (TonmeshMix_Read(text, length, &mix) != ZV_OK) return;
          for (size_t t = 0; t < mix.tracks.size(); ++t) {
            const std::string& chain = mix.tracks[t].fx;
            if (chain.empty()) continue;
            ZvPtrResult<QelFxP> made =
                QelFxP_CreateFromText(chain.data(), static_cast<int32_t>(chain.size()), nullptr);
            if (!made.ok() || !made.ptr) continue;
            QelFxP* graph = made.ptr;
            // For a voice set the units of its first voice are counted. That graph is reached
            // through the set and is not released separately; the object made from the text is
            // released once, after the count.
            if (auto* set = dynamic_cast<QelFxMS*>(made.ptr)) graph = set->Voice(0);
            // The node count is one more than the number of units, so a chain with one amplifier
            // has a count of 2 and gives 1.
            if (t == 0 && graph)
              units = static_cast<int32_t>(graph->GetParam(QEL_FXM_NODE_COUNT)) - 1;
            made.ptr->Release();
          }
        },
        true);
    EXPECT_EQ(units, c.units);
    EXPECT_TRUE(LinearWork_Linear(w)) << LinearWork_Describe(w);
  }
}

// The mixes the program ships are read whole.
TEST(TonmeshMixRead, TheShippedMixesAreReadWhole) {
  int count = 0;
  for (const auto& e :
       std::filesystem::recursive_directory_iterator(TONMESH_SOURCE_DIR "/content")) {
    if (e.path().extension() != ".tonmesh") continue;
    SCOPED_TRACE(e.path().string());
    std::ifstream in(e.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ZvResult r;
    const TonmeshMix m = Read(text, &r);
    EXPECT_EQ(r, ZV_OK);
    EXPECT_FALSE(m.partial);
    ++count;
  }
  // A content folder without a mix would pass the loop with nothing checked; the count catches
  // that.
  EXPECT_GT(count, 0);
}

TEST(TonmeshMixWrite, WritesTheDocumentExactly) {
  TonmeshMix m;
  // Track 0 sets nearly everything and track 1 just the mute fields, so the text shows that
  // defaults such as volume 127 and pan 64 are left out. A cell flag goes out under its older and
  // its newer name, mrl and mrl2, so that a reader that knows either one finds it.
  m.Reset(2, 2);
  m.tempo = 97;
  m.root = "F#";
  m.fileName = "my \"mix\".tonmesh";
  m.lock = 1;
  m.pak = "demo";
  m.fx = "<fxm/>";
  m.tracks[0].volumeIndex = 100;
  m.tracks[0].pan = 10;
  m.tracks[0].rule = 8;
  m.tracks[0].cellLock = 0;
  m.tracks[0].fx = "a'b";
  m.tracks[0].fxBypass = 1;
  m.tracks[0].cells[0].file = "p/a&b.wav";
  m.tracks[0].cells[0].startSkip = 250;
  m.tracks[0].cells[0].flags[0] = 1;
  m.tracks[0].cells[1].type = 1;
  m.tracks[0].cells[1].flags[1] = 1;
  m.tracks[1].muteSolo = 3;
  m.tracks[1].muteSoloSaved = 2;
  std::string text;
  TonmeshMix_Write(m, &text);
  EXPECT_EQ(
      text,
      "<?xml version=\"1.0\"?>\n"
      "<tonmesh>\n"
      "  <version value=\"2\"> </version>\n"
      "<global type=\"0\" tempo=\"97\" root=\"F#\" msmt=\"3\" msss=\"0\""
      " filename=\"my &quot;mix&quot;.tonmesh\" lock=\"1\"  pak=\"demo\"  fx=\"&lt;fxm/&gt;\" "
      "fxd=\"0\">\n"
      "</global>\n"
      "  <track id=\"0\" midivol=\"100\" pan=\"10\" rule=\"8\" celllock=\"0\" fx=\"a&apos;b\" "
      "fxd=\"1\">\n"
      "    <cell id=\"0\" file=\"p/a&amp;b.wav\" sskip=\"250\" mrl=\"1\" mrl2=\"1\"> </cell>\n"
      "    <cell id=\"1\" type=\"1\" mrlp=\"1\" mrlp2=\"1\"> </cell>\n"
      "  </track>\n"
      "  <track id=\"1\" mutesolo=\"3\" mutesolosaved=\"2\">\n"
      "    <cell id=\"0\"> </cell>\n"
      "    <cell id=\"1\"> </cell>\n"
      "  </track>\n"
      "</tonmesh>\n");
  // And it reads back into the same model (name and pack are not read).
  TonmeshMix back;
  back.Reset(2, 2);
  ASSERT_EQ(TonmeshMix_Read(text.data(), text.size(), &back), ZV_OK);
  back.fileName = m.fileName;
  back.pak = m.pak;
  std::string again;
  TonmeshMix_Write(back, &again);
  EXPECT_EQ(again, text);
}

TEST(TonmeshMixWrite, AChainKeepsTheNameItWasChosenByAndAMixWithoutOneWritesNone) {
  TonmeshMix m;
  m.Reset(2, 1);
  m.fx = "<fxm/>";
  m.fxName = "main & <b>";
  m.tracks[0].fx = "<fxm><unit t=\"delay\"/></fxm>";
  m.tracks[0].fxName = "echo";
  // A name says which chain was chosen and means nothing without one, so this name must not reach
  // the document and comes back empty.
  m.tracks[1].fxName = "no chain, no name";
  std::string text;
  TonmeshMix_Write(m, &text);
  EXPECT_NE(text.find(" fxd=\"0\" fxname=\"main &amp; &lt;b&gt;\">"), std::string::npos) << text;
  EXPECT_NE(text.find(" fxd=\"0\" fxname=\"echo\">"), std::string::npos) << text;
  EXPECT_EQ(text.find("no chain"), std::string::npos) << text;
  TonmeshMix back;
  back.Reset(2, 1);
  ASSERT_EQ(TonmeshMix_Read(text.data(), text.size(), &back), ZV_OK);
  EXPECT_FALSE(back.partial) << "a kept name is part of a whole mix";
  EXPECT_EQ(back.fxName, "main & <b>");
  EXPECT_EQ(back.tracks[0].fxName, "echo");
  EXPECT_EQ(back.tracks[1].fxName, "");
  std::string again;
  TonmeshMix_Write(back, &again);
  EXPECT_EQ(again, text);
  // A mix written before names were kept reads with none.
  m.fxName.clear();
  m.tracks[0].fxName.clear();
  TonmeshMix_Write(m, &text);
  EXPECT_EQ(text.find("fxname"), std::string::npos) << text;
  // back still holds the names from the first read. Reading into it again has to clear them, not
  // leave them as they were when the attribute is absent.
  ASSERT_EQ(TonmeshMix_Read(text.data(), text.size(), &back), ZV_OK);
  EXPECT_EQ(back.tracks[0].fxName, "");
}

// ---------------------------------------------------------------------------
// Randomise fill

// The usable packs of a fake pack list, found by folder name.
TonmeshUsablePackFn UsableIn(TonmeshPacks* packs) {
  // The returned function keeps the pointer, so the packs must outlive it. A pack is usable when
  // it is found and its state is 1; the state is read from info, which therefore must not be null.
  return [packs](const char* folder, TonmeshPackInfo* info) {
    return packs->FindPack(folder, info) && info->state == 1 ? 1 : 0;
  };
}

TEST(TonmeshMixRandom, FillDrawsOnlyFilesWithContent) {
  FakePacks packs;
  packs.files["loopbeats1"] = {{"empty.wav", 0}, {"beat.wav", 100}, {"void.wav", 0}};
  packs.files["loopbeats2"] = packs.files["loopbeats1"];
  // Each of these five packs lists one file of size 0, so a draw from them finds nothing to place.
  for (int i = 1; i <= 5; ++i) packs.files["genmix" + std::to_string(i)] = {{"none.mid", 0}};
  struct Case {
    int32_t volume;
    bool filled;
  };
  // Volume 87 marks a track to be filled from the loopbeats packs. 88 is a marker too but ends
  // unfilled with the packs given here, and 86 is an ordinary volume that must be kept. After the
  // fill a marked track's volume lies from 28 to 127, whether a file was found or not.
  const Case cases[] = {{87, true}, {88, false}, {86, false}};
  for (uint32_t seed = 1; seed < 40; ++seed) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << " volume " << c.volume);
      TonmeshMix m;
      m.Reset(1, 2);
      m.tracks[0].volumeIndex = c.volume;
      TonmeshRandom random;
      random.x = seed;
      EXPECT_EQ(TonmeshMix_RandomFill(&m, &random, &packs, UsableIn(&packs)), c.filled ? 1 : 0);
      const std::string& file = m.tracks[0].cells[0].file;
      if (c.filled) {
        EXPECT_TRUE(file == "corvastrelle/tonmesh/paks/loopbeats1/beat.wav" ||
                    file == "corvastrelle/tonmesh/paks/loopbeats2/beat.wav")
            << file;
      } else {
        EXPECT_EQ(file, "");
      }
      if (c.volume == 86) {
        EXPECT_EQ(m.tracks[0].volumeIndex, 86) << "not a template track";
      } else {
        EXPECT_GE(m.tracks[0].volumeIndex, 28);
        EXPECT_LE(m.tracks[0].volumeIndex, 127);
      }
      EXPECT_TRUE(m.tracks[0].cells[1].file.empty());
    }
  }
  // A track whose first cell holds content, and no packs at all, stay.
  TonmeshMix m;
  m.Reset(2, 1);
  m.tracks[0].volumeIndex = 87;
  m.tracks[0].cells[0].file = "mine.wav";
  m.tracks[1].volumeIndex = 87;
  TonmeshRandom random;
  // Without packs, or without a test for usable ones, there is nothing to draw from: the fill
  // returns 0 and track 1 stays empty though its volume is 87. Track 0 is passed over because its
  // first cell already names a file.
  EXPECT_EQ(TonmeshMix_RandomFill(&m, &random, nullptr, UsableIn(&packs)), 0);
  EXPECT_EQ(TonmeshMix_RandomFill(&m, &random, &packs, nullptr), 0) << "no pack is usable";
  EXPECT_EQ(m.tracks[0].cells[0].file, "mine.wav");
  EXPECT_EQ(m.tracks[1].cells[0].file, "");
}

TEST(TonmeshMixRandom, RandomTempoAndKey) {
  const std::vector<std::string> keys = {"A",  "A#", "B", "C",  "C#", "D",
                                         "D#", "E",  "F", "F#", "G",  "G#"};
  for (uint32_t seed = 0; seed < 200; ++seed) {
    TonmeshMix m;
    TonmeshRandom random;
    random.x = seed;
    TonmeshMix_RandomTempo(&m, &random);
    // Both ends of the range 60 to 140 are allowed, and roots are spelled with sharps, as in the
    // list above. The seed 0 is among those tried.
    ASSERT_GE(m.tempo, 60);
    ASSERT_LE(m.tempo, 140);
    ASSERT_NE(std::find(keys.begin(), keys.end(), m.root), keys.end()) << m.root;
  }
}

TEST(TonmeshMixRandom, PackOfPath) {
  struct Case {
    const char* path;
    const char* pack;
  };
  // The pack is the folder right below one named exactly paks, in any letter case, and its own
  // spelling is kept: Beats stays Beats although PAKS was matched. A file directly in paks, a
  // folder such as xpaks and an empty name between two slashes give no pack.
  const Case cases[] = {
      {"corvastrelle/tonmesh/paks/demo/demo.tonmesh", "demo"},
      {"/abs/corvastrelle/tonmesh/PAKS/Beats/x/y.wav", "Beats"},
      {"paks/one/a.wav", "one"},
      {"corvastrelle/tonmesh/paks/nofolder", ""},
      {"corvastrelle/tonmesh/mixes/a.tonmesh", ""},
      {"xpaks/no/a.wav", ""},
      {"paks//a.wav", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(TonmeshMix_PackOfPath(c.path), c.pack);
  }
}

// ---------------------------------------------------------------------------
// Whole-or-nothing writes

TEST(TonmeshAtomicFile, TheTargetChangesOnlyAtCommit) {
  ZvTempFolder tmp;
  tmp.Write("f.txt", "old");
  const std::string target = tmp / "f.txt";
  {
    TonmeshAtomicFile f;
    // The temporary file has to lie in the target's own folder, because a rename replaces a file
    // in one step only within one file system.
    ASSERT_EQ(f.Open(target.c_str()), ZV_OK);
    ASSERT_EQ(f.Write("new text", 8), ZV_OK);
    // Interrupted here: written and synced nowhere but the temporary file,
    // which lies beside the target.
    EXPECT_EQ(std::filesystem::path(f.TempPath()).parent_path(), std::filesystem::path(tmp.path()));
    EXPECT_TRUE(std::filesystem::exists(f.TempPath()));
    EXPECT_EQ(tmp.Read("f.txt"), "old");
  }
  // Leaving the scope without a commit runs the destructor, which has to remove the temporary file
  // and leave the target alone.
  EXPECT_EQ(tmp.Read("f.txt"), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1)
      << "the temporary file is gone";

  struct Case {
    TonmeshAtomicFile::RenameFn rename;
    ZvResult result;
    const char* content;
  };
  // A null function means the real rename, and FailRename stands for a stop between writing and
  // replacing. In both rows one file is left in the folder, so the temporary one is cleaned up
  // after a failure too.
  const Case cases[] = {{nullptr, ZV_OK, "new text"}, {FailRename, ZV_ERR_ARG, "old"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    tmp.Write("f.txt", "old");
    EXPECT_EQ(TonmeshMix_WriteFileAtomic(target.c_str(), "new text", 8, c.rename), c.result);
    EXPECT_EQ(tmp.Read("f.txt"), c.content);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()), {}), 1);
  }
  EXPECT_EQ(TonmeshMix_WriteFileAtomic((tmp / "no/such/folder/f").c_str(), "x", 1), ZV_ERR_ARG);
}

// ---------------------------------------------------------------------------
// The core's mix document operations

TEST(MixDocument, SavedMixReopensToTheSameBytes) {
  GlueRig g;
  FillEveryField(&g);
  g.TakeMessages();
  const std::string path = "corvastrelle/tonmesh/mixes/round.tonmesh";
  ASSERT_EQ(g.glue.WriteMix(path.c_str()), ZV_OK);
  const std::string first = g.Stored(path);

  GlueRig h;  // a fresh application reads it
  AddEveryFieldFiles(&h);
  h.root.Write(path, first);
  ASSERT_EQ(h.glue.OpenMix(path.c_str(), 0, nullptr, 0, 0), ZV_OK);
  EXPECT_EQ(h.glue.mixPath, path);
  EXPECT_EQ(h.glue.mixName, "round");
  EXPECT_EQ(h.core.tempo.tempo, 133);
  EXPECT_EQ(h.core.quantum, ZvBarLengthSamples(h.core.mixRate, &h.core.tempo));
  // The document stores the volume as an index, 5 for this track, while the core works with the
  // gain found in the curve at that index.
  EXPECT_EQ(h.core.trackVolume[3], ZvDsp_VolumeCurve()[5]);
  // GetCell takes the cell first and the track second, so this is cell 3 of track 0. Its name
  // holds quotes, an ampersand and angle brackets, and loaded samples prove that the loader was
  // given the unescaped name.
  const TonmeshGridCell* quoted = h.core.GetCell(3, 0);
  EXPECT_EQ(quoted->content.text, "loops/it's \"b\" & <c>.wav");
  EXPECT_NE(quoted->content.pcm, nullptr) << "the quoted name was loaded";
  EXPECT_EQ(h.core.GetCell(0, 0)->content.flags[0], 1);
  EXPECT_EQ(h.core.GetCell(3, 0)->content.flags[1], 1);
  EXPECT_EQ(h.core.GetCell(0, 0)->content.startSkip, 120);
  // Chain 0 is the main one and track t uses chain t + 1, so chain 2 and its bypass belong to
  // track 1.
  EXPECT_NE(h.core.GetChain(0), nullptr);
  EXPECT_NE(h.core.GetChain(2), nullptr);
  EXPECT_EQ(h.core.chainBypass[2], 1);
  ASSERT_EQ(h.glue.WriteMix(path.c_str()), ZV_OK);
  EXPECT_EQ(h.Stored(path), first);
  EXPECT_NE(first.find(" mrl=\"1\" mrl2=\"1\""), std::string::npos);
  EXPECT_NE(first.find(" mrlp=\"1\" mrlp2=\"1\""), std::string::npos);
  EXPECT_NE(first.find("file=\"loops/it&apos;s &quot;b&quot; &amp; &lt;c&gt;.wav\""),
            std::string::npos);
}

TEST(MixDocument, ReadingThroughTheCoreClampsAndDefaults) {
  GlueRig g;
  const std::string text =
      Doc(" tempo=\"9999\"",
          "  <track id=\"0\" midivol=\"200\" celllock=\"40\"> </track>\n"
          "  <track id=\"1\" midivol=\"-5\" pan=\"900\" mutesolo=\"12\"> </track>\n"
          "  <track id=\"2\"> </track>\n");
  g.root.Write("m.tonmesh", text);
  ASSERT_EQ(g.glue.ReadMix("m", nullptr, 0, 0), ZV_OK) << "the extension is added";
  EXPECT_EQ(g.glue.volumeIndex[0], 127);
  EXPECT_EQ(g.core.trackVolume[0], 0x1000000);
  EXPECT_EQ(g.glue.volumeIndex[1], 0);
  EXPECT_EQ(g.core.trackVolume[1], 0);
  EXPECT_EQ(g.core.cellLock[0], 3);
  EXPECT_EQ(g.core.trackPan[1], 127);
  EXPECT_EQ(g.core.trackMode[1], 3);
  EXPECT_EQ(g.core.trackPan[2], 64);
  EXPECT_EQ(g.core.cellLock[2], -1);
  EXPECT_EQ(g.core.tempo.tempo, 400);
  // At the clamped tempo of 400 a bar of four beats is 44100 * 60 * 4 / 400 = 26460 frames, so the
  // quantum follows the clamped tempo and not the 9999 in the file.
  EXPECT_EQ(g.core.quantum, 26460);
}

TEST(MixDocument, VersionOneChainReadsAsAGraph) {
  GlueRig g;
  g.root.Write(
      "old.tonmesh",
      Doc("", "  <track id=\"1\" fx=\"{fxm}{unit t='amplifier' p='1024=.5'/}{/fxm}\"> </track>\n",
          "1"));
  ASSERT_EQ(g.glue.ReadMix("old.tonmesh", nullptr, 0, 0), ZV_OK);
  // The glue keeps the chain already turned into the new form, while mixVersion still tells which
  // version the file had.
  EXPECT_EQ(g.glue.chainText[2], "<fxm><unit t=\"amplifier\" p=\"1024=.5\"/></fxm>");
  EXPECT_NE(g.core.GetChain(2), nullptr);
  EXPECT_EQ(g.glue.mixVersion, 1);
}

TEST(MixDocument, ChainFileNamesLoadOnlyFromOurStorage) {
  const std::string chain = "<fxm><unit t=\"amplifier\"/></fxm>";
  ZvTempFolder elsewhere;
  elsewhere.Write("warm.fxm", chain);
  struct Case {
    const char* what;
    bool fromStorage;
    std::string name;
    ZvResult result;
    std::string expected;
  };
  // A chain attribute may name a file instead of holding a chain. For a mix from storage the name
  // is followed inside the storage root. A mix handed over in memory opens, but the name gives no
  // chain, so a text from elsewhere cannot pull in local files. A path that leads outside,
  // absolute or through two dots, fails the whole read even though the file exists there.
  const Case cases[] = {
      {"ours", true, "corvastrelle/tonmesh/fx/warm.fxm", ZV_OK, chain},
      {"handed over", false, "corvastrelle/tonmesh/fx/warm.fxm", ZV_OK, ""},
      // Outside the storage root a chain file is missing, there or not.
      {"absolute outside", true, elsewhere / "warm.fxm", ZV_ERR_ARG, ""},
      {"climbing out", true,
       "../" + std::filesystem::path(elsewhere.path()).filename().string() + "/warm.fxm",
       ZV_ERR_ARG, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GlueRig g;
    const std::string text = Doc(" fx=\"" + c.name + "\"", "");
    g.root.Write("corvastrelle/tonmesh/fx/warm.fxm", chain);
    g.root.Write("a.tonmesh", text);
    const ZvResult r = c.fromStorage
                           ? g.glue.ReadMix("a.tonmesh", nullptr, 0, 0)
                           : g.glue.ReadMix(nullptr, reinterpret_cast<const uint8_t*>(text.data()),
                                            static_cast<uint32_t>(text.size()), 0);
    ASSERT_EQ(r, c.result);
    EXPECT_EQ(g.glue.chainText[0], c.expected);
    EXPECT_EQ(g.core.GetChain(0) != nullptr, c.fromStorage && c.result == ZV_OK);
  }
}

TEST(MixDocument, AFailedReadChangesNothing) {
  // A main chain file that is gone fails the whole read, so the pan of 3 in the same document must
  // not have been applied: such files have to be resolved before the core is touched.
  const std::string texts[] = {
      Doc(" fx=\"no/such/chain.fxm\"",
          "  <track id=\"0\" pan=\"3\"> </track>\n"),  // main chain file gone
      "<options><global tempo=\"90\"/></options>",     // not a mix
      "",                                              // empty
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    GlueRig g;
    g.rig.AddFile("a.wav", ShortWav(500));
    // Something must be loaded first, so that a read which clears the grid before it fails would
    // show as a lost cell or a pan other than 20.
    ASSERT_EQ(g.core.SetCellFile(0, 0, "a.wav"), ZV_OK);
    g.core.trackPan[0] = 20;
    g.root.Write("bad.tonmesh", text);
    EXPECT_EQ(g.glue.ReadMix("bad.tonmesh", nullptr, 0, 0), ZV_ERR_ARG);
    EXPECT_EQ(g.core.GetCell(0, 0)->content.text, "a.wav");
    EXPECT_NE(g.core.GetCell(0, 0)->content.pcm, nullptr);
    EXPECT_EQ(g.core.trackPan[0], 20);
  }
  GlueRig g;
  EXPECT_EQ(g.glue.ReadMix("absent.tonmesh", nullptr, 0, 0), ZV_ERR_ARG);
}

// A mix that does not open says why, in words that follow its file's name;
// a file that is there but cannot be read is not passed over for the
// archives' mix of that name.
TEST(MixDocument, AMixThatDoesNotOpenSaysWhy) {
  struct Case {
    const char* name;
    std::function<void(GlueRig&, const std::string& full)> make;
    const char* why;
  };
  // The reason is worded to follow a file name. The FIFO row also guards against a hang: opening a
  // FIFO for reading waits for a writer, so the kind of file has to be found out without a plain
  // blocking open.
  const Case cases[] = {
      {"missing", [](GlueRig&, const std::string&) {}, "cannot be read (No such file or directory)"},
      {"a folder",
       [](GlueRig&, const std::string& full) { std::filesystem::create_directories(full); },
       "is a folder"},
      {"a FIFO", [](GlueRig&, const std::string& full) { ::mkfifo(full.c_str(), 0600); },
       "is not a regular file"},
      {"empty", [](GlueRig& g, const std::string&) { g.root.Write("mixes/a.tonmesh", ""); },
       "is empty"},
      {"no mix", [](GlueRig& g, const std::string&) { g.root.Write("mixes/a.tonmesh", "\x89PNG"); },
       "holds no mix"},
      {"too large",
       [](GlueRig& g, const std::string& full) {
         // A valid document is stretched with zero bytes to one byte past the limit, so that its
         // size is what refuses it.
         g.root.Write("mixes/a.tonmesh", Doc("", ""));
         ::truncate(full.c_str(), TONMESH_MIX_MAX_BYTES + 1);
       },
       "is larger than 16 MiB"},
      {"not readable by its user",
       [](GlueRig& g, const std::string& full) {
         g.root.Write("mixes/a.tonmesh", Doc("", ""));
         ::chmod(full.c_str(), 0);
       },
       "cannot be read (Permission denied)"},
      {"in a folder its user cannot search",
       [](GlueRig& g, const std::string&) {
         g.root.Write("mixes/a.tonmesh", Doc("", ""));
         ::chmod((g.root / "mixes").c_str(), 0);
       },
       "cannot be read (Permission denied)"},
  };
  ZvTempFolder elsewhere;
  ASSERT_EQ(::chmod(elsewhere.path().c_str(), 0755), 0);
  const std::string zip = elsewhere / "content.zip";
  // The archive holds a readable mix of the same name. It is mounted after the first two reads of
  // each case, and then must answer for the file that is not on disk and for none of the others.
  ASSERT_TRUE(WriteZip(zip, {{"mixes/a.tonmesh", Doc(" tempo=\"99\"", "")}}));
  // The superuser reads anything: the reads run as nobody, whom the rig's
  // folders let through.
  const bool root = ::geteuid() == 0;
  // Just the effective user changes, so the process can switch back to root afterwards. If either
  // switch fails the result is ZV_ERR_UNKNOWN, which does not match the ZV_ERR_ARG the cases
  // expect.
  auto asNobody = [root](const std::function<ZvResult()>& read) {
    if (root && ::seteuid(65534) != 0) return ZV_ERR_UNKNOWN;
    const ZvResult r = read();
    if (root && ::seteuid(0) != 0) return ZV_ERR_UNKNOWN;
    return r;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlueRig g;
    g.glue.mixesFolder = "mixes";
    std::filesystem::create_directories(g.root / "mixes");
    // The other user must be able to enter the rig's folder, or each case would end in a
    // permission error that is not the one under test.
    ASSERT_EQ(::chmod(g.root.path().c_str(), 0755), 0);
    const std::string full = g.root / "mixes/a.tonmesh";
    c.make(g, full);
    EXPECT_EQ(asNobody([&g] { return g.glue.OpenMixByPath("mixes/a.tonmesh", nullptr, 0, 0); }),
              ZV_ERR_ARG);
    EXPECT_EQ(g.glue.readFailure, c.why);
    // Both ways of opening must give the reason themselves, so it is emptied between them.
    g.glue.readFailure.clear();
    EXPECT_EQ(asNobody([&g] { return g.glue.ReadMix("mixes/a.tonmesh", nullptr, 0, 0); }),
              ZV_ERR_ARG);
    EXPECT_EQ(g.glue.readFailure, c.why);
    EXPECT_EQ(g.core.tempo.tempo, 120) << "nothing changed";
    // Only where the disk has nothing do the program's archives answer.
    ASSERT_NE(g.rig.zv.fileSystem.MountZip(zip.c_str(), "", nullptr), nullptr);
    EXPECT_EQ(asNobody([&g] { return g.glue.ReadMix("mixes/a.tonmesh", nullptr, 0, 0); }) == ZV_OK,
              std::string(c.name) == "missing");
    ::chmod((g.root / "mixes").c_str(), 0755);
    ::chmod(full.c_str(), 0644);
  }
}

// A file cut short opens with the part read and a warning (a line and a
// box naming it); its path is kept so that a save over it can ask first.
TEST(MixDocument, AMixCutShortOpensWithAWarning) {
  GlueRig g;
  g.glue.mixesFolder = "mixes";
  std::string tracks;
  for (int t = 0; t < 6; ++t)
    tracks += "  <track id=\"" + std::to_string(t) + "\" pan=\"" + std::to_string(10 + t) +
              "\"> </track>\n";
  const std::string whole = Doc(" tempo=\"100\"", tracks);
  // The text ends just before track 3, so tracks 0 to 2 with pans 10 to 12 are present and the
  // closing tags are gone.
  const std::string cut = whole.substr(0, whole.find("<track id=\"3\""));
  g.root.Write("mixes/walk.tonmesh", cut);
  testing::internal::CaptureStderr();
  ASSERT_EQ(g.glue.OpenMix("mixes/walk", 0, nullptr, 0, 0), ZV_OK);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("mixes/walk.tonmesh is cut short"), std::string::npos) << said;
  const std::vector<std::string> shown = g.TakeMessages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Mix read in part: walk.tonmesh\n", 0), 0u) << shown[0];
  EXPECT_EQ(g.core.trackPan[2], 12);
  EXPECT_EQ(g.core.trackPan[3], 64) << "not in what was read";
  // The mark holds the full path on disk, though the mix was opened by a name relative to the
  // storage root and without its extension.
  EXPECT_EQ(g.glue.partialMixPath, g.glue.MakeDataPath("mixes/walk.tonmesh"));
  EXPECT_EQ(g.Stored("mixes/walk.tonmesh"), cut) << "the file is kept";
  // Reading in part does not count as an edit, so nothing calls for a backup or a save over the
  // damaged file.
  EXPECT_FALSE(g.glue.HasUnsavedChanges());
  // A whole mix clears the mark, and so does a save.
  g.root.Write("mixes/whole.tonmesh", whole);
  ASSERT_EQ(g.glue.OpenMix("mixes/whole", 0, nullptr, 0, 0), ZV_OK);
  EXPECT_EQ(g.glue.partialMixPath, "");
  EXPECT_TRUE(g.TakeMessages().empty());
  // The partial mix is opened once more so that the save has a mark to clear; after it the file
  // holds what was read.
  ASSERT_EQ(g.glue.OpenMix("mixes/walk", 0, nullptr, 0, 0), ZV_OK);
  ASSERT_EQ(g.glue.SaveMix(), ZV_OK);
  EXPECT_EQ(g.glue.partialMixPath, "");
}

// A file damaged inside (one byte changed so that it is no well-formed XML
// and a cell's file cannot be read) opens in the same way, named damaged.
TEST(MixDocument, AMixDamagedInsideOpensWithAWarning) {
  GlueRig g;
  g.glue.mixesFolder = "mixes";
  const std::string damaged =
      Doc(" tempo=\"100\"",
          "  <track id=\"0\" pan=\"10\">\n    <cell id=\"0\" &ile=\"a.wav\"> </cell>\n  </track>\n");
  g.root.Write("mixes/hurt.tonmesh", damaged);
  testing::internal::CaptureStderr();
  ASSERT_EQ(g.glue.OpenMix("mixes/hurt", 0, nullptr, 0, 0), ZV_OK);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  // The warning tells damage inside a file from one that ends early. The track's pan is still
  // read, because the spoiled attribute belongs to a cell further in.
  EXPECT_NE(said.find("mixes/hurt.tonmesh is damaged; only part of it was read"), std::string::npos)
      << said;
  const std::vector<std::string> shown = g.TakeMessages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Mix read in part: hurt.tonmesh\n", 0), 0u) << shown[0];
  EXPECT_EQ(g.core.trackPan[0], 10) << "what could be read is shown";
  EXPECT_EQ(g.glue.partialMixPath, g.glue.MakeDataPath("mixes/hurt.tonmesh"));
  EXPECT_EQ(g.Stored("mixes/hurt.tonmesh"), damaged) << "the file is kept";
}

// A backup may carry another name than its mix's ("a-2" beside another
// mix's "a"): it opens under the title written inside it, and only its own
// file goes when the mix is saved.
TEST(MixDocument, ABackupOpensUnderTheTitleInsideIt) {
  struct Case {
    const char* file;
    std::string global;
    const char* mixPath;
  };
  // The title inside is used when it is a plain file name with the mix's extension. If it is
  // absent, holds a path or ends in .txt, the backup's own name decides, number included: Night
  // Drive-2.autosave gives Night Drive-2.tonmesh. The path row matters because a save goes to
  // mixPath and would otherwise leave the mixes folder.
  const Case cases[] = {
      {"Night Drive-2.autosave", " filename=\"Night Drive.tonmesh\"", "mixes/Night Drive.tonmesh"},
      {"Night Drive-2.autosave", "", "mixes/Night Drive-2.tonmesh"},
      {"Night Drive-2.autosave", " filename=\"../x.tonmesh\"", "mixes/Night Drive-2.tonmesh"},
      {"Night Drive-2.autosave", " filename=\"Night Drive.txt\"", "mixes/Night Drive-2.tonmesh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.global);
    GlueRig g;
    g.glue.mixesFolder = "mixes";
    const std::string other = Doc(" tempo=\"77\" filename=\"Night Drive.tonmesh\"", "");
    g.root.Write("mixes/Night Drive.autosave", other);
    g.root.Write(std::string("mixes/") + c.file, Doc(" tempo=\"111\"" + c.global, ""));
    ASSERT_EQ(g.glue.OpenMix((std::string("mixes/") + c.file).c_str(), 0, nullptr, 0, 0), ZV_OK);
    EXPECT_EQ(g.glue.mixPath, c.mixPath);
    ASSERT_EQ(g.glue.SaveMix(), ZV_OK);
    EXPECT_NE(g.Stored(c.mixPath).find("tempo=\"111\""), std::string::npos);
    // Taking off the six characters of "mixes/" gives the names as Listing returns them. Two files
    // must be left, the other mix's backup and the saved mix. Sorting is needed because "-2" comes
    // before the dot.
    std::vector<std::string> left = {"Night Drive.autosave", std::string(c.mixPath).substr(6)};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(g.Listing("mixes"), left);
    EXPECT_EQ(g.Stored("mixes/Night Drive.autosave"), other);
  }
  // What the glue writes into a backup names the mix it keeps.
  GlueRig g;
  g.glue.mixesFolder = "mixes";
  g.root.Write("mixes/Night Drive.tonmesh", Doc("", ""));
  g.root.Write("mixes/Night Drive.autosave", Doc(" tempo=\"77\"", ""));
  ASSERT_EQ(g.glue.OpenMix("mixes/Night Drive", 0, nullptr, 0, 0), ZV_OK);
  g.core.trackPan[0] = 10;
  ASSERT_EQ(g.glue.BackUpUnsavedMix(), ZV_OK);
  // Night Drive.autosave was there before, so the backup takes the next name, and the title
  // written inside is what tells the second rig which mix it is of.
  ASSERT_EQ(g.glue.StateMixPath(), "mixes/Night Drive-2.autosave");
  GlueRig next;
  next.glue.mixesFolder = "mixes";
  next.root.Write("mixes/Night Drive-2.autosave", g.Stored("mixes/Night Drive-2.autosave"));
  ASSERT_EQ(next.glue.OpenMix("mixes/Night Drive-2.autosave", 0, nullptr, 0, 0), ZV_OK);
  EXPECT_EQ(next.glue.mixName, "Night Drive");
  EXPECT_EQ(next.core.trackPan[0], 10);
}

// "Don't save" drops the changes and the mix's backups with them; another
// mix's backup stays.
// A save under a title, or backups discarded, tells the state at once,
// while the backups it replaces are still there: a state written then names
// the saved file (or the mix itself), never a removed backup.
TEST(MixDocument, TheStateLearnsOfASaveBeforeItsBackupsGo) {
  struct Case {
    const char* name;
    std::function<void(QelAppTonmeshCoreGlue&)> act;
    const char* named;  // StateMixPath when told
  };
  const Case cases[] = {
      {"saved under a title",
       [](QelAppTonmeshCoreGlue& glue) {
         glue.mixName = "Keep1";
         ASSERT_EQ(glue.SaveMix(), ZV_OK);
       },
       "mixes/Keep1.tonmesh"},
      {"discarded", [](QelAppTonmeshCoreGlue& glue) { glue.DiscardUnsavedChanges(); },
       "mixes/opening.tonmesh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlueRig g;
    g.glue.mixesFolder = "mixes";
    g.root.Write("mixes/opening.autosave", Doc(" tempo=\"100\"", ""));
    ASSERT_EQ(g.glue.OpenMix("mixes/opening.autosave", 0, nullptr, 0, 0), ZV_OK);
    EXPECT_EQ(g.glue.StateMixPath(), "mixes/opening.autosave") << "kept until saved";
    g.core.trackPan[0] = 10;
    int told = 0;
    // Set after opening and editing, so that it counts the one call made by the action. The checks
    // run inside it because the order can be seen nowhere else: by the time act returns the backup
    // is removed.
    g.glue.onStateMixChanged = [&] {
      ++told;
      // After a discard this names mixes/opening.tonmesh, which does not exist in this test. What
      // counts is that the backup about to be deleted is no longer named.
      EXPECT_EQ(g.glue.StateMixPath(), c.named);
      EXPECT_TRUE(g.root.Exists("mixes/opening.autosave")) << "not yet removed";
    };
    c.act(g.glue);
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(g.root.Exists("mixes/opening.autosave"));
  }
}

// A state naming a backup that is gone opens the mix it was of.
TEST(MixDocument, AGoneBackupInTheStateOpensItsMix) {
  GlueRig g;
  g.glue.mixesFolder = "mixes";
  g.root.Write("mixes/Keep1.tonmesh", Doc("", ""));
  g.root.Write("mixes/Night.tonmesh", Doc("", ""));
  g.root.Write("mixes/there.autosave", Doc("", ""));
  struct Case {
    const char* state;
    const char* opens;
  };
  // A path that exists or that is no backup is returned as it is, even for a mix that is gone. A
  // backup that is gone turns into its mix: Keep1.autosave into Keep1.tonmesh, and
  // Night-2.autosave into Night.tonmesh by taking off the number. Where there is no such mix
  // either, as for opening, the result is empty.
  const Case cases[] = {
      {"mixes/Keep1.tonmesh", "mixes/Keep1.tonmesh"},
      {"mixes/there.autosave", "mixes/there.autosave"},
      {"mixes/Keep1.autosave", "mixes/Keep1.tonmesh"},
      {"mixes/Night-2.autosave", "mixes/Night.tonmesh"},
      {"mixes/opening.autosave", ""},
      {"mixes/gone.tonmesh", "mixes/gone.tonmesh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(g.glue.StateMixToOpen(c.state), c.opens);
  }
}

TEST(MixDocument, DiscardedChangesTakeTheirBackupsAlong) {
  GlueRig g;
  g.glue.mixesFolder = "mixes";
  g.root.Write("mixes/b.autosave", Doc(" tempo=\"77\"", ""));
  g.root.Write("mixes/a.autosave", Doc(" tempo=\"100\" filename=\"a.tonmesh\"", ""));
  ASSERT_EQ(g.glue.OpenMix("mixes/a.autosave", 0, nullptr, 0, 0), ZV_OK);
  g.core.trackPan[0] = 10;
  ASSERT_EQ(g.glue.BackUpUnsavedMix(), ZV_OK);
  ASSERT_TRUE(g.glue.HasUnsavedChanges());
  g.glue.DiscardUnsavedChanges();
  EXPECT_FALSE(g.glue.HasUnsavedChanges());
  EXPECT_EQ(g.Listing("mixes"), std::vector<std::string>{"b.autosave"});
  // After the discard the present content counts as unchanged, so asking for a backup again
  // succeeds but writes nothing.
  ASSERT_EQ(g.glue.BackUpUnsavedMix(), ZV_OK);
  EXPECT_EQ(g.Listing("mixes"), std::vector<std::string>{"b.autosave"}) << "nothing to keep";
}

// A mix the start could not read stays the state's until another is
// opened, started or saved; edits and backups of what is shown meanwhile
// do not replace it.
TEST(MixDocument, AHeldMixStaysTheStatesUntilAnotherIsChosen) {
  struct Case {
    const char* name;
    std::function<void(GlueRig&)> choose;
    bool held;
  };
  const Case cases[] = {
      {"an edit and its backup",
       [](GlueRig& g) {
         g.core.trackPan[0] = 10;
         g.glue.BackUpUnsavedMix();
       },
       true},
      {"a mix that does not open", [](GlueRig& g) { g.glue.OpenMix("mixes/none", 0, nullptr, 0, 0); },
       true},
      {"another mix opened", [](GlueRig& g) { g.glue.OpenMix("mixes/b", 0, nullptr, 0, 0); }, false},
      {"a new mix", [](GlueRig& g) { g.glue.NewMix(); }, false},
      {"a save", [](GlueRig& g) { g.glue.SaveMix(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlueRig g;
    g.glue.mixesFolder = "mixes";
    g.root.Write("mixes/b.tonmesh", Doc("", ""));
    // The held path and pack are set by hand, in place of a start that could not read its mix.
    g.glue.heldMixPath = "mixes/Walk five.tonmesh";
    g.glue.heldPack = "demo";
    c.choose(g);
    // Comparing two truth values checks both directions at once. An open that fails is no choice,
    // since it puts no other mix in place.
    EXPECT_EQ(g.glue.StateMixPath() == "mixes/Walk five.tonmesh", c.held) << g.glue.StateMixPath();
  }
}

TEST(MixDocument, AnOpenedBackupGoesOnlyAfterTheNextSave) {
  GlueRig g;
  g.glue.mixesFolder = "mixes";
  g.root.Write("mixes/song.autosave", Doc(" tempo=\"111\"", ""));
  ASSERT_EQ(g.glue.OpenMix("mixes/song.autosave", 0, nullptr, 0, 0), ZV_OK);
  EXPECT_EQ(g.glue.mixPath, "mixes/song.tonmesh");
  EXPECT_EQ(g.glue.mixName, "song");
  EXPECT_TRUE(g.root.Exists("mixes/song.autosave"));

  // The backup itself being rewritten, and a save that fails, keep it.
  ASSERT_EQ(g.glue.SaveMix(".autosave"), ZV_OK);
  EXPECT_TRUE(g.root.Exists("mixes/song.autosave"));
  // With the rename failing, the backup is still the one file on disk that holds this mix, so it
  // may go only once the mix's own file is in place.
  g.glue.renameFile = FailRename;
  EXPECT_EQ(g.glue.SaveMix(), ZV_ERR_ARG);
  EXPECT_TRUE(g.root.Exists("mixes/song.autosave"));
  EXPECT_FALSE(g.root.Exists("mixes/song.tonmesh"));
  g.glue.renameFile = nullptr;
  ASSERT_EQ(g.glue.SaveMix(), ZV_OK);
  EXPECT_TRUE(g.root.Exists("mixes/song.tonmesh"));
  EXPECT_FALSE(g.root.Exists("mixes/song.autosave"));
  EXPECT_NE(g.Stored("mixes/song.tonmesh").find("tempo=\"111\""), std::string::npos);
}

TEST(MixDocument, UnsavedChangesAreBackedUpBeforeAnotherMixReplacesThem) {
  struct Case {
    const char* name;
    bool change;
    std::function<void(GlueRig&)> replace;
    // Read from memory: no file holds it until it is saved.
    bool imported = false;
  } cases[] = {
      {"open, unchanged", false, [](GlueRig& g) { g.glue.OpenMix("mixes/b", 0, nullptr, 0, 0); }},
      {"open", true, [](GlueRig& g) { g.glue.OpenMix("mixes/b", 0, nullptr, 0, 0); }},
      {"a new mix", true, [](GlueRig& g) { g.glue.NewMix(); }},
      {"the list's New Empty", true,
       [](GlueRig& g) { g.glue.HandleFileListSelect("mixes/New Empty.tonmesh", 0); }},
      {"an imported text", true,
       [](GlueRig& g) {
         // The bytes are read in place of a file, and the path is just a name to save under. That
         // is why this case alone has unsaved changes right after opening.
         const std::string text = Doc(" tempo=\"99\"", "");
         g.glue.OpenMixByPath("mixes/t.tonmesh", reinterpret_cast<const uint8_t*>(text.data()),
                              static_cast<uint32_t>(text.size()), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlueRig g;
    g.glue.mixesFolder = "mixes";
    g.root.Write("mixes/a.tonmesh", Doc(" tempo=\"100\"", "  <track id=\"1\" pan=\"30\"> </track>\n"));
    g.root.Write("mixes/b.tonmesh", Doc(" tempo=\"120\"", ""));
    ASSERT_EQ(g.glue.OpenMix("mixes/a", 0, nullptr, 0, 0), ZV_OK);
    EXPECT_FALSE(g.glue.HasUnsavedChanges());
    // The pan is written straight into the core without telling the glue, so unsaved changes must
    // be found by comparing the present mix and not by a flag that an edit sets.
    if (c.change) g.core.trackPan[1] = 99;
    EXPECT_EQ(g.glue.HasUnsavedChanges(), c.change);
    c.replace(g);
    // The backup has to be made while the old mix is still loaded, and none may appear when
    // nothing was changed.
    EXPECT_EQ(g.root.Exists("mixes/a.autosave"), c.change);
    EXPECT_EQ(g.glue.HasUnsavedChanges(), c.imported) << "the new mix is as it was read";
    EXPECT_EQ(g.glue.StateMixPath(), g.glue.mixPath);
    if (!c.change) continue;
    // The backup opens as the mix with its changes, and is gone once the
    // mix is saved.
    ASSERT_EQ(g.glue.OpenMix("mixes/a.autosave", 0, nullptr, 0, 0), ZV_OK);
    EXPECT_EQ(g.glue.mixPath, "mixes/a.tonmesh");
    EXPECT_EQ(g.core.trackPan[1], 99);
    EXPECT_TRUE(g.glue.HasUnsavedChanges()) << "not saved until it is saved";
    ASSERT_EQ(g.glue.SaveMix(), ZV_OK);
    EXPECT_FALSE(g.root.Exists("mixes/a.autosave"));
    EXPECT_FALSE(g.glue.HasUnsavedChanges());
    EXPECT_NE(g.Stored("mixes/a.tonmesh").find("pan=\"99\""), std::string::npos);
  }
}

TEST(MixDocument, AtShutDownTheBackupIsWhereTheStatePoints) {
  GlueRig g;
  g.glue.mixesFolder = "mixes";
  g.root.Write("mixes/a.tonmesh", Doc(" tempo=\"100\"", ""));
  ASSERT_EQ(g.glue.OpenMix("mixes/a", 0, nullptr, 0, 0), ZV_OK);
  ASSERT_EQ(g.glue.BackUpUnsavedMix(), ZV_OK);
  EXPECT_FALSE(g.root.Exists("mixes/a.autosave")) << "nothing to keep";
  EXPECT_EQ(g.glue.StateMixPath(), "mixes/a.tonmesh");
  g.core.trackPan[0] = 10;
  g.glue.shuttingDown = 1;
  ASSERT_EQ(g.glue.BackUpUnsavedMix(), ZV_OK);
  // The state has to name the backup now, as the next start would otherwise open the mix without
  // its last changes.
  EXPECT_EQ(g.glue.StateMixPath(), "mixes/a.autosave");
  EXPECT_EQ(g.Stored("mixes/a.tonmesh"), Doc(" tempo=\"100\"", "")) << "the mix itself stays";
  EXPECT_NE(g.Stored("mixes/a.autosave").find("pan=\"10\""), std::string::npos);
  // Saving deletes a backup written for the mix, too.
  ASSERT_EQ(g.glue.SaveMix(), ZV_OK);
  EXPECT_FALSE(g.root.Exists("mixes/a.autosave"));
  EXPECT_EQ(g.glue.StateMixPath(), "mixes/a.tonmesh");
}

// A change goes to the mix's backup a few seconds after it was made (the
// tick asks; at most one write per delay, none without a change), so a
// killed program loses at most those seconds. A backup another mix of the
// same name left is never replaced or removed: this mix takes the next free
// name. The mix list shows the backups so they can be reopened.
TEST(MixDocument, ChangesReachTheBackupSoonAndOtherBackupsStay) {
  GlueRig g;
  g.glue.mixesFolder = "mixes";
  g.root.Write("mixes/a.tonmesh", Doc(" tempo=\"100\"", ""));
  const std::string older = Doc(" tempo=\"77\"", "");
  g.root.Write("mixes/a.autosave", older);  // another session's "a"
  ASSERT_EQ(g.glue.OpenMix("mixes/a", 0, nullptr, 0, 0), ZV_OK);
  const uint32_t delay = QelAppTonmeshCoreGlue::kBackupDelayMs;
  // Time is passed in, so the test does not have to wait. The first look finds nothing changed but
  // still starts the delay: half a delay later the new change is not written yet, and a full delay
  // after that look it is.
  uint32_t now = 100000;
  EXPECT_FALSE(g.glue.BackUpSoon(now)) << "nothing changed";
  g.core.trackPan[0] = 10;
  EXPECT_FALSE(g.glue.BackUpSoon(now + delay / 2)) << "too soon after the last look";
  now += delay;
  ASSERT_TRUE(g.glue.BackUpSoon(now));
  EXPECT_NE(g.Stored("mixes/a-2.autosave").find("pan=\"10\""), std::string::npos);
  // This backup was there before the mix was opened, so it counts as another mix's and must keep
  // its bytes.
  EXPECT_EQ(g.Stored("mixes/a.autosave"), older);
  EXPECT_EQ(g.glue.StateMixPath(), "mixes/a-2.autosave");
  now += delay;
  EXPECT_FALSE(g.glue.BackUpSoon(now)) << "the same content is not written again";
  g.core.trackPan[0] = 20;
  now += delay;
  ASSERT_TRUE(g.glue.BackUpSoon(now));
  EXPECT_NE(g.Stored("mixes/a-2.autosave").find("pan=\"20\""), std::string::npos);
  // The dash sorts before the dot, so a-2.autosave comes first. The second write replaced the same
  // backup and did not take a further number.
  EXPECT_EQ(g.Listing("mixes"), (std::vector<std::string>{"a-2.autosave", "a.autosave", "a.tonmesh"}));
  // The list offers both backups.
  std::vector<std::string> rows;
  ASSERT_EQ(g.glue.FillMixList(&rows), ZV_OK);
  for (const char* name : {"a.autosave", "a-2.autosave", "a.tonmesh"}) {
    SCOPED_TRACE(name);
    EXPECT_NE(std::find(rows.begin(), rows.end(), name), rows.end());
  }
  // Saving removes this mix's backup only.
  ASSERT_EQ(g.glue.SaveMix(), ZV_OK);
  EXPECT_EQ(g.Listing("mixes"), (std::vector<std::string>{"a.autosave", "a.tonmesh"}));
  EXPECT_EQ(g.Stored("mixes/a.autosave"), older);
  now += delay;
  EXPECT_FALSE(g.glue.BackUpSoon(now)) << "saved";
  // The older backup reopens as its mix, and its own backup is itself.
  ASSERT_EQ(g.glue.OpenMix("mixes/a.autosave", 0, nullptr, 0, 0), ZV_OK);
  g.core.trackPan[0] = 30;
  now += delay;
  ASSERT_TRUE(g.glue.BackUpSoon(now));
  EXPECT_NE(g.Stored("mixes/a.autosave").find("pan=\"30\""), std::string::npos);
  EXPECT_EQ(g.Listing("mixes"), (std::vector<std::string>{"a.autosave", "a.tonmesh"}));
}

TEST(MixDocument, AFailedBackupOrSettingsWriteIsToldOnce) {
  GlueRig g;
  g.glue.mixesFolder = "mixes";
  g.root.Write("mixes/a.tonmesh", Doc(" tempo=\"100\"", ""));
  ASSERT_EQ(g.glue.OpenMix("mixes/a", 0, nullptr, 0, 0), ZV_OK);
  g.TakeMessages();
  g.glue.renameFile = FailRename;  // as on a full or read-only storage root
  // While the window runs: one box, whatever fails after it.
  EXPECT_EQ(g.glue.WriteOptions(), ZV_ERR_ARG);
  EXPECT_EQ(g.glue.WriteOptions(), ZV_ERR_ARG);
  g.core.trackPan[0] = 10;
  EXPECT_EQ(g.glue.BackUpUnsavedMix(), ZV_ERR_ARG);
  const std::vector<std::string> shown = g.TakeMessages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].rfind("Not saved: ", 0), 0u) << shown[0];
  EXPECT_TRUE(g.rig.ctx.unsavedAtExit.empty());
  // At shut-down: no box, every file listed for the program to name.
  g.glue.shuttingDown = 1;
  EXPECT_EQ(g.glue.BackUpUnsavedMix(), ZV_ERR_ARG);
  EXPECT_EQ(g.glue.WriteOptions(), ZV_ERR_ARG);
  EXPECT_TRUE(g.TakeMessages().empty());
  // The list follows the order of the calls, backup first and options second. Both go here and not
  // into a box because shuttingDown was set before them.
  ASSERT_EQ(g.rig.ctx.unsavedAtExit.size(), 2u);
  EXPECT_NE(g.rig.ctx.unsavedAtExit[0].find("mixes/a.autosave"), std::string::npos);
  EXPECT_NE(g.rig.ctx.unsavedAtExit[1].find("options.xml"), std::string::npos);
  EXPECT_EQ(g.glue.StateMixPath(), "mixes/a.tonmesh") << "the state points at what is there";
}

TEST(MixDocument, AnInterruptedSaveKeepsTheOldMix) {
  GlueRig g;
  const std::string path = "corvastrelle/tonmesh/mixes/keep.tonmesh";
  g.root.Write(path, "old mix");
  g.TakeMessages();
  g.glue.renameFile = FailRename;  // the save stops between write and rename
  EXPECT_EQ(g.glue.WriteMix(path.c_str()), ZV_ERR_ARG);
  EXPECT_EQ(g.Stored(path), "old mix");
  EXPECT_EQ(g.Listing("corvastrelle/tonmesh/mixes"), std::vector<std::string>{"keep.tonmesh"});
  EXPECT_EQ(g.TakeMessages(),
            std::vector<std::string>{
                "Save failed: The mix could not be saved. The previous file was kept."});
  // The marker of a running save has to be cleared on the failing path too, not just at a normal
  // end.
  EXPECT_EQ(g.glue.saving, 0);
  // Under a title no file had, there was nothing to keep.
  EXPECT_EQ(g.glue.WriteMix("corvastrelle/tonmesh/mixes/new.tonmesh"), ZV_ERR_ARG);
  EXPECT_EQ(g.TakeMessages(),
            std::vector<std::string>{"Save failed: The mix could not be saved. No file was "
                                     "written under this title."});
  EXPECT_EQ(g.Listing("corvastrelle/tonmesh/mixes"), std::vector<std::string>{"keep.tonmesh"});
}

TEST(MixDocument, ASaveIntoAReadOnlyFolderFails) {
  GlueRig g;
  const std::string folder = "corvastrelle/tonmesh/mixes";
  g.root.Write(folder + "/keep.tonmesh", "old mix");
  ASSERT_EQ(::chmod(g.root.path().c_str(), 0755), 0);
  for (const char* f : {"corvastrelle", "corvastrelle/tonmesh"})
    ASSERT_EQ(::chmod((g.root / f).c_str(), 0755), 0);
  // Without write permission on this folder no temporary file can be made beside the target. The
  // folders above are opened up first, so that the other user can reach it and the failure comes
  // from here.
  ASSERT_EQ(::chmod((g.root / folder).c_str(), 0555), 0);
  g.TakeMessages();
  // The superuser writes anywhere: the save runs as nobody.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::seteuid(65534), 0);
  }
  // The results are kept and checked after the user is switched back. A failing ASSERT in between
  // would leave this test, and those after it, running as nobody.
  const ZvResult r = g.glue.WriteMix((folder + "/keep.tonmesh").c_str());
  const ZvResult r2 = g.glue.WriteMix((folder + "/new.tonmesh").c_str());
  if (root) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  ::chmod((g.root / folder).c_str(), 0755);
  EXPECT_EQ(r, ZV_ERR_ARG);
  EXPECT_EQ(r2, ZV_ERR_ARG);
  EXPECT_EQ(g.Stored(folder + "/keep.tonmesh"), "old mix");
  EXPECT_EQ(g.Listing(folder), std::vector<std::string>{"keep.tonmesh"});
  EXPECT_EQ(g.TakeMessages().size(), 2u);
  EXPECT_NE(g.glue.mixPath, folder + "/new.tonmesh") << "a failed save records no path";
}

// Kept files behind links that lead out of the storage folder are not
// written: the outside file stays byte for byte, one line names the kept
// file, and no "not saved" is listed for it (it is no full or read-only
// folder).
TEST(MixDocument, AKeptFileBehindALinkOutIsNotWritten) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    const char* link;    // below the root, made a link to outside/target
    int kind;            // the link names 0 the file, 1 a folder, 2 nothing yet
    const char* writes;  // options, save or save more
    const char* said;    // in the one line
  };
  // The rows cover an existing file, a folder and a name outside that does not exist yet. The last
  // matters because writing through such a link would create the file outside. The folder rows
  // check that the whole path is resolved and not just its last part.
  const Case cases[] = {
      {"options.xml", "corvastrelle/tonmesh/configuration/options.xml", 0, "options",
       "options.xml leads out of the storage folder"},
      {"the configuration folder", "corvastrelle/tonmesh/configuration", 1, "options",
       "options.xml leads out of the storage folder"},
      {"a saved mix", "mixes/b.tonmesh", 0, "save", "b.tonmesh leads out"},
      {"a new mix's name a link to nothing yet", "mixes/b.tonmesh", 2, "save",
       "b.tonmesh leads out"},
      {"a folder of mixes", "mixes/more", 1, "save more", "more/b.tonmesh leads out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GlueRig g;
    ZvTempFolder outside;
    outside.Write("target", "the user's own");
    outside.Write("folder/options.xml", "the user's own");
    g.glue.mixesFolder = "mixes";
    g.root.Write("mixes/a.tonmesh", Doc(" tempo=\"100\"", ""));
    ASSERT_EQ(g.glue.OpenMix("mixes/a", 0, nullptr, 0, 0), ZV_OK);
    fs::create_directories(fs::path(g.root / c.link).parent_path());
    if (c.kind == 1) {
      fs::create_directory_symlink(outside / "folder", g.root / c.link);
    } else {
      fs::create_symlink(outside / (c.kind == 0 ? "target" : "new"), g.root / c.link);
    }
    // This setting belongs to the process and not to the rig, so it is put back to null below
    // before the first check.
    PfKeptFolder_Set(g.root.path().c_str());
    g.TakeMessages();
    // At shut-down a failed write is normally added to unsavedAtExit, which gives the check for an
    // empty list its meaning. The new pan and volume give the mix and the options something to
    // write.
    g.glue.shuttingDown = 1;
    g.core.trackPan[0] = 10;
    g.glue.SetVolumeIndex(60);
    testing::internal::CaptureStderr();
    const std::string what = c.writes;
    ZvResult r = ZV_OK;
    if (what == "options") r = g.glue.WriteOptions();
    if (what == "save") r = g.glue.WriteMix("mixes/b.tonmesh");
    if (what == "save more") r = g.glue.WriteMix("mixes/more/b.tonmesh");
    const std::string said = testing::internal::GetCapturedStderr();
    PfKeptFolder_Set(nullptr);
    EXPECT_EQ(r, ZV_ERR_ARG);
    EXPECT_EQ(outside.Read("target"), "the user's own");
    EXPECT_EQ(outside.Read("folder/options.xml"), "the user's own");
    // The outside folder began with two entries, target and folder. A third would be a temporary
    // file, or a new file made through the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator{}), 2)
        << "no temporary file outside";
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_TRUE(g.rig.ctx.unsavedAtExit.empty());
  }
}

// A storage folder that went away (its card pulled: another folder, or
// none, at its path) gets nothing more: Save says it failed, one line says
// why, and neither the mix, the backup nor the options remake its tree.
TEST(MixDocument, NothingIsWrittenInAStorageFolderThatWentAway) {
  namespace fs = std::filesystem;
  for (const bool emptyFolderLeft : {true, false}) {
    SCOPED_TRACE(emptyFolderLeft ? "an empty mount point left" : "nothing left");
    GlueRig g;
    g.glue.mixesFolder = "corvastrelle/tonmesh/mixes";
    g.root.Write("corvastrelle/tonmesh/mixes/a.tonmesh", Doc(" tempo=\"100\"", ""));
    ASSERT_EQ(g.glue.OpenMix("corvastrelle/tonmesh/mixes/a", 0, nullptr, 0, 0), ZV_OK);
    PfKeptFolder_Set(g.root.path().c_str());
    // The catalogue lies in the storage root too: its texts are read first.
    g.glue.GetText(TONMESH_MSG_SAVE_FAILED_TEXT);
    g.glue.GetText(TONMESH_MSG_SAVE_FAILED_TITLE);
    // Renaming keeps the content for the check at the end while nothing is left at the path, as
    // when a card is pulled. One round then puts an empty folder there, like a bare mount point.
    fs::rename(g.root.path(), g.root.path() + ".card");
    if (emptyFolderLeft) fs::create_directory(g.root.path());
    g.TakeMessages();
    g.core.trackPan[0] = 10;
    g.glue.SetVolumeIndex(60);
    testing::internal::CaptureStderr();
    // Five writes are refused, three while running and two at shut-down, yet one line is printed
    // for all of them and one box is shown, for the save.
    EXPECT_EQ(g.glue.WriteMix("corvastrelle/tonmesh/mixes/a.tonmesh"), ZV_ERR_ARG);
    EXPECT_EQ(g.glue.BackUpUnsavedMix(), ZV_ERR_ARG);
    EXPECT_EQ(g.glue.WriteOptions(), ZV_ERR_ARG);
    g.glue.shuttingDown = 1;
    EXPECT_EQ(g.glue.BackUpUnsavedMix(), ZV_ERR_ARG);
    EXPECT_EQ(g.glue.WriteOptions(), ZV_ERR_ARG);
    const std::string said = testing::internal::GetCapturedStderr();
    PfKeptFolder_Set(nullptr);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("storage folder " + g.root.path() + " is gone"), std::string::npos) << said;
    EXPECT_EQ(g.TakeMessages(), std::vector<std::string>{
                                    "Save failed: The mix could not be saved. The previous file "
                                    "was kept."});
    EXPECT_TRUE(g.rig.ctx.unsavedAtExit.empty());
    if (emptyFolderLeft) {
      EXPECT_TRUE(fs::is_empty(g.root.path())) << "its tree is not made again";
    } else {
      EXPECT_FALSE(fs::exists(g.root.path()));
    }
    std::ifstream kept(g.root.path() + ".card/corvastrelle/tonmesh/mixes/a.tonmesh");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), Doc(" tempo=\"100\"", ""))
        << "the mix on the card as it was";
    // The renamed folder is no longer at the path the rig knows, so it is removed by hand.
    fs::remove_all(g.root.path() + ".card");
  }
}

TEST(MixDocument, RandomiseFillsTemplateTracksFromThePacks) {
  GlueRig g;
  FakePacks packs;
  packs.files["loopbeats1"] = {{"zero.wav", 0}, {"beat.wav", 88200}};
  packs.files["loopbeats2"] = packs.files["loopbeats1"];
  g.glue.packs = &packs;
  g.rig.AddFile("corvastrelle/tonmesh/paks/loopbeats1/beat.wav", ShortWav(700));
  g.rig.AddFile("corvastrelle/tonmesh/paks/loopbeats2/beat.wav", ShortWav(700));
  g.root.Write("t.tonmesh",
               Doc(" tempo=\"0\" root=\"C\"",
                   "  <track id=\"0\" midivol=\"87\"> <cell id=\"0\" type=\"1\"> </cell> </track>\n"
                   "  <track id=\"1\" midivol=\"88\"> </track>\n"));
  // A fixed seed makes the draw repeatable. The last argument of ReadMix, 1 here, asks for the
  // random fill.
  g.glue.random.x = 12345;
  ASSERT_EQ(g.glue.ReadMix("t.tonmesh", nullptr, 0, 1), ZV_OK);
  const std::string& file = g.core.GetCell(0, 0)->content.text;
  EXPECT_EQ(file.rfind("corvastrelle/tonmesh/paks/loopbeats", 0), 0u) << file;
  // Loaded samples show that the file was drawn before the cells were loaded, in the same read,
  // and that it replaced the type the cell had in the document.
  EXPECT_NE(g.core.GetCell(0, 0)->content.pcm, nullptr);
  EXPECT_GE(g.glue.volumeIndex[0], 28);
  EXPECT_TRUE(g.core.GetCell(0, 1)->content.text.empty()) << "no generative packs: left empty";
  // The tempo of 0 in the document asks for a random one, which replaces the 20 that reading alone
  // would leave.
  EXPECT_GE(g.core.tempo.tempo, 60);
  EXPECT_LE(g.core.tempo.tempo, 140);
  // A mix outside any pack's folder that names no pack keeps the current one.
  EXPECT_TRUE(packs.selected.empty());
  // One that names its pack inside selects it.
  g.root.Write("u.tonmesh", Doc(" tempo=\"120\" pak=\"loopbeats2\"", ""));
  ASSERT_EQ(g.glue.ReadMix("u.tonmesh", nullptr, 0, 0), ZV_OK);
  EXPECT_EQ(packs.selected, std::vector<std::string>{"loopbeats2"});
  g.root.Write("v.tonmesh", Doc(" tempo=\"120\" pak=\"../up\"", ""));
  ASSERT_EQ(g.glue.ReadMix("v.tonmesh", nullptr, 0, 0), ZV_OK);
  // The count stays at 1: a pack name with a path in it selects nothing, and the mix still opens.
  EXPECT_EQ(packs.selected.size(), 1u);
}

TEST(MixDocument, RandomiseDrawsOnlyFromUsablePacks) {
  // loopbeats1 is installed but its content may not be used: every draw
  // comes from loopbeats2, and with both locked the track stays empty.
  GlueRig g;
  FakePacks packs;
  packs.files["loopbeats1"] = {{"beat.wav", 88200}};
  // The mixed spelling is deliberate. The fill finds the pack without regard to case, but the path
  // in the cell must carry the installed name, or the file would not be found where names are
  // case-sensitive.
  packs.files["LoopBeats2"] = {{"beat.wav", 88200}};
  packs.unusable["loopbeats1"] = 1;
  g.glue.packs = &packs;
  g.rig.AddFile("corvastrelle/tonmesh/paks/loopbeats1/beat.wav", ShortWav(700));
  g.rig.AddFile("corvastrelle/tonmesh/paks/LoopBeats2/beat.wav", ShortWav(700));
  g.root.Write("t.tonmesh", Doc(" tempo=\"120\" root=\"C\"",
                                "  <track id=\"0\" midivol=\"87\"> </track>\n"));
  int32_t fromLocked = 0, filled = 0;
  // One seed could miss the locked pack by chance, so sixteen are drawn. filled makes sure that
  // the usable pack was reached at all.
  for (uint32_t seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE(seed);
    g.glue.random.x = seed;
    ASSERT_EQ(g.glue.ReadMix("t.tonmesh", nullptr, 0, 1), ZV_OK);
    const std::string& file = g.core.GetCell(0, 0)->content.text;
    if (file.find("loopbeats1") != std::string::npos) ++fromLocked;
    if (file == "corvastrelle/tonmesh/paks/LoopBeats2/beat.wav") ++filled;
  }
  EXPECT_EQ(fromLocked, 0);
  EXPECT_GT(filled, 0) << "the usable pack is drawn from, under its installed name";
  packs.unusable["LoopBeats2"] = 1;
  for (uint32_t seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE(seed);
    g.glue.random.x = seed;
    ASSERT_EQ(g.glue.ReadMix("t.tonmesh", nullptr, 0, 1), ZV_OK);
    // The cell may still hold a file from the seeds before, so an empty text also shows that each
    // read starts from the document.
    EXPECT_EQ(g.core.GetCell(0, 0)->content.text, "");
  }
}

TEST(MixDocument, MissingPacksAreNamedAndTheMixStillOpens) {
  GlueRig g;
  FakePacks packs;
  // One pack is present, two that the mix names are not, and one file of the present pack is
  // refused; each of these ends differently below.
  packs.present["here"] = 1;
  packs.refused["corvastrelle/tonmesh/paks/here/refused.wav"] = 1;
  g.glue.packs = &packs;
  g.rig.AddFile("corvastrelle/tonmesh/paks/here/a.wav", ShortWav(700));
  g.rig.AddFile("corvastrelle/tonmesh/paks/here/refused.wav", ShortWav(700));
  g.root.Write(
      "corvastrelle/tonmesh/paks/here/p.tonmesh",
      Doc("",
          "  <track id=\"0\">\n"
          "    <cell id=\"0\" file=\"corvastrelle/tonmesh/paks/here/a.wav\"> </cell>\n"
          "    <cell id=\"1\" file=\"corvastrelle/tonmesh/paks/gone/b.wav\"> </cell>\n"
          "    <cell id=\"2\" file=\"corvastrelle/tonmesh/paks/lost/c.wav\"> </cell>\n"
          "    <cell id=\"3\" file=\"corvastrelle/tonmesh/paks/here/refused.wav\"> </cell>\n"
          "  </track>\n"));
  g.TakeMessages();
  ASSERT_EQ(g.glue.ReadMix("corvastrelle/tonmesh/paks/here/p.tonmesh", nullptr, 0, 0), ZV_OK);
  // The document names no pack, so it is taken from the folder the mix lies in.
  EXPECT_EQ(packs.selected, std::vector<std::string>{"here"});
  EXPECT_EQ(g.glue.packFolder, "here");
  EXPECT_EQ(g.glue.termsPage, "corvastrelle/tonmesh/paks/here/license.txt");
  EXPECT_EQ(g.glue.missingPacks, (std::vector<std::string>{"gone", "lost"}));
  const std::vector<std::string> m = g.TakeMessages();
  ASSERT_FALSE(m.empty());
  EXPECT_EQ(m.back(),
            "Missing Virizazo: This mix references parts not available to Tonmesh. Please install "
            "(gone, lost) to hear the missing parts, which are shown in red.");
  EXPECT_NE(g.core.GetCell(0, 0)->content.pcm, nullptr);
  // A refused file leaves its cell empty, but its pack is installed and so is not listed among the
  // missing ones.
  EXPECT_TRUE(g.core.GetCell(3, 0)->content.text.empty()) << "refused content is left out";
}

// The demo mix as the program ships it, played with cells queued and
// stopped at odd moments: every cell of every track starts on a bar line.
TEST(MixDocument, DemoMixCellsStartOnBarBoundaries) {
  GlueRig g;
  g.core.fileLoader = nullptr;  // the content comes from the zip
  ASSERT_NE(
      g.rig.zv.fileSystem.MountZip(
          (std::string(TONMESH_BINARY_DIR) + "/bin/ui/tonmesh_content.zip").c_str(), "", nullptr),
      nullptr);
  g.TakeMessages();
  ASSERT_EQ(g.glue.OpenMix("corvastrelle/tonmesh/paks/demo/demo.tonmesh", 0, nullptr, 0, 0), ZV_OK);
  EXPECT_EQ(g.TakeMessages(), std::vector<std::string>{}) << "every cell loads";
  // At 100 beats a minute a bar is 44100 * 240 / 100 = 105840 frames.
  const int32_t bar = g.core.quantum;
  ASSERT_EQ(bar, ZvBarLengthSamples(44100, &g.core.tempo));
  EXPECT_EQ(g.core.tempo.tempo, 100);
  int32_t audioCells = 0, midiCells = 0;
  for (int32_t t = 0; t < 4; ++t) {
    for (int32_t c = 0; c < 4; ++c) {
      const TonmeshGridCellContent& cell = g.core.GetCell(c, t)->content;
      if (cell.pcm) {
        // Four bytes make one frame of 16-bit stereo. A loop that is no whole number of bars would
        // leave the bar lines when it repeats.
        ++audioCells;
        EXPECT_EQ(cell.pcmBytes / 4 % bar, 0) << "track " << t << " cell " << c << ": whole bars";
      }
      if (cell.stream) ++midiCells;
    }
  }
  EXPECT_EQ(audioCells, 5);
  EXPECT_EQ(midiCells, 1);
  EXPECT_NE(g.core.GetChain(3), nullptr) << "the chords' reverb";

  // CommandAt takes the track and then the cell, the reverse of GetCell. The four moments lie
  // inside a bar: two and a half bars and 777 frames fall in the bar counted as 2, so that cell
  // has to start at bar 3.
  g.rig.CommandAt(bar * 5 / 2 + 777, TONMESH_CMD_QUEUE_CELL, 0, 0);
  g.rig.CommandAt(bar * 4 + 12345, TONMESH_CMD_STOP_TRACK, 1);
  g.rig.CommandAt(bar * 6 + 999, TONMESH_CMD_QUEUE_CELL, 1, 1);
  g.rig.CommandAt(bar * 7 + 31, TONMESH_CMD_QUEUE_CELL, 0, 1);
  ASSERT_EQ(g.rig.Play(), ZV_OK);
  TonmeshSvr* server = g.core.Server();
  // The starting values differ from what a track reports, so the first look at each track is
  // recorded as a start.
  std::vector<int32_t> current(4, -2);
  std::vector<int64_t> start(4, -1);
  std::vector<std::string> starts;  // "track:cell@bar"
  // The tracks are looked at after each block for 20 seconds, 882000 frames or a little over eight
  // bars. A new cell or a new start frame counts as a start, so a loop that repeats is checked
  // too.
  for (int64_t f = MixerRig::kBlock; f <= 20 * 44100; f += MixerRig::kBlock) {
    g.rig.RenderTo(f);
    for (int32_t t = 0; t < 4; ++t) {
      const Track* track = server->GetTrack(t);
      if (track->current == current[t] && track->elapsedFrames == start[t]) continue;
      current[t] = track->current;
      start[t] = track->elapsedFrames;
      EXPECT_EQ(start[t] % bar, 0) << "track " << t << " cell " << current[t] << " at " << start[t];
      // The cells are 0 to 3, and a stopped track reads as 4, so "1:4@5" below is the stop taking
      // effect at bar 5.
      starts.push_back(std::to_string(t) + ":" + std::to_string(current[t]) + "@" +
                       std::to_string(start[t] / bar));
    }
  }
  // Each command took effect on the first bar line after it.
  for (const char* s : {"0:0@3", "1:4@5", "1:1@7", "0:1@8"})
    EXPECT_NE(std::find(starts.begin(), starts.end(), s), starts.end()) << s;
  EXPECT_GE(starts.size(), 15u);
  int64_t loud = 0;
  // Right timing could also come from silent tracks, so more than a quarter of the left samples
  // must exceed 1000 in size.
  for (int64_t f = 0; f < g.rig.Rendered(); ++f) loud += std::abs(g.rig.Left(f)) > 1000;
  EXPECT_GT(loud, g.rig.Rendered() / 4) << "the mix sounds";
}

}  // namespace
