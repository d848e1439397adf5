// The generative document: its model, the XML writer's exact layout, the
// XML and tab-form readers, round trips of every fixture and the reader's
// failures.
#include "generative/genwold_file.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "foundation/zv_stream.h"
#include "generative/genwold_tables.h"
#include "tests/common/german_locale.h"
#include "tests/generative/genwold_test_helper.h"

namespace {

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The value lines written for a parameter id.
std::string Written(const std::string& xml, int32_t id) {
  // The closing quote belongs to the search text, so id 6 does not match id 65. Only the first
  // such element in the document is looked at; the values of a later instance with the same
  // parameter stay unseen.
  const std::string open = "<param id=\"" + std::to_string(id) + "\"";
  const size_t at = xml.find(open);
  if (at == std::string::npos) return "(none)";
  const size_t end = xml.find("</param>", at);
  std::string values;
  // When no further value is found v becomes npos, which is larger than end, so the same test ends
  // the loop there and at the end of the element.
  for (size_t v = xml.find("value=\"", at); v < end; v = xml.find("value=\"", v + 1)) {
    if (!values.empty()) values += "|";
    // The 7 skips the characters of value=" itself. The next quote is surely the closing one,
    // since a quote inside a value is written as &quot;. The result stays escaped, and several
    // values are joined as "a|b".
    values += xml.substr(v + 7, xml.find('"', v + 7) - v - 7);
  }
  return values;
}

TEST(GenwoldFile, EmptyTextWritesTheDefaultDocumentExactly) {
  ZvRef<genwold_File> f = GenwoldRead("");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->GetLoadResult(), 0);
  const std::string xml = GenwoldWrite(f.get());
  const std::string head =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<genwold>\n <objects>\n  <File>\n"
      "    <objinst type=\"File\" id=\"File\">\n      <param id=\"3\" name=\"Title\">\n"
      "        <parinst value=\"?\"> </parinst>\n      </param>\n";
  EXPECT_EQ(xml.substr(0, head.size()), head);
  const std::string tail = " </objects>\n</genwold>\n";
  ASSERT_GE(xml.size(), tail.size());
  EXPECT_EQ(xml.substr(xml.size() - tail.size()), tail);
  // One instance for each of the seven types, and as many values as parameters: a default document
  // gives every parameter exactly one value.
  EXPECT_EQ(Count(xml, "<objinst "), 7u);
  EXPECT_EQ(Count(xml, "<param "), 170u);
  EXPECT_EQ(Count(xml, "<parinst "), 170u);
  // The envelope is written without the trailing blank that a default envelope text carries in
  // memory, such as "0-100%=30 " in TabFormLines.
  EXPECT_EQ(Written(xml, 65), "0-100%=64");
  EXPECT_EQ(Written(xml, 7),
            "1.0000 0.0000 0.4961 0.0000 1.0000 0.4961 0.0000 1.0000 0.0000 0.4961 0.0000 0.4961");
  EXPECT_EQ(Written(xml, 6),
            "0.2984 1.0000 1.0000 0.6921 0.2984 0.1969 0.0945 0.0945 0.0945 0.0945 0.0472 0.0236");
  EXPECT_EQ(Written(xml, 8), "0.0000 0.0000 1.0000 0.4961 0.4961 0.2433 0.2433 0.0000 0.0000");
  EXPECT_EQ(Written(xml, 51), "&lt;100 B 240 0&gt;");
  EXPECT_EQ(Written(xml, 48), "098-FX 2 (soundtrack)");
  // The rule types name their first instance "Default", while File and Piece use the name of the
  // type.
  EXPECT_NE(xml.find("  <FrequencyJumpRule>\n    <objinst type=\"FrequencyJumpRule\" "
                     "id=\"Default\">\n      <param id=\"6\" name=\"Value\">\n"),
            std::string::npos);
  EXPECT_NE(xml.find("    <objinst type=\"Piece\" id=\"Piece\">\n"), std::string::npos);
  EXPECT_NE(xml.find("    </objinst>\n  </Voice>\n"), std::string::npos);
  EXPECT_NE(xml.find("      <param id=\"90\" name=\"Midi File Recordable ?\">\n"
                     "        <parinst value=\"Yes\"> </parinst>\n      </param>\n"),
            std::string::npos);

