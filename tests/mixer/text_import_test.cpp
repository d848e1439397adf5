/*
 * Runs texts and raw data through the Tonmesh import and checks the result code, the message
 * boxes, the files written and the state of the mix. Texts enter through ImportText, which picks
 * out a track text, tune, micro mix, forum part or loader call; decoded data goes to
 * LoadImportedData, or to the glue's dataLoader when a test sets one. Result 2 stands for an
 * import that went through and -1 for one that found nothing or failed. TakeMessages hands over
 * the boxes shown since the last call, so the order of those calls matters within a test. Tests
 * that import build a new ShortTextRig for each scenario, which keeps files and messages of one
 * case out of the next.
 */
#include "mixer/text_import.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/zv_clipboard.h"
#include "foundation/zv_text.h"
#include "mixer/content_hosts.h"
#include "platform/pf_file.h"
#include "tests/common/linear_work.h"
#include "tests/mixer/short_texts_helper.h"

namespace {

const std::string kNothing = "Nothing to import: No Tonmesh data found to import";
// The folder constants end in a slash so that a file name can be appended directly; code that
// needs the folder itself has to cut the slash off.
const std::string kWeb = "corvastrelle/media/web/";
const std::string kMixes = "corvastrelle/tonmesh/mixes/";

// A track text of one channel with n full-velocity notes of a quarter beat.
std::string TrackText(int32_t notes, const std::string& head = "tempo=120\r\n") {
  // Zero notes still give a heading, the head lines and a channel line, so the returned text is
  // never empty. TrackTextMessagesByLength depends on that.
  std::string t = "Tonmesh Track\r\n" + head + "channel=0 patch=0 pan=64\r\n";
  // Pitches run from 48 to 71 and start over, so note 24 has pitch 48 again and a long track stays
  // in the same two octaves.
  for (int32_t i = 0; i < notes; ++i) t += "event=15 pitch=" + std::to_string(48 + i % 24) + "\r\n";
  return t;
}

// A failed conversion is recorded together with the track text, but the caller goes on with
// whatever is in the result. Callers that cut the prefix with substr(16) need at least 16
// characters, or substr throws.
std::string Tune(const std::string& track) {
  std::string tune;
  EXPECT_EQ(QelAppTonmeshCoreGlue::ConvertTrackText(track.data(), track.size(), &tune), 1) << track;
  return tune;
}

// The length is passed beside the pointer, so texts with odd bytes, such as the one ending in
// 0xff, arrive whole.
int32_t Import(ShortTextRig* g, const std::string& text) {
  return g->glue.ImportText(text.data(), text.size());
}

TEST(TonmeshImport, NamesAreReducedToPlainFileNames) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The part after the last slash or backslash is kept, then characters outside the permitted set
  // and leading dots go: "../../x" gives "x" and "a\b\c.mid" gives "c.mid". If nothing is left, as
  // with "..." or "dir/", the name becomes "Untitled". The two bytes of a non-ASCII letter are
  // dropped as well, leaving "-x_1.2".
  const Case cases[] = {{"../../x", "x"},         {"<a>", "a"},
                        {"", "Untitled"},         {"...", "Untitled"},
                        {"a\\b\\c.mid", "c.mid"}, {".hidden.tonmesh", "hidden.tonmesh"},
                        {"My Tune!?", "My Tune"}, {"\xc3\xbc-x_1.2", "-x_1.2"},
                        {"dir/", "Untitled"},     {"a\"b'c", "abc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(TonmeshImport_CleanName(c.in, std::strlen(c.in)), c.out);
  }
  // Names are cut at 64 characters: 100 go in and the first 64 come out.
  const std::string longName(100, 'n');
  EXPECT_EQ(TonmeshImport_CleanName(longName.data(), longName.size()), std::string(64, 'n'));
}

TEST(TonmeshImport, WellFormedUtf8Only) {
  struct Case {
    const char* text;
    bool ok;
  };
  // The refused rows cover the different ways a sequence can be malformed: a byte that never
  // occurs in UTF-8, a lead byte with nothing after it, an overlong form of a slash (c0 af), the
  // surrogate U+D800 (ed a0 80), U+110000, which is one past the last code point (f4 90 80 80),
  // and a three-byte sequence cut after two.
  const Case cases[] = {{"plain", true},
                        {"\xc3\xbc\xe2\x99\xaa", true},
                        {"\xf0\x9f\x8e\xb5", true},
                        {"\xff", false},
                        {"\xc3", false},
                        {"\xc0\xaf", false},
                        {"\xed\xa0\x80", false},
                        {"\xf4\x90\x80\x80", false},
                        {"\xe2\x99", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TonmeshImport_IsUtf8(c.text, std::strlen(c.text)), c.ok);
  }
}

TEST(TonmeshImport, DispatchTable) {
  const std::string tune = Tune(TrackText(3));
  std::string micro;
  {
    // The micro mix is encoded in a rig of its own that ends with this block, before the rigs of
    // the cases are built. The pack folder is set first because the encoded mix refers to a pack.
    ShortTextRig g;
    g.glue.packFolder = "demo";
    ASSERT_EQ(g.glue.EncodeMicroMix(&micro), 1);
  }
  // One byte over the limit is the smallest text that must be turned away for its size.
  const std::string big(TONMESH_IMPORT_MAX_BYTES + 1, 'a');
  struct Case {
    const char* name;
    std::string text;
    int32_t result;
    std::vector<std::string> messages;
  };
  // Messages are compared whole, so the capital F in "Failed" counts: the box for a bad track text
  // has a small one.
  const std::string badTune =
      "Translation Failed: Tonmesh tune appears to be in an invalid format...";
  const std::string badMicro =
      "Translation Failed: Tonmesh micro mix appears to be in an invalid format...";
  // A recognised form with bad contents gets a box of its own, while a text without a usable form
  // gets the plain "nothing" box. The track heading is found in small letters too, and tunes are
  // found in the middle of other text. The text with the 0xff byte starts with the track heading
  // but still counts as nothing found. "QUJD" decodes to three bytes, enough to be handed on but
  // not to be a piece.
  const std::vector<Case> cases = {
      {"empty", "", -1, {kNothing}},
      {"plain text", "hello there", -1, {kNothing}},
      {"invalid UTF-8", "Tonmesh Track\xff", -1, {kNothing}},
      {"too large", big, -1, {kNothing}},
      {"track text",
       TrackText(3),
       2,
       {"32 character message created!: Tonmesh Track text put in clipboard!"}},
      {"bad track text",
       "tonmesh track\r\ntempo=999\r\n",
       -1,
       {"Translation failed: Invalid Tonmesh Track format"}},
      {"tune", "listen: " + tune + " !", 2, {}},
      {"tune by its old name", "Tonmesh1" + tune.substr(16), 2, {}},
      {"tune shared by an earlier version", "http://t.test/?1" + tune.substr(16), 2, {}},
      {"bad tune", "tonmesh://tune?1!!!!", -1, {badTune}},
      {"short tune", "Tonmesh1AAAA", -1, {badTune}},
      {"unclosed title", "tonmesh://tune?1\"x" + tune.substr(16), -1, {badTune}},
      {"micro mix", micro, 2, {}},
      {"micro mix by its old name", "Tonmesh2" + micro.substr(16), 2, {}},
      {"micro mix shared by an earlier version", "http://t.test/?2" + micro.substr(16), 2, {}},
      {"bad micro mix", "tonmesh://mix/?2AAAA", -1, {badMicro}},
      {"empty forum part", "[tonmesh][/tonmesh]", -1, {kNothing}},
      {"unclosed forum part", "[tonmesh]QUJD", -1, {kNothing}},
      {"loader call without data", "TonmeshPlugin.loadFile(\"a.tonmesh\")", -1, {kNothing}},
      {"cut mail",
       "TonmeshPlugin.loadFile(\"a.tonmesh\", \"QUJD",
       -1,
       {"Nothing to import: No Tonmesh data found to import. Did you download the entire mail "
        "before copying it to the clipboard?"}},
      {"not a piece",
       "TonmeshPlugin.loadFile(\"a.tonmesh\", \"QUJD\")",
       -1,
       {"Synvale file  couldn't be loaded!: Could not load the supplied data - is the data "
        "valid?"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShortTextRig g;
    // The import has to run before TakeMessages, which would otherwise return an empty list.
    EXPECT_EQ(Import(&g, c.text), c.result);
    EXPECT_EQ(g.TakeMessages(), c.messages);
  }
}

TEST(TonmeshImport, TunesOnlyInShortTexts) {
  const std::string tune = Tune(TrackText(3));
  // The same tune sits at the front of both texts; padding with spaces alone takes the second one
  // past 400 bytes, where tunes are no longer looked for.
  for (size_t length : {400u, 401u}) {
    SCOPED_TRACE(length);
    ShortTextRig g;
    std::string text = tune;
    text.resize(length, ' ');
    EXPECT_EQ(Import(&g, text), length < 401 ? 2 : -1);
    EXPECT_EQ(g.TakeMessages(),
              length < 401 ? std::vector<std::string>{} : std::vector<std::string>{kNothing});
  }
}

TEST(TonmeshImport, TrackTextMessagesByLength) {
  struct Case {
    size_t length;
    std::vector<std::string> texts;
  };
  const std::string sms = "Tonmesh Track text put in clipboard, but over the 160 limit for SMS";
  const std::string tweet = "Tonmesh Track text put in clipboard, but over the 140 limit for Tweet";
  // Both limits are inclusive. 140 characters give the plain message, 144 to 160 are over the
  // Tweet limit alone, and 164 is over both, with the SMS box shown before the Tweet box.
  const Case cases[] = {{140, {"Tonmesh Track text put in clipboard!"}},
                        {144, {tweet}},
                        {152, {tweet}},
                        {160, {tweet}},
                        {164, {sms, tweet}},
                        {172, {sms, tweet}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    std::string track;
    // The length of a tune isn't set directly, so the loop tries 0 to 119 notes and keeps the
    // first track whose tune has exactly the wanted length. If no count fits, the assertion after
    // the loop stops the test.
    for (int32_t n = 0; n < 120 && track.empty(); ++n) {
      if (Tune(TrackText(n)).size() == c.length) track = TrackText(n);
    }
    ASSERT_FALSE(track.empty());
    ShortTextRig g;
    ASSERT_EQ(Import(&g, track), 2);
    // The clipboard is read now because the converted tune is needed twice: for its length and as
    // the text of the second import.
    const std::string tune = ShortTextRig::Clipboard();
    EXPECT_EQ(tune.size(), c.length);
    std::vector<std::string> expected;
    for (const std::string& t : c.texts)
      expected.push_back(std::to_string(c.length) + " character message created!: " + t);
    EXPECT_EQ(g.TakeMessages(), expected);
    // The tune imports as a piece.
    ASSERT_EQ(Import(&g, tune), 2);
    // The tune has no quoted title, so its piece gets the fallback name.
    EXPECT_EQ(g.glue.importedFiles, std::vector<std::string>{kWeb + "Untitled.synvale"});
  }
}

TEST(TonmeshImport, TuneTitlesNameTheirFiles) {
  // The data without its 16-character prefix, so that a quoted title can be put between the two.
  const std::string data = Tune(TrackText(2)).substr(16);
  struct Case {
    const char* title;
    const char* file;
  };
  const Case cases[] = {{"../../x", "x"}, {"<a>", "a"}, {"", "Untitled"}, {"...", "Untitled"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ShortTextRig g;
    // The full listing is taken before and after, so a file written to a wrong place shows up as
    // well as a missing one.
    const std::vector<std::string> before = g.Files();
    ASSERT_EQ(Import(&g, std::string(TONMESH_TUNE_PREFIX) + "\"" + c.title + "\"" + data), 2);
    const std::string path = kWeb + c.file + ".synvale";
    EXPECT_EQ(g.glue.importedFiles, std::vector<std::string>{path});
    std::vector<std::string> after = g.Files();
    std::vector<std::string> expected = before;
    expected.push_back(path);
    // The new path was appended at the end; sorting puts it where the listing has it.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(after, expected);
    // The piece holds the manifest naming the tune, then the tune.
    const std::string piece = g.root.Read(path);
    ASSERT_GE(piece.size(), 8u);
    // The piece starts with its four-letter mark, and the name in the manifest is the cleaned
    // title: "<a>" becomes "a.mid", so no title can break the XML attribute.
    EXPECT_EQ(piece.substr(0, 4), "SYV2");
    EXPECT_NE(piece.find("manifest.xml"), std::string::npos);
    EXPECT_NE(piece.find(std::string("<midi file=\"") + c.file + ".mid\"/>"), std::string::npos);
  }
}

TEST(TonmeshImport, TunePieceCarriesItsStandardChains) {
  ShortTextRig g;
  const std::vector<std::string> chains = ShippedChains();
  // Each number picks a shipped chain: gfx=1 is the global one, fx=2 and fx=4 belong to channels 2
  // and 9, and tg=3 goes with channel 2 and patch 4.
  const std::string tune = Tune(
      "Tonmesh Track\r\ntempo=90 gfx=1;1024=5\r\nchannel=2 fx=2 tg=3;u1:1030=ab;1031=7 patch=4\r\n"
      "event=60 pitch=C4\r\nchannel=9 fx=4\r\nevent=60 pitch=36\r\n");
  ASSERT_EQ(Import(&g, "tonmesh://tune?1\"fx\"" + tune.substr(16)), 2);
  const std::string piece = g.root.Read(kWeb + "fx.synvale");
  // The chains are expected word for word as shipped, with the settings after the semicolons (such
  // as 1024=5) not worked into them. Order counts, since this is one string: the global chain, the
  // lines by channel, then the fxms part.
  const std::string doc =
      "<syv><midi file=\"fx.mid\"/><effects a=\"1\">\n" + chains[1] + "\n<fxline line=\"2\">\n" +
      chains[2] + "\n</fxline><fxline line=\"9\">\n" + chains[4] +
      "\n</fxline></effects>\n<fxms l=\"2\" p=\"4\">\n" + chains[3] + "\n</fxms>\n</syv>";
  EXPECT_NE(piece.find(doc), std::string::npos) << piece.substr(0, 600);
}

TEST(TonmeshImport, HandedOverMixes) {
  const std::string head = "<?xml version=\"1.0\"?>\n<Tonmesh>\n<global tempo=\"90\"";
  const std::string tail =
      "> </global>\n<track id=\"0\"><cell id=\"0\" "
      "file=\"corvastrelle/tonmesh/paks/demo/bass.wav\"> </cell></track></Tonmesh>\n";
  struct Case {
    const char* name;
    std::string data;
    ZvResult result;
    std::string opened;
    std::vector<std::string> messages;
  };
  const std::string invalid = "The mix couldn't be loaded!: The Mix data appears to be invalid!";
  // A missing pack name and an unknown pack give different boxes, and neither opens anything.
  // "DEMO" is matched to the folder "demo", and "../../evil.tonmesh" is reduced to its last part,
  // so the mix opens inside the pack's folder.
  const std::vector<Case> cases = {
      {"no pack", head + " filename=\"a.tonmesh\"" + tail, ZV_ERR_ARG, "", {invalid}},
      {"pack not installed",
       head + " pak=\"zzz\" filename=\"a.tonmesh\"" + tail,
       ZV_ERR_ARG,
       "",
       {"The mix couldn't be loaded!: You must first install the zzz Blorpak!"}},
      {"pack case and climbing name",
       head + " pak=\"DEMO\" filename=\"../../evil.tonmesh\"" + tail,
       ZV_OK,
       std::string(TONMESH_PAKS_FOLDER) + "/demo/evil.tonmesh",
       {}},
      {"no file name",
       head + " pak=\"demo\"" + tail,
       ZV_OK,
       std::string(TONMESH_PAKS_FOLDER) + "/demo/Untitled",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShortTextRig g;
    const std::vector<std::string> before = g.Files();
    // Data is handed over directly, without the text and base64 steps, which leaves the checks of
    // the mix itself.
    EXPECT_EQ(g.glue.LoadImportedData("x.tonmesh", reinterpret_cast<const uint8_t*>(c.data.data()),
                                      static_cast<uint32_t>(c.data.size())),
              c.result);
    EXPECT_EQ(g.glue.importedMix, c.opened);
    EXPECT_EQ(g.TakeMessages(), c.messages);
    // Neither a refused nor an opened mix may write a file at this point.
    EXPECT_EQ(g.Files(), before);
    if (c.result == ZV_OK) {
      EXPECT_EQ(g.core.tempo.tempo, 90);
      EXPECT_EQ(g.core.GetCell(0, 0)->content.text,
                std::string(TONMESH_PAKS_FOLDER) + "/demo/bass.wav");
      // Only in memory so far: unsaved until Save puts it in the mixes
      // folder under its own name.
      EXPECT_TRUE(g.glue.HasUnsavedChanges());
      // With a null argument the mix is saved under its own name in the mixes folder, although it
      // was opened under a path in the pack's folder.
      EXPECT_EQ(g.glue.SaveMix(nullptr), ZV_OK);
      EXPECT_FALSE(g.glue.HasUnsavedChanges());
      EXPECT_EQ(g.glue.mixPath, g.glue.mixesFolder + "/" + g.glue.mixName + ".tonmesh");
      // The part after the last slash is looked for, not compared whole, because a mix opened as
      // "Untitled" is saved with ".tonmesh" added.
      EXPECT_NE(g.glue.mixPath.find(c.opened.substr(c.opened.rfind('/') + 1)), std::string::npos);
    }
  }
}

TEST(TonmeshImport, ACellOutsideTheStorageRootIsMissingWhetherItIsThereOrNot) {
  // Found input: a forum text whose mix named a file outside the storage
  // root. It played that file, and a missing one answered differently, so a
  // received text could probe which files exist.
  struct Case {
    const char* what;
    std::string file;
    bool there;
  };
  // The rows come in pairs, there and not there, and both of a pair must give the same message.
  // The last path goes down one folder and up two, so it ends just above the storage root.
  const Case cases[] = {
      {"absolute, there", "/var/lib/secret.wav", true},
      {"absolute, not there", "/var/lib/none.wav", false},
      {"climbing, there", "../../../var/lib/secret.wav", true},
      {"climbing, not there", "corvastrelle/../../none.wav", false},
  };
  const std::string bass = std::string(TONMESH_PAKS_FOLDER) + "/demo/bass.wav";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShortTextRig g;
    if (c.there) g.rig.AddFile(c.file, ShortWav(700));
    // Each track has a single cell with id 0. GetCell takes the cell first and the track second,
    // so track 1 is read below as GetCell(0, 1).
    auto track = [](int n, const std::string& file) {
      return "<track id=\"" + std::to_string(n) + "\"><cell id=\"0\" file=\"" + file +
             "\"> </cell></track>\n";
    };
    // The second track plays a file of the pack, to show that one refused cell doesn't stop the
    // rest of the mix from loading.
    const std::string mix =
        "<?xml version=\"1.0\"?>\n<Tonmesh>\n<global tempo=\"90\" pak=\"demo\" "
        "filename=\"evil.tonmesh\"> </global>\n" +
        track(0, c.file) + track(1, bass) + "</Tonmesh>\n";
    const std::vector<uint8_t> bytes(mix.begin(), mix.end());
    const std::string text =
        "Listen [tonmesh]" + std::string(ZvBase64_Encode(bytes, 0, 0).Data()) + "[/tonmesh]";
    Import(&g, text);
    EXPECT_EQ(g.TakeMessages(),
              std::vector<std::string>{"Problem loading file: " + c.file + ": is missing"});
    const TonmeshGridCellContent& cell = g.core.GetCell(0, 0)->content;
    // The cell keeps the path it was given and only lacks a loaded sound, which is why the text
    // and the cache entry are checked separately.
    EXPECT_EQ(cell.text, c.file);
    EXPECT_EQ(cell.cacheEntry, nullptr);
    EXPECT_NE(g.core.GetCell(0, 1)->content.cacheEntry, nullptr) << "the pack's cell plays";
  }
}

TEST(TonmeshImport, HandedOverPiecesGoBelowTheWebFolder) {
  ShortTextRig g;
  TonmeshEditorHostStandIn editor;
  g.glue.editorHost = &editor;
  // The explicit length 8 keeps the zero bytes; without it the string would end at the first one.
  // With "rest" the piece is 12 bytes long, the size passed below.
  const std::string piece = std::string("SYV2\x01\0\0\0", 8) + "rest";
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(piece.data());
  // The bytes decide what this is, not the name: data starting with SYV2 is a piece even when
  // called ".tonmesh". The folder part is dropped and both ".tonmesh" parts become ".synvale".
  ASSERT_EQ(g.glue.LoadImportedData("../My.tonmesh.tonmesh", bytes, 12), ZV_OK);
  EXPECT_EQ(g.glue.importedFiles, std::vector<std::string>{kWeb + "My.synvale.synvale"});
  EXPECT_EQ(g.root.Read(kWeb + "My.synvale.synvale"), piece);
  ASSERT_EQ(editor.opened.size(), 1u);
  // The recorded call is a row of fields split by '|'. The inner find gives the first bar and the
  // outer one the second, so the comparison covers the first two fields.
  EXPECT_EQ(editor.opened[0].substr(0, editor.opened[0].find('|', editor.opened[0].find('|') + 1)),
            "corvastrelle/synvale/vrq|" + kWeb + "My.synvale.synvale");
  // An editor that cannot open it: the file stays, the import fails.
  editor.answer = ZV_ERR_ARG;
  EXPECT_EQ(g.glue.LoadImportedData("b.synvale", bytes, 12), ZV_ERR_ARG);
  EXPECT_EQ(
      g.TakeMessages().back(),
      "Synvale file  couldn't be loaded!: Could not load the supplied data - is the data valid?");
}

// A link in the storage folder does not take an imported file out of it:
// with the web folder a link to somewhere else, the piece is not written
// there (nor anywhere) and the import fails.
TEST(TonmeshImport, ALinkInTheStorageFolderDoesNotTakeAnImportElsewhere) {
  ShortTextRig g;
  TonmeshEditorHostStandIn editor;
  g.glue.editorHost = &editor;
  ZvTempFolder outside;
  // The slash is cut off because parent_path of a path ending in one is the folder itself. That
  // would create the web folder and leave no free name for the link.
  const std::string web = g.root / kWeb.substr(0, kWeb.size() - 1);
  std::filesystem::create_directories(std::filesystem::path(web).parent_path());
  std::filesystem::create_directory_symlink(outside.path(), web);
  const std::string piece = std::string("SYV2\x01\0\0\0", 8) + "rest";
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(piece.data());
  EXPECT_EQ(g.glue.LoadImportedData("x.synvale", bytes, 12), ZV_ERR_ARG);
  // The return value alone wouldn't show a write through the link, so the link's target is checked
  // too. The editor must not have been asked to open anything either.
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));
  EXPECT_TRUE(g.glue.importedFiles.empty());
  EXPECT_TRUE(editor.opened.empty());
}

TEST(TonmeshImport, AFolderThatCannotBeWrittenIsNamedAsTheCause) {
  const std::string piece = std::string("SYV2\x01\0\0\0", 8) + "rest";
  // The two ways to a written piece, through a text and through data handed over, must name the
  // same cause.
  struct Case {
    const char* name;
    std::function<void(ShortTextRig&)> import;
  } cases[] = {
      {"a tune", [](ShortTextRig& g) { Import(&g, Tune(TrackText(2))); }},
      {"a synth piece",
       [&piece](ShortTextRig& g) {
         g.glue.LoadImportedData("b.synvale", reinterpret_cast<const uint8_t*>(piece.data()),
                                 static_cast<uint32_t>(piece.size()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShortTextRig g;
    TonmeshEditorHostStandIn editor;
    g.glue.editorHost = &editor;
    g.glue.renameFile = FailRename;  // as in a read-only or full storage root
    // Empties the list so that the single box counted below comes from the import.
    g.TakeMessages();
    c.import(g);
    const std::vector<std::string> shown = g.TakeMessages();
    ASSERT_EQ(shown.size(), 1u) << "one box";
    EXPECT_NE(shown[0].find("cannot be written"), std::string::npos) << shown[0];
    // The general box asks whether the data is "valid", so finding that word would mean the data
    // was blamed for a failed write.
    EXPECT_EQ(shown[0].find("valid"), std::string::npos) << shown[0];
    EXPECT_TRUE(g.glue.importedFiles.empty());
  }
}

// Keeps what is handed over instead of loading it.
struct KeepingLoader : TonmeshDataLoader {
  // The name is copied into a string and the size kept, but not the data, so tests can check how
  // many bytes arrived and not which. The call is recorded even when the answer is an error.
  ZvResult LoadData(const char* name, const uint8_t* data, uint32_t size) override {
    names.push_back(name);
    sizes.push_back(size);
    (void)data;
    return answer;
  }
  ZvResult answer = ZV_OK;
  std::vector<std::string> names;
  std::vector<uint32_t> sizes;
};

TEST(TonmeshImport, TheScreensLoaderTakesTheHandOver) {
  ShortTextRig g;
  KeepingLoader loader;
  g.glue.dataLoader = &loader;
  // Line breaks and the backslash at a line end are taken out before decoding: "QUJD" gives 3
  // bytes and "QUJDRUY=" gives 5. A loader call brings its own name, reduced to the last part,
  // while a forum part has none and is handed over as "forum.tonmesh".
  EXPECT_EQ(Import(&g, "x TonmeshPlugin.loadFile(\"../dir/Song.synvale\", \"QU<br />JD<br/>\");"),
            2);
  EXPECT_EQ(Import(&g, "[tonmesh]QUJD\\\r\nRUY=[/tonmesh]"), 2);
  EXPECT_EQ(loader.names, (std::vector<std::string>{"Song.synvale", "forum.tonmesh"}));
  EXPECT_EQ(loader.sizes, (std::vector<uint32_t>{3, 5}));
  // A loader that refuses turns the result into -1 and brings up the general failure box, although
  // the tune itself was converted and handed over.
  loader.answer = ZV_ERR_ARG;
  const std::string tune = Tune(TrackText(1));
  EXPECT_EQ(Import(&g, tune), -1);
  EXPECT_EQ(g.TakeMessages(),
            std::vector<std::string>{
                "Failed to import: Sorry, I couldn't import the data successfully..."});
  EXPECT_EQ(loader.names.back(), "Untitled.synvale");
}

// An imported text is read in work linear in its length: the line breaks
// a forum or mail puts into the data are taken out in one pass (each used
// to move the rest of the data back, so a text of them cost the square of
// its length). The work is the pages of the text, and of every copy made,
// that the import visits.
TEST(TonmeshImport, ATextIsReadInWorkLinearInItsLength) {
  // piece n times.
  auto repeat = [](const std::string& piece, int32_t n) {
    std::string out;
    for (int32_t i = 0; i < n; ++i) out += piece;
    return out;
  };
  struct Case {
    const char* name;
    std::function<std::string(int32_t)> text;
    int32_t bytesPerN;  // handed over for each n
  };
  // The first two texts carry 3 decoded bytes for each repeat. The third has one "QUJD" followed
  // by nothing but breaks, so its decoded size stays at 3 however long the text grows.
  const Case cases[] = {
      {"a loader call's data broken into lines",
       [&](int32_t n) {
         return "TonmeshPlugin.loadFile(\"Song.synvale\", \"" + repeat("QUJD<br />", n) + "\");";
       },
       3},
      {"a forum post's data broken into lines",
       [&](int32_t n) { return "[tonmesh]" + repeat("QUJD<br/>", n) + "[/tonmesh]"; }, 3},
      {"line breaks alone",
       [&](int32_t n) {
         return "TonmeshPlugin.loadFile(\"Song.synvale\", \"QUJD" + repeat("<br /><br/>", n) +
                "\");";
       },
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShortTextRig g;
    KeepingLoader loader;
    g.glue.dataLoader = &loader;
    const int32_t n = 16384;  // 160 kB of data in ten-byte lines
    std::vector<int32_t> results;
    // The import is run twice, the second time on a text made with 4n repeats. The longest is
    // 65536 times the 11 characters of the two breaks, about 720 kB, which must stay under
    // TONMESH_IMPORT_MAX_BYTES or the result would be -1.
    const LinearWork w = LinearWork_Measure(
        c.text, n,
        [&](const char* text, size_t length) { results.push_back(g.glue.ImportText(text, length)); },
        true);
    EXPECT_EQ(results, (std::vector<int32_t>{2, 2}));
    ASSERT_EQ(loader.sizes.size(), 2u);
    // For the first two cases this is 3 * 4 * 16384 = 196608 bytes. The size check shows that the
    // work was measured on a complete import and not on one that gave up early.
    EXPECT_EQ(loader.sizes[1], uint32_t(c.bytesPerN ? c.bytesPerN * 4 * n : 3));
    EXPECT_TRUE(LinearWork_Linear(w)) << LinearWork_Describe(w);
  }
}

TEST(TonmeshImport, MicroMixComesBackThroughTheClipboard) {
  ShortTextRig g;
  g.glue.packFolder = "demo";
  const std::string pak = std::string(TONMESH_PAKS_FOLDER) + "/demo/";
  TonmeshMixCell cell;
  cell.file = pak + "drums.wav";
  ASSERT_EQ(g.glue.SetCell(0, 0, cell), ZV_OK);
  cell.file = pak + "chords.wav";
  // SetCell takes the track first and GetCell the cell first, so (3, 2) here is read back as
  // GetCell(2, 3) below.
  ASSERT_EQ(g.glue.SetCell(3, 2, cell), ZV_OK);
  // Starts over with an empty cell so that the one with type 2 doesn't carry the file name of the
  // last.
  cell = TonmeshMixCell();
  cell.type = 2;
  g.glue.SetCell(4, 1, cell);
  g.glue.chainText[2] = ShippedChains()[1];
  // The leading space is deliberate input: the chain is expected back without it.
  g.glue.chainText[0] = " " + ShippedChains()[3];
  // 127 goes in here and 120 is expected after the import, so the volume isn't compared with the
  // value set.
  g.glue.SetTrackVolumeIndex(3, 127);
  g.dialogs.pick = TONMESH_EXPORT_MICRO;
  ASSERT_EQ(g.glue.Export(), 1);

  // The mix is replaced between export and import so that the checks below see what the import
  // brought back. The listing comes after the export, which leaves only the import's own file as a
  // difference.
  g.glue.NewMix();
  const std::vector<std::string> before = g.Files();
  ASSERT_EQ(g.glue.ImportFromClipboard(), 2);
  EXPECT_EQ(g.TakeMessages().size(), 1u);  // the export's
  // The file is stored in the mixes folder, but the mix is opened under a path in its pack's
  // folder, so the two records differ in folder and agree in name.
  EXPECT_EQ(g.glue.importedFiles, std::vector<std::string>{kMixes + "micromix.tonmesh"});
  EXPECT_EQ(g.glue.importedMix, pak + "micromix.tonmesh");
  std::vector<std::string> expected = before;
  expected.push_back(kMixes + "micromix.tonmesh");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(g.Files(), expected);
  EXPECT_EQ(g.core.GetCell(0, 0)->content.text, pak + "drums.wav");
  EXPECT_EQ(g.core.GetCell(2, 3)->content.text, pak + "chords.wav");
  EXPECT_EQ(g.core.GetCell(1, 4)->content.type, 2);
  EXPECT_EQ(g.glue.chainText[2], ShippedChains()[1]);
  EXPECT_EQ(g.glue.chainText[0], ShippedChains()[3]);
  EXPECT_NE(g.core.GetChain(2), nullptr);
  EXPECT_EQ(g.glue.volumeIndex[3], 120);
  EXPECT_EQ(g.glue.mixName, "micromix");
}

// Set by the test: a mix saved under the import's name while the import is
// being written, just before the finished file is moved into place.
std::string gSavedMeanwhile;

// Stands in for the glue's renameFile. The first call creates the target, so the move that doesn't
// replace fails and the import has to try another name. The text is then cleared, which lets the
// next call through; otherwise "micromix-2" would be taken as well, and so would each later name.
int SaveMeanwhileThenMove(const char* from, const char* to) {
  if (!gSavedMeanwhile.empty()) {
    // The stream is a temporary that is closed at the end of this statement, so the file is
    // complete before the move is tried.
    std::ofstream(to, std::ios::binary) << gSavedMeanwhile;
    gSavedMeanwhile.clear();
  }
  return PfFile_RenameNoReplace(from, to);
}

// A micro mix never replaces what is in the mixes folder under its name (a
// mix the user saved as "micromix", a link, a folder, one saved while the
// import is written): it is kept and opened as "micromix-2" and on.
TEST(TonmeshImport, AMicroMixIsKeptBesideAMixOfItsNameNeverOverIt) {
  const std::string own = "<?xml version=\"1.0\"?>\n<tonmesh>the user's own</tonmesh>\n";
  struct Case {
    const char* what;
    std::vector<std::string> there;  // "NAME" a mix, "NAME>" a link, "NAME/" a folder
    bool meanwhile;                  // "micromix" is saved while the import is written
    const char* kept;
  };
  const Case cases[] = {
      {"nothing there", {}, false, "micromix"},
      {"the user's micromix", {"micromix"}, false, "micromix-2"},
      {"a link that names nothing", {"micromix>"}, false, "micromix-2"},
      {"a folder", {"micromix/"}, false, "micromix-2"},
      {"micromix and micromix-2", {"micromix", "micromix-2"}, false, "micromix-3"},
      {"a mix saved meanwhile", {}, true, "micromix-2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShortTextRig g;
    g.glue.packFolder = "demo";
    std::string micro;
    ASSERT_EQ(g.glue.EncodeMicroMix(&micro), 1);
    // The folder must exist before the links are made, as symlink creates no folders.
    std::filesystem::create_directories(g.root / kMixes);
    for (const std::string& name : c.there) {
      // Cuts the mark off the name: "micromix>" gives "micromix". A plain name has no mark,
      // find_first_of returns npos and substr keeps it whole.
      const std::string file = g.root / (kMixes + name.substr(0, name.find_first_of(">/")));
      if (name.back() == '>') {
        // The link points to a file that doesn't exist, so a check that follows links would call
        // the name free. The link itself must count as taken.
        ASSERT_EQ(::symlink("gone.tonmesh", (file + ".tonmesh").c_str()), 0);
      } else if (name.back() == '/') {
        std::filesystem::create_directories(file + ".tonmesh");
      } else {
        g.root.Write(kMixes + name + ".tonmesh", own);
      }
    }
    if (c.meanwhile) {
      gSavedMeanwhile = own;
      g.glue.renameFile = SaveMeanwhileThenMove;
    }
    ASSERT_EQ(Import(&g, micro), 2);
    // What was there before is checked by kind: a link is still a link, a folder still a folder,
    // and a mix still has the user's text.
    for (const std::string& name : c.there) {
      if (name.back() == '>') {
        EXPECT_TRUE(PfFile_IsLink((g.root / (kMixes + "micromix.tonmesh")).c_str()));
      } else if (name.back() == '/') {
        EXPECT_TRUE(std::filesystem::is_directory(g.root / (kMixes + "micromix.tonmesh")));
      } else {
        EXPECT_EQ(g.root.Read(kMixes + name + ".tonmesh"), own) << name;
      }
    }
    if (c.meanwhile) {
      EXPECT_EQ(g.root.Read(kMixes + "micromix.tonmesh"), own);
    }
    // Had the import written through the link, its target would now exist.
    EXPECT_FALSE(g.root.Exists(kMixes + "gone.tonmesh"));
    const std::string kept = std::string(c.kept) + ".tonmesh";
    EXPECT_EQ(g.glue.importedFiles, std::vector<std::string>{kMixes + kept});
    EXPECT_EQ(g.glue.importedMix, std::string(TONMESH_PAKS_FOLDER) + "/demo/" + kept);
    EXPECT_EQ(g.glue.mixName, c.kept);
    // The name inside the file has to follow the number too, or "micromix-2.tonmesh" would call
    // itself "micromix.tonmesh" when opened later.
    EXPECT_NE(g.root.Read(kMixes + kept).find("filename=\"" + kept + "\""), std::string::npos);
    EXPECT_TRUE(g.TakeMessages().empty());
  }
}

}  // namespace