  // Through a stream the same bytes come out.
  ZvRef<ZvStream> s = ZvRef<ZvStream>::Adopt(ZvStream_ReadWrite_Memory::Create(0));
  ASSERT_EQ(f->WriteXml(s.get()), 1);
  std::string streamed(static_cast<size_t>(s->GetLength()), '\0');
  // Writing leaves the position behind the last byte, so reading has to go back to the start
  // first.
  s->Seek(0, 0);
  s->Read(&streamed[0], streamed.size());
  EXPECT_EQ(streamed, xml);
}

TEST(GenwoldFile, WritingIgnoresTheLocale) {
  const std::string plain = GenwoldRewrite(GenwoldFixture("full_feature.genwold"));
  // The text setlocale returns may be overwritten by the next call, so it is copied before the
  // locale changes.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const bool german = TestLocale_EnsureGerman() && std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  const std::string underGerman = GenwoldRewrite(GenwoldFixture("full_feature.genwold"));
  // The old locale comes back before any check or skip can leave the test, so later tests do not
  // run under the German one.
  std::setlocale(LC_ALL, saved.c_str());
  if (!german) GTEST_SKIP() << "no German locale installed";
  EXPECT_EQ(underGerman, plain);
}

TEST(GenwoldFile, EveryFixtureReadsAndRoundTrips) {
  const std::vector<std::string> names = GenwoldFixtureNames();
  // Without this lower bound an empty list of fixtures would pass the loop without checking
  // anything.
  ASSERT_GE(names.size(), 10u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ZvRef<genwold_File> f = GenwoldRead(GenwoldFixture(name));
    ASSERT_TRUE(f);
    EXPECT_EQ(f->GetLoadResult(), 0);
    const std::string first = GenwoldWrite(f.get());
    const std::string second = GenwoldRewrite(first);
    // The first writing may differ from the fixture, for example in layout or filled-in defaults.
    // From then on the text has to be stable, so the output is compared with its own rewriting,
    // twice.
    EXPECT_EQ(second, first);
    EXPECT_EQ(GenwoldRewrite(second), first);
  }
}

TEST(GenwoldFile, DrumFixtureInEveryForm) {
  // The XML form is the reference. The tab forms have to end in the same bytes, so any difference
  // in how a reader fills the document shows up here.
  const std::string xml = GenwoldRewrite(GenwoldFixture("drum.genwold"));
  for (const char* name :
       {"drum_tab.genwold", "drum_tab_voice_caps.genwold", "drum_tab_mismatch.genwold"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(GenwoldRewrite(GenwoldFixture(name)), xml);
  }
  ZvRef<genwold_File> f = GenwoldRead(GenwoldFixture("drum_tab_voice_caps.genwold"));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->FindObject(GENWOLD_TYPE_VOICE)->GetInstanceCount(), 1);
  EXPECT_STREQ(GenwoldInstance(f.get(), GENWOLD_TYPE_VOICE)->GetName(), "Kick");
  EXPECT_EQ(GenwoldValue(f.get(), GENWOLD_TYPE_VOICE, 48), "D036-Kick Drum 1");
  EXPECT_EQ(GenwoldValue(f.get(), GENWOLD_TYPE_PIECE, 10), "120");
  EXPECT_EQ(GenwoldValue(f.get(), GENWOLD_TYPE_PIECE, 15), "8");
  EXPECT_EQ(GenwoldValue(f.get(), GENWOLD_TYPE_PIECE, 291), "No");
  // The line naming "Piece Length" with the id of "Piece Length Range" is
  // not read.
  ZvRef<genwold_File> m = GenwoldRead(GenwoldFixture("drum_tab_mismatch.genwold"));
  // The mismatched line leaves no trace: id 16 keeps its default 0, and the length under id 15 is
  // still read as 8.
  EXPECT_EQ(GenwoldValue(m.get(), GENWOLD_TYPE_PIECE, 16), "0");
  EXPECT_EQ(GenwoldValue(m.get(), GENWOLD_TYPE_PIECE, 15), "8");
  EXPECT_STREQ(GenwoldInstance(m.get(), GENWOLD_TYPE_RHYTHM_RULE)->GetName(), "Quarters");
  EXPECT_STREQ(GenwoldInstance(m.get(), GENWOLD_TYPE_SCALE_RULE)->GetName(), "Default");
}

TEST(GenwoldFile, NamesAreEscapedAndComeBackWhole) {
  ZvRef<genwold_File> f = GenwoldRead("");
  genwold_File_Object* voices = f->FindObject(GENWOLD_TYPE_VOICE);
  const std::string longName(1000, 'n');
  // The second argument asks for a unique name and the third applies default values. The document
  // already holds the voice "Default" at index 0, so these three land at 1 to 3.
  ASSERT_TRUE(voices->AddInstance("a\"b&c<", 0, 1));
  ASSERT_TRUE(voices->AddInstance(longName.c_str(), 0, 1));
  // E9 opens a three-byte UTF-8 character, but a blank follows, so it is invalid. The two C3 A9
  // pairs are valid and must survive untouched.
  ASSERT_TRUE(voices->AddInstance("caf\xe9 \xC3\xA9t\xC3\xA9", 0, 1));
  const std::string xml = GenwoldWrite(f.get());
  EXPECT_NE(xml.find("id=\"a&quot;b&amp;c&lt;\""), std::string::npos);
  ZvRef<genwold_File> back = GenwoldRead(xml);
  EXPECT_STREQ(GenwoldInstance(back.get(), GENWOLD_TYPE_VOICE, 1)->GetName(), "a\"b&c<");
  EXPECT_EQ(GenwoldInstance(back.get(), GENWOLD_TYPE_VOICE, 2)->GetName(), longName);
  // A byte that begins no UTF-8 character is kept as U+FFFD.
  EXPECT_STREQ(GenwoldInstance(back.get(), GENWOLD_TYPE_VOICE, 3)->GetName(),
               "caf\xEF\xBF\xBD \xC3\xA9t\xC3\xA9");
  // This also shows that the replacement already stands in xml: had the raw E9 been written,
  // writing the reread name as EF BF BD would give different bytes.
  EXPECT_EQ(GenwoldWrite(back.get()), xml);

  // Values too: quotes, ampersands, markup and line breaks.
  genwold_File_ParameterInstance* title =
      GenwoldInstance(f.get(), GENWOLD_TYPE_FILE)->FindParameterInstance(3);
  ASSERT_EQ(title->SetValueText("<b>\"Rock\" & 'roll'</b>\nsecond line"), ZV_OK);
  const std::string again = GenwoldWrite(f.get());
  EXPECT_NE(again.find("value=\"&lt;b&gt;&quot;Rock&quot; &amp; &apos;roll&apos;&lt;/b&gt;\n"
                       "second line\""),
            std::string::npos);
  // The line break stands unescaped inside the attribute. A standard XML reader would turn it into
  // a blank; this one has to give it back as a line break.
  ZvRef<genwold_File> read = GenwoldRead(again);
  EXPECT_EQ(GenwoldValue(read.get(), GENWOLD_TYPE_FILE, 3),
            "<b>\"Rock\" & 'roll'</b>\nsecond line");
}

TEST(GenwoldFile, AlternativeValuesStayApart) {
  ZvRef<genwold_File> f = GenwoldRead(GenwoldFixture("full_feature.genwold"));
  genwold_File_Parameter* patch = GenwoldInstance(f.get(), GENWOLD_TYPE_VOICE)->FindParameter(48);
  // Both texts belong to one parameter and come out as two parinst elements, which Written joins
  // with "|". Merging them into one value would lose the alternative.
  ASSERT_EQ(patch->GetValueCount(), 2);
  EXPECT_STREQ(patch->GetValue(0)->GetValueText(), "074-Flute");
  EXPECT_STREQ(patch->GetValue(1)->GetValueText(), "072-Clarinet");
  const std::string xml = GenwoldWrite(f.get());
  EXPECT_EQ(Written(xml, 48), "074-Flute|072-Clarinet");
  ZvRef<genwold_File> back = GenwoldRead(xml);
  EXPECT_EQ(GenwoldInstance(back.get(), GENWOLD_TYPE_VOICE)->FindParameter(48)->GetValueCount(), 2);
}

TEST(GenwoldFile, InstanceNames) {
  ZvRef<genwold_File> f = GenwoldRead("");
  genwold_File_Object* voices = f->FindObject(GENWOLD_TYPE_VOICE);
  genwold_File_Object* pieces = f->FindObject(GENWOLD_TYPE_PIECE);
  struct Case {
    genwold_File_Object* object;
    const char* name;
    int32_t makeUnique;
    const char* expected;
  };
  // The rows build on each other, so their order matters. A name that is taken, or asked to be
  // unique, gets the number of existing names beginning with it plus one: with "Voice" and "Voice
  // 2" present, "Voice" becomes "Voice 3". A free name stays as it is even if longer ones begin
  // with it, as "Lead" does beside "Lead 1". An empty name is kept empty.
  const Case cases[] = {
      {voices, "Voice", 0, "Voice"},    // "Default" is the only one so far
      {voices, "Voice", 0, "Voice 2"},  // one name begins with Voice
      {voices, "Voice", 0, "Voice 3"},  // two do now
      {voices, "Lead", 1, "Lead 1"},    // asked to be unique: none begins with it
      {voices, "Lead", 0, "Lead"},      // free
      {voices, "Voice 2", 0, "Voice 2 2"},
      {pieces, "My piece", 0, "Piece 2"},  // Piece instances take the display name
      {voices, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    genwold_File_ObjectInstance* i = c.object->AddInstance(c.name, c.makeUnique, 1);
    ASSERT_NE(i, nullptr);
    EXPECT_STREQ(i->GetName(), c.expected);
    EXPECT_EQ(c.object->FindInstanceByName(c.expected), i);
    // Applying defaults has filled the instance, so the first parameter row of its type already
    // has a value, and that value counts as the default.
    EXPECT_EQ(i->FindParameterInstance(Genwold_FirstParamRow(c.object->GetType()->id, nullptr)->id)
                  ->IsDefault(),
              true);
  }
  EXPECT_EQ(voices->FindInstanceByName("voice"), nullptr);
  // Two spellings with blanks lead to the same type. The form without blanks, used for XML
  // elements, and a different letter case find nothing here.
  EXPECT_EQ(f->FindObjectByName("Next Note Rule"), f->FindObject(GENWOLD_TYPE_FREQUENCY_JUMP_RULE));
  EXPECT_EQ(f->FindObjectByName("Frequency Jump Rule"),
            f->FindObject(GENWOLD_TYPE_FREQUENCY_JUMP_RULE));
  EXPECT_EQ(f->FindObjectByName("FrequencyJumpRule"), nullptr);
  EXPECT_EQ(f->FindObjectByName("voice"), nullptr);
  // Without apply the parameters wait for their values.
  genwold_File_ObjectInstance* bare = voices->AddInstance("Bare", 0, 0);
  // The parameter itself exists with zero values, so asking for its first value gives null. Id 3
  // is no row of a voice at all, so there even the parameter is null.
  EXPECT_EQ(bare->FindParameterInstance(43), nullptr);
  EXPECT_EQ(bare->FindParameter(43)->GetValueCount(), 0);
  EXPECT_EQ(bare->FindParameter(3), nullptr);

  // A text without a Piece still has one, named after the type.
  ZvRef<genwold_File> noPiece = GenwoldRead("File\n\t1\tFile\n");
  EXPECT_EQ(noPiece->GetLoadResult(), 0);
  EXPECT_STREQ(GenwoldInstance(noPiece.get(), GENWOLD_TYPE_PIECE)->GetName(), "Piece");
  EXPECT_STREQ(GenwoldInstance(noPiece.get(), GENWOLD_TYPE_VOICE)->GetName(), "Default");
  EXPECT_EQ(GenwoldValue(noPiece.get(), GENWOLD_TYPE_PIECE, 10), "40");
}

TEST(GenwoldFile, InstancesOfATypeAreBounded) {
  std::string text = "File\nVoice\n";
  // The text supplies its own voices, so no "Default" is added and the first "V" sits at index 0.
  // The 50 extra ones have to be refused without failing the read.
  for (int i = 0; i < GENWOLD_MAX_INSTANCES + 50; ++i) text += "\t1\tV\n\t\t\t43\tPitch\t50\n";
  ZvRef<genwold_File> f = GenwoldRead(text);
  genwold_File_Object* voices = f->FindObject(GENWOLD_TYPE_VOICE);
  EXPECT_EQ(voices->GetInstanceCount(), GENWOLD_MAX_INSTANCES);
  EXPECT_STREQ(voices->GetInstance(1)->GetName(), "V 2");
  EXPECT_EQ(voices->AddInstance("More", 0, 1), nullptr);
  // The pitch lines after the refused instances went nowhere.
  EXPECT_EQ(voices->GetInstance(GENWOLD_MAX_INSTANCES - 1)->FindParameter(43)->GetValueCount(), 1);
}

TEST(GenwoldFile, ValuesKeepTheirDefaultAndParsedForms) {
  ZvRef<genwold_File> f = GenwoldRead("");
  genwold_File_ObjectInstance* voice = GenwoldInstance(f.get(), GENWOLD_TYPE_VOICE);
  genwold_File_ParameterInstance* harmonize = voice->FindParameterInstance(46);
  EXPECT_TRUE(harmonize->IsDefault());
  // The choice is matched without regard to case and stored in its listed spelling, so "yES" reads
  // back as "Yes" and still counts as the default.
  ASSERT_EQ(harmonize->SetValueText("yES"), ZV_OK);
  EXPECT_TRUE(harmonize->IsDefault());
  EXPECT_STREQ(harmonize->GetValueText(), "Yes");
  ASSERT_EQ(harmonize->SetValueText("No"), ZV_OK);
  EXPECT_FALSE(harmonize->IsDefault());
  EXPECT_STREQ(harmonize->GetValueText(), "No");
  ASSERT_EQ(harmonize->SetValueText(nullptr), ZV_OK);
  EXPECT_STREQ(harmonize->GetValueText(), "");

  genwold_File_ParameterInstance* scale =
      GenwoldInstance(f.get(), GENWOLD_TYPE_SCALE_RULE)->FindParameterInstance(7);
  EXPECT_EQ(scale->GetWeightCount(), 12);
  EXPECT_DOUBLE_EQ(scale->GetWeight(0), 1.0);
  // Cutting .063 and .127 to 8.24 first gives 1056964 and 2130706, and their quotient in 8.24 is
  // cut to 8322552. The exact 63/127 would give 8322555, so the order of rounding shows in this
  // number.
  EXPECT_EQ(scale->GetWeights()[2], 8322552);  // .063 / .127 in 8.24
  scale->SetWeight(1, 0.25);
  // A scale has weights 0 to 11, so indexes 12 and -1 change nothing. The negative weight leaves
  // index 3 at 0.0000 in the text below.
  scale->SetWeight(12, 0.5);
  scale->SetWeight(-1, 0.5);
  scale->SetWeight(3, -2);
  EXPECT_EQ(scale->GetWeight(12), 0.0);
  ZvString regenerated;
  EXPECT_STREQ(
      scale->GetValueText(&regenerated),
      "1.0000 0.2500 0.4961 0.0000 1.0000 0.4961 0.0000 1.0000 0.0000 0.4961 0.0000 0.4961");
  EXPECT_EQ(scale->GetEnvelope(), nullptr);
  // Asking a weight list for an envelope value is allowed and gives 0, just as an envelope reports
  // a weight count of 0.
  EXPECT_EQ(scale->GetEnvelopeValue(0, 0), 0);
  EXPECT_EQ(GenwoldInstance(f.get(), GENWOLD_TYPE_RHYTHM_RULE)
                ->FindParameterInstance(8)
                ->GetWeightCount(),
            9);

  genwold_File_ParameterInstance* velocity = voice->FindParameterInstance(65);
  EXPECT_EQ(velocity->GetWeightCount(), 0);
  ASSERT_NE(velocity->GetEnvelope(), nullptr);
  ASSERT_EQ(velocity->SetValueText("0%=10 50%=20"), ZV_OK);
  // Without a buffer the text comes back as it was set. With one it is rebuilt from the entries
  // for 0 to 100 percent, where unnamed entries are 0 and neighbours with equal values are joined
  // into a range.
  EXPECT_STREQ(velocity->GetValueText(), "0%=10 50%=20");
  EXPECT_STREQ(velocity->GetValueText(&regenerated), "0%=10 1-49%=0 50%=20 51-100%=0");
  // Positions are percent in 8.24, so 1 << 23 is 0.5%, halfway between entry 0 with 10 and entry 1
  // with 0. A last argument of 0 interpolates to 5, while 1 gives the 10 of entry 0.
  EXPECT_EQ(velocity->GetEnvelopeValue(1 << 23, 0), 5);
  EXPECT_EQ(velocity->GetEnvelopeValue(1 << 23, 1), 10);
  // Entries run from 0 to 100 and are held to at most 127: 300 becomes 127 and index 101 is
  // ignored. The 2.5 is kept in full in memory, but the rebuilt text shows it as 2.
  velocity->SetEnvelopeEntry(100, 300);
  velocity->SetEnvelopeEntry(101, 5);
  velocity->SetEnvelopeEntry(1, 2.5);
  EXPECT_DOUBLE_EQ(velocity->GetEnvelopeEntry(100), 127.0);
  EXPECT_DOUBLE_EQ(velocity->GetEnvelopeEntry(1), 2.5);
  EXPECT_EQ(velocity->GetEnvelopeEntry(-1), 0.0);
  EXPECT_STREQ(velocity->GetValueText(&regenerated), "0%=10 1%=2 2-49%=0 50%=20 51-99%=0 100%=127");
  // Setting the text parses it again.
  ASSERT_EQ(velocity->SetValueText("0-100%=64 "), ZV_OK);
  EXPECT_TRUE(velocity->IsDefault());
  // The entries set one by one are gone after parsing. 50 << 24 is 50%, which now lies in the flat
  // range of 64.
  EXPECT_EQ(velocity->GetEnvelopeValue(50 << 24, 0), 64);
  EXPECT_STREQ(voice->FindParameterInstance(48)->GetValueText(&regenerated),
               "098-FX 2 (soundtrack)");
}

TEST(GenwoldFile, ReaderFailures) {
  // Neither "<?xml" nor a tab.
  ZvRef<genwold_File> plain = GenwoldRead("just some words\nFile Voice");
  EXPECT_EQ(plain->GetLoadResult(), -1);
  // A failed read still leaves one instance of every type, so callers can use the document without
  // checking for empty types. Types 1 and 6, File and Piece, carry their display name.
  for (int32_t t = 1; t <= GENWOLD_TYPE_COUNT; ++t) {
    EXPECT_EQ(plain->FindObject(t)->GetInstanceCount(), 1);
    EXPECT_EQ(plain->FindObject(t)->GetInstance(0)->GetName(),
              std::string(t == 1 || t == 6 ? Genwold_FindObjectType(t)->displayName : "Default"));
  }
  // A tab but no "File".
  EXPECT_EQ(GenwoldRead("Voice\n\t1\tV\n")->GetLoadResult(), -1);

  // A missing type element ends reading; the types before it stay read.
  const std::string partial =
      "<?xml version=\"1.0\"?><genwold><objects>"
      "<File><objinst type=\"File\" id=\"x\"><param id=\"3\" name=\"Title\">"
      "<parinst value=\"Kept\"> </parinst></param></objinst></File>"
      "<FrequencyJumpRule><objinst id=\"Jumps\"></objinst></FrequencyJumpRule>"
      "<Voice><objinst id=\"Unread\"></objinst></Voice></objects></genwold>";
  // HarmonyRule is the element missing after FrequencyJumpRule. Voice does follow, but reading has
  // stopped by then, so "Unread" never appears and the voice is the default one.
  ZvRef<genwold_File> p = GenwoldRead(partial);
  EXPECT_EQ(p->GetLoadResult(), -1);
  EXPECT_EQ(GenwoldValue(p.get(), GENWOLD_TYPE_FILE, 3), "Kept");
  EXPECT_STREQ(GenwoldInstance(p.get(), GENWOLD_TYPE_FREQUENCY_JUMP_RULE)->GetName(), "Jumps");
  EXPECT_STREQ(GenwoldInstance(p.get(), GENWOLD_TYPE_VOICE)->GetName(), "Default");

  // The whole drum document cut short: the last types are missing.
  const std::string drum = GenwoldFixture("drum.genwold");
  // Cutting before "<Piece>" takes away Piece and Voice, the last two types, so the read has to
  // fail.
  EXPECT_EQ(GenwoldRead(drum.substr(0, drum.find("<Piece>")))->GetLoadResult(), -1);
}

TEST(GenwoldFile, XmlReaderSkipsWhatItCannotUse) {
  const std::string text =
      "<?xml version=\"1.0\"?><genwold><objects><File></File><FrequencyJumpRule>"
      "</FrequencyJumpRule><HarmonyRule></HarmonyRule><RhythmRule></RhythmRule><ScaleRule>"
      "</ScaleRule><Piece></Piece><Voice>"
      // No id: skipped.
      "<objinst type=\"Voice\"><param id=\"43\"><parinst value=\"1\"> </parinst></param>"
      "</objinst>"
      "<objinst type=\"Anything\" id=\"One\">"
      "<param id=\"43\" name=\"Wrong name\"><parinst value=\"50\"> </parinst>"
      "<parinst value=\"52\"> </parinst></param>"
      "<param id=\"10\"><parinst value=\"99\"> </parinst></param>"  // not a voice row
      "<param id=\"44\"><parinst> </parinst><parinst value=\"\"> </parinst></param>"
      "<param name=\"no id\"><parinst value=\"7\"> </parinst></param>"  // ends the instance
      "<param id=\"53\"><parinst value=\"9\"> </parinst></param>"
      "</objinst>"
      "<objinst id=\"Two\"><param id=\"53\"><parinst value=\"9\"> </parinst></param></objinst>"
      "</Voice></objects></genwold>";
  ZvRef<genwold_File> f = GenwoldRead(text);
  EXPECT_EQ(f->GetLoadResult(), 0);
  genwold_File_Object* voices = f->FindObject(GENWOLD_TYPE_VOICE);
  // The instance without an id is dropped while the two after it are kept. The type attribute is
  // not checked: "Anything" is read as a voice because it stands inside the Voice element.
  ASSERT_EQ(voices->GetInstanceCount(), 2);
  genwold_File_ObjectInstance* one = voices->GetInstance(0);
  EXPECT_STREQ(one->GetName(), "One");
  // The id alone decides, so the wrong parameter name does no harm and both values are kept.
  EXPECT_EQ(one->FindParameter(43)->GetValueCount(), 2);
  EXPECT_STREQ(one->FindParameter(43)->GetValue(1)->GetValueText(), "52");
  // A parinst without a value attribute adds nothing, but an empty attribute is a real value: the
  // count is 1 and the text is empty, not the default.
  EXPECT_EQ(one->FindParameter(44)->GetValueCount(), 1);
  EXPECT_STREQ(one->FindParameterInstance(44)->GetValueText(), "");
  // The parameter without an id ended the instance, so the 9 behind it was not read. The next
  // objinst starts afresh and does get its 9.
  EXPECT_STREQ(one->FindParameterInstance(53)->GetValueText(), "4");  // the default
  EXPECT_STREQ(voices->GetInstance(1)->FindParameterInstance(53)->GetValueText(), "9");
}

TEST(GenwoldFile, TabFormLines) {
  // Far longer than any usual line, so a reader with a line buffer of fixed size would cut it.
  const std::string longValue(100000, 'x');
  const std::string text =
      "junk before\r\nfile\n"
      "\t1\tFile\n"
      "\t\t\t3\tTITLE\tFirst\tSecond\t\tThird\n"  // an empty value ends the line
      "Voice\n"
      "\t\t\t43\tPitch\t10\n"  // before any voice: ignored
      "\t1\tLead\textra field\n"
      "\t\t\t43\tPitch\t50\n"
      "\t\t\t65\tVelocity\tx\t0-100%=90\ty\t0%=5\n"  // envelope values follow a spare field
      "\t\t\t66\tVelocity Range\t0-100%=1\n"         // its value was the spare field
      "\t\t\t4\tAuthor\tNot a voice row\n"
      "\t\t\t\t44\tPitch Range\t13\n"  // four tabs
      "\t\t44\tPitch Range\t14\n"      // two tabs
      "\t\tx\n"
      "\t\t\t51\tPatterns\t" +
      longValue +
      "\n"
      "Voices\n"  // names no type
      "\t1\tIgnored\n"
      "\t\t\t43\tPitch\t70\n"
      "Voice\n"
      "\t\t\t44\tPitch Range\t30\n"  // goes to the last voice again
      "\n"                           // a blank line names no type either
      "\t\t\t53\tPhrase Length\t9\n"
      "\t\tRhythmic";
  // A line's leading tabs give its meaning: none names a type, one starts an instance and three
  // give a parameter with id, name and values. Two or four tabs are passed over. The last line
  // ends without a line break, and reading still succeeds.
  ZvRef<genwold_File> f = GenwoldRead(text);
  EXPECT_EQ(f->GetLoadResult(), 0);
  genwold_File_Parameter* title = GenwoldInstance(f.get(), GENWOLD_TYPE_FILE)->FindParameter(3);
  // The empty field after "Second" ends the values, so "Third" is lost. The type "file" and the
  // name "TITLE" match in spite of their case.
  ASSERT_EQ(title->GetValueCount(), 2);
  EXPECT_STREQ(title->GetValue(1)->GetValueText(), "Second");
  genwold_File_Object* voices = f->FindObject(GENWOLD_TYPE_VOICE);
  ASSERT_EQ(voices->GetInstanceCount(), 1);
  genwold_File_ObjectInstance* lead = voices->GetInstance(0);
  EXPECT_STREQ(lead->GetName(), "Lead");
  // Pitch 10 came before there was a voice and 70 came under the unknown type "Voices", so only 50
  // remains.
  EXPECT_EQ(lead->FindParameter(43)->GetValueCount(), 1);
  EXPECT_STREQ(lead->FindParameterInstance(43)->GetValueText(), "50");
  genwold_File_Parameter* velocity = lead->FindParameter(65);
  // Fields alternate between a spare one and an envelope, so x and y are dropped and the two
  // envelopes stay.
  ASSERT_EQ(velocity->GetValueCount(), 2);
  EXPECT_STREQ(velocity->GetValue(0)->GetValueText(), "0-100%=90");
  EXPECT_STREQ(velocity->GetValue(1)->GetValueText(), "0%=5");
  EXPECT_STREQ(lead->FindParameterInstance(66)->GetValueText(), "0-100%=30 ");  // default
  // The lines with 13 and 14 had the wrong number of tabs. The 30 arrives because naming Voice
  // again goes on with its last instance.
  EXPECT_EQ(lead->FindParameter(44)->GetValueCount(), 1);
  EXPECT_STREQ(lead->FindParameterInstance(44)->GetValueText(), "30");
  EXPECT_EQ(lead->FindParameterInstance(51)->GetValueText(), longValue);
  // The blank line left no current type, so the 9 after it is ignored and the default 4 stays.
  EXPECT_STREQ(lead->FindParameterInstance(53)->GetValueText(), "4");
}

TEST(GenwoldFile, ReadersStayInsideTheGivenLength) {
  // The same bytes follow in the buffer but lie beyond the length given.
  const std::string drum = GenwoldFixture("drum.genwold");
  // Behind the cut begins a whole document with its own Voice element. A reader running past the
  // length would find that element and report success instead of -1.
  const std::string doubled = drum.substr(0, drum.find("<Voice>")) + drum;
  ZvRef<genwold_File> cut =
      ZvRef<genwold_File>::Adopt(genwold_File::Create(doubled.data(), drum.find("<Voice>")));
  EXPECT_EQ(cut->GetLoadResult(), -1);
  const std::string tab = GenwoldFixture("drum_tab.genwold");
  const size_t voice = tab.find("Voice\n");
  // "Voice" and its line break take 6 bytes, and the other 4 are a tab, 1, a tab and K, so the
  // name "Kick" is cut to "K". The File section lies before the cut, so the read still succeeds.
  ZvRef<genwold_File> t = ZvRef<genwold_File>::Adopt(genwold_File::Create(tab.data(), voice + 10));
  EXPECT_EQ(t->GetLoadResult(), 0);
  EXPECT_STREQ(GenwoldInstance(t.get(), GENWOLD_TYPE_VOICE)->GetName(), "K");
  // No parameter line of the voice lies within the length, so its one patch value has to come from
  // the defaults.
  EXPECT_EQ(GenwoldInstance(t.get(), GENWOLD_TYPE_VOICE)->FindParameter(48)->GetValueCount(), 1);
  EXPECT_TRUE(GenwoldInstance(t.get(), GENWOLD_TYPE_VOICE)->FindParameterInstance(48)->IsDefault());
}

}  // namespace
