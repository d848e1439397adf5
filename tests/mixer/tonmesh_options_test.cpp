#include "mixer/tonmesh_options.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <clocale>
#include <functional>
#include <string>
#include <vector>

#include "audio/zv_dsp.h"
#include "mixer/tonmesh_core_glue.h"
#include "tests/common/german_locale.h"
#include "tests/mixer/glue_rig_helper.h"
#include "tests/mixer/options_fixture_helper.h"

namespace {

// Switches the whole process to the German locale for a scope: a decimal
// comma wherever the C library formats by the locale.
class GermanLocale {
 public:
  GermanLocale() {
    const char* was = std::setlocale(LC_ALL, nullptr);
    old_ = was ? was : "C";
    ok_ = TestLocale_EnsureGerman() && std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  ~GermanLocale() { std::setlocale(LC_ALL, old_.c_str()); }
  bool ok() const { return ok_; }

 private:
  std::string old_;
  bool ok_ = false;
};

// The lists fixed options of the user's must hold to be used: a format and
// a rate for the mix's recordings and for takes.
const char* const kRecordingLists =
    "<rtformats rates=\"44100,2;\" formats=\"WAV 16-bit,wav,16,;\"> </rtformats>"
    "<recformats rates=\"22050,1;\" formats=\"WAV 16-bit,wav,16,;\"> </recformats>";

// The glue of a fresh start: catalogue and fixed options below the root.
struct Start {
  Start() {
    WriteShippedFixedOptions(g.root);
    EXPECT_EQ(g.glue.ReadFixedOptions(), ZV_OK);
    g.glue.ReadEqSettings();
  }
  GlueRig g;
};

TEST(TonmeshOptions, EveryFieldWritesTheGoldenTextUnderAnyLocale) {
  for (int german = 0; german < 2; ++german) {
    SCOPED_TRACE(german ? "de_DE.UTF-8" : "C");
    GlueRig g;
    SetEveryOptionsField(&g.glue);
    GermanLocale locale;
    if (german) {
      if (!locale.ok()) GTEST_SKIP() << "no de_DE.UTF-8 locale and no localedef to make one";
    } else {
      std::setlocale(LC_ALL, "C");
    }
    ASSERT_EQ(g.glue.WriteOptions(), ZV_OK);
    EXPECT_EQ(g.Stored(TONMESH_OPTIONS_PATH), kGoldenOptions);
  }
}

TEST(TonmeshOptions, WhatIsReadIsWrittenAgainUnchanged) {
  GermanLocale locale;
  ASSERT_TRUE(locale.ok());
  Start s;
  s.g.root.Write(TONMESH_OPTIONS_PATH, kGoldenOptions);
  ASSERT_EQ(s.g.glue.ReadOptions(), ZV_OK);
  s.g.glue.ApplyEqPresets();
  const TonmeshOptions& o = s.g.glue.options;
  EXPECT_EQ(o.visualName, "Vis \"<&>' \xc3\xbc");
  EXPECT_EQ(o.inputFxText, "<fxm><unit t=\"compressor\" p=\"1024=.5;\"/></fxm>");
  EXPECT_EQ(o.dls.file, "banks/my \"gm\".dls");
  EXPECT_EQ(s.g.glue.eq.name10, "Zehn \"10\"");
  EXPECT_EQ(s.g.core.mixRate, 22050);
  EXPECT_EQ(s.g.core.mixChannels, 1);
  EXPECT_EQ(s.g.core.masterVolume, ZvDsp_VolumeCurve()[90]);
  EXPECT_EQ(s.g.rig.ctx.flags[0], 1) << "defred is the context's flag";
  ASSERT_EQ(s.g.glue.WriteOptions(), ZV_OK);
  EXPECT_EQ(s.g.Stored(TONMESH_OPTIONS_PATH), kGoldenOptions);
}

// Options that did not change since the start (read, or the defaults of a
// missing file) or since the last write are not written again: a write
// that were tried here would fail.
TEST(TonmeshOptions, UnchangedOptionsAreNotWrittenAgain) {
  for (const bool onDisk : {true, false}) {
    SCOPED_TRACE(onDisk ? "read from its file" : "no file");
    Start s;
    if (onDisk) s.g.root.Write(TONMESH_OPTIONS_PATH, kGoldenOptions);
    s.g.glue.ReadOptions();
    s.g.glue.ApplyEqPresets();
    s.g.glue.KeepOptionsBaseline();
    s.g.glue.renameFile = FailRename;
    EXPECT_EQ(s.g.glue.WriteOptions(), ZV_OK);
    s.g.glue.shuttingDown = 1;
    EXPECT_EQ(s.g.glue.WriteOptions(), ZV_OK);
    EXPECT_TRUE(s.g.rig.ctx.unsavedAtExit.empty());
    EXPECT_EQ(s.g.root.Exists(TONMESH_OPTIONS_PATH), onDisk);
    // A change is written, once.
    s.g.glue.renameFile = nullptr;
    s.g.glue.SetVolumeIndex(61);
    ASSERT_EQ(s.g.glue.WriteOptions(), ZV_OK);
    EXPECT_NE(s.g.Stored(TONMESH_OPTIONS_PATH).find("<volume midi=\"61\""), std::string::npos);
    s.g.glue.renameFile = FailRename;
    EXPECT_EQ(s.g.glue.WriteOptions(), ZV_OK);
    EXPECT_TRUE(s.g.rig.ctx.unsavedAtExit.empty());
  }
}

TEST(TonmeshOptions, ReadWriteReadIsAFixedPoint) {
  struct Case {
    const char* name;
    std::string text;
    std::string forceSkin, inputFx;  // as read
  } cases[] = {
      {"a forced skin starting with NUL",
       std::string("<options><forceskin value=\"\0\"bc\"></forceskin></options>", 55), "", ""},
      {"a forced skin that is not UTF-8", "<forceskin value=\"skins/\xFF\"> </forceskin>", "", ""},
      {"a control character by reference", "<forceskin value=\"a&#1;b\"> </forceskin>", "", ""},
      {"a NUL by reference stays text", "<forceskin value=\"a&#0;b\"> </forceskin>", "a&#0;b", ""},
      {"an input chain with a lone surrogate",
       "<aimfx3 inputfx=\"&lt;fxm \xED\xA0\x80/&gt;\"> </aimfx3>", "", ""},
      {"good text is kept", "<forceskin value=\"skins/\xC3\xA9t\xC3\xA9\"> </forceskin>",
       "skins/\xC3\xA9t\xC3\xA9", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TonmeshOptions first;
    TonmeshOptions_Read(c.text.data(), c.text.size(), TonmeshOptionsLimits(), &first);
    EXPECT_EQ(first.forceSkin, c.forceSkin);
    EXPECT_EQ(first.inputFxText, c.inputFx);
    std::string written;
    TonmeshOptions_Write(first, "", &written);
    TonmeshOptions second;
    TonmeshOptions_Read(written.data(), written.size(), TonmeshOptionsLimits(), &second);
    std::string again;
    TonmeshOptions_Write(second, "", &again);
    EXPECT_EQ(again, written);
    EXPECT_EQ(second.forceSkin, first.forceSkin);
  }
  // A value no document can hold, set in memory, is left out.
  TonmeshOptions o;
  o.forceSkin = "skins/\xFF";
  std::string written;
  TonmeshOptions_Write(o, "", &written);
  EXPECT_EQ(written.find('\xFF'), std::string::npos);
}

TEST(TonmeshOptions, ReadingAcceptsOnlyWhatTheDeviceAndListsAllow) {
  struct Case {
    const char* text;
    int32_t rate, channels, volume, recordRate, recordFormat, voiceRate, bars;
  } cases[] = {
      // Defaults of the shipped fixed options: 44100 stereo, volume 100.
      {"<audio default2=\"0,2;\"> </audio>", 44100, 2, 100, 0, 0, 1, 8},
      {"<audio default2=\"22050,1;\"> </audio>", 22050, 1, 100, 0, 0, 1, 8},
      {"<audio default2=\"96000,3;\"> </audio>", 44100, 2, 100, 0, 0, 1, 8},
      {"<audio default2=\"48000,0;\"> </audio>", 48000, 2, 100, 0, 0, 1, 8},
      {"<audio default2=\"-5\"> </audio>", 44100, 2, 100, 0, 0, 1, 8},
      {"<volume midi=\"5\"> </volume>", 44100, 2, 20, 0, 0, 1, 8},
      {"<volume midi=\"500\"> </volume>", 44100, 2, 127, 0, 0, 1, 8},
      {"<ringtone rateindex2=\"3\" fmtindex=\"3\" numberbars=\"900\"> </ringtone>", 44100, 2, 100,
       3, 3, 1, 256},
      {"<ringtone rateindex2=\"4\" fmtindex=\"-1\" numberbars=\"0\"> </ringtone>", 44100, 2, 100, 0,
       0, 1, 8},
      {"<voice rateindex2=\"3\"> </voice>", 44100, 2, 100, 0, 0, 3, 8},
      {"<voice rateindex2=\"-1\"> </voice>", 44100, 2, 100, 0, 0, 1, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Start s;
    s.g.root.Write(TONMESH_OPTIONS_PATH, std::string("<options>") + c.text + "</options>");
    ASSERT_EQ(s.g.glue.ReadOptions(), ZV_OK);
    const TonmeshOptions& o = s.g.glue.options;
    EXPECT_EQ(o.rate, c.rate);
    EXPECT_EQ(o.channels, c.channels);
    EXPECT_EQ(o.volume, c.volume);
    EXPECT_EQ(o.ringtone.rateIndex, c.recordRate);
    EXPECT_EQ(o.ringtone.formatIndex, c.recordFormat);
    EXPECT_EQ(o.voice.rateIndex, c.voiceRate);
    EXPECT_EQ(o.ringtone.numberBars, c.bars);
    EXPECT_EQ(s.g.core.mixRate, c.rate);
    EXPECT_EQ(s.g.core.mixChannels, c.channels);
  }
}

// Every number of the options is checked as a mix's are: one that says no
// number of 32 bits whole (a hexadecimal one a plain read would wrap, one
// after a blank, twenty nines), or lies outside what its value may be, is
// not taken. The value that stood stays, and one line names the file, the
// value and what stands.
TEST(TonmeshOptions, AValueNotTakenKeepsItsDefaultAndIsNamed) {
  using Get = std::function<int32_t(const TonmeshOptions&)>;
  const Get bars = [](const TonmeshOptions& o) { return o.ringtone.numberBars; };
  const Get poly = [](const TonmeshOptions& o) { return o.dls.poly; };
  const Get reverb = [](const TonmeshOptions& o) { return o.dls.reverb; };
  const Get rate = [](const TonmeshOptions& o) { return o.rate; };
  const Get volume = [](const TonmeshOptions& o) { return o.volume; };
  const Get latency = [](const TonmeshOptions& o) { return o.voice.latency; };
  const Get rateIndex = [](const TonmeshOptions& o) { return o.ringtone.rateIndex; };
  const Get formatIndex = [](const TonmeshOptions& o) { return o.ringtone.formatIndex; };
  const Get midi = [](const TonmeshOptions& o) { return o.ringtone.recordToMidi; };
  const char* const kNoNumber = "is no whole number of 32 bits";
  struct Case {
    const char* element;  // its start tag
    Get value;
    int32_t stands;
    std::string said;  // after "in the options file PATH, "
  } cases[] = {
      {"<ringtone numberbars=\"0x100000002\">", bars, 8,
       std::string("ringtone numberbars=\"0x100000002\" ") + kNoNumber + "; it is not taken, and 8 stands."},
      {"<dls poly=\" 0x40\">", poly, 0,
       std::string("dls poly=\" 0x40\" ") + kNoNumber + "; it is not taken, and 0 stands."},
      {"<dls reverb=\"99999999999999999999\">", reverb, 0,
       std::string("dls reverb=\"99999999999999999999\" ") + kNoNumber + "; it is not taken, and 0 stands."},
      {"<audio default2=\"0x100005622,1;\">", rate, 44100,
       "audio default2=\"0x100005622,1;\" is no rate and channel count in whole numbers; it "
       "is not taken, and 44100,2; stands."},
      {"<volume midi=\"1.5\">", volume, 100,
       std::string("volume midi=\"1.5\" ") + kNoNumber + "; it is not taken, and 100 stands."},
      {"<voice latency=\"-0x10\">", latency, 0,
       std::string("voice latency=\"-0x10\" ") + kNoNumber + "; it is not taken, and 0 stands."},
      {"<ringtone recordtomidi=\"1 2\">", midi, 0,
       std::string("ringtone recordtomidi=\"1 2\" ") + kNoNumber + "; it is not taken, and 0 stands."},
      {"<ringtone rateindex2=\"9\">", rateIndex, 0,
       "ringtone rateindex2=\"9\" names no entry of its list (0 to 3); it is not taken, and 0 "
       "stands."},
      {"<ringtone fmtindex=\"0x80000000\">", formatIndex, 0,
       "ringtone fmtindex=\"0x80000000\" names no entry of its list (0 to 3); it is not taken, "
       "and 0 stands."},
      {"<ringtone numberbars=\"-3\">", bars, 8,
       "ringtone numberbars=\"-3\" is fewer than 1 bar; it is not taken, and 8 stands."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    Start s;
    const std::string tag = c.element;
    const std::string name = tag.substr(1, tag.find(' ') - 1);
    s.g.root.Write(TONMESH_OPTIONS_PATH, "<options>" + tag + " </" + name + "></options>");
    testing::internal::CaptureStderr();
    ASSERT_EQ(s.g.glue.ReadOptions(), ZV_OK);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.value(s.g.glue.options), c.stands);
    EXPECT_EQ(said, "Tonmesh: in the options file " + s.g.root / TONMESH_OPTIONS_PATH + ", " +
                        c.said + "\n");
  }
}

// An index past the end of its list (a fourth format of four, a third of
// two) and a count below none (count-in bars, latency, voices; in the
// options or the fixed options) are not taken, and one line names each
// with what stands, as the storage notes promise. The master volume is
// the exception the design asks for: below 20 it reads as 20, without a
// word, and above 127 as 127.
TEST(TonmeshOptions, AnIndexPastItsListOrANegativeCountIsNamed) {
  using Get = std::function<int32_t(const TonmeshOptions&, const TonmeshFixedOptions&)>;
  const Get recordFormat = [](const TonmeshOptions& o, const TonmeshFixedOptions&) {
    return o.ringtone.formatIndex;
  };
  const Get voiceFormat = [](const TonmeshOptions& o, const TonmeshFixedOptions&) {
    return o.voice.formatIndex;
  };
  const Get countIn = [](const TonmeshOptions& o, const TonmeshFixedOptions&) {
    return o.voice.countdownBars;
  };
  const Get latency = [](const TonmeshOptions& o, const TonmeshFixedOptions&) {
    return o.voice.latency;
  };
  const Get poly = [](const TonmeshOptions& o, const TonmeshFixedOptions&) { return o.dls.poly; };
  const Get volume = [](const TonmeshOptions& o, const TonmeshFixedOptions&) { return o.volume; };
  const Get timeout = [](const TonmeshOptions&, const TonmeshFixedOptions& f) {
    return f.autoPreviewTimeout;
  };
  struct Case {
    bool fixed;           // in fixed options of the user's, else in the options
    const char* element;  // its start tag
    Get value;
    int32_t reads;
    std::string said;  // after "in the (fixed) options file PATH, "; empty: nothing
  } cases[] = {
      {false, "<ringtone fmtindex=\"9\">", recordFormat, 0,
       "ringtone fmtindex=\"9\" names no entry of its list (0 to 3); it is not taken, and 0 "
       "stands."},
      {false, "<ringtone fmtindex=\"4\">", recordFormat, 0,
       "ringtone fmtindex=\"4\" names no entry of its list (0 to 3); it is not taken, and 0 "
       "stands."},
      {false, "<ringtone fmtindex=\"3\">", recordFormat, 3, ""},
      {false, "<voice fmtindex=\"2\">", voiceFormat, 0,
       "voice fmtindex=\"2\" names no entry of its list (0 to 1); it is not taken, and 0 "
       "stands."},
      {false, "<voice fmtindex=\"1\">", voiceFormat, 1, ""},
      {false, "<voice countdownbars=\"-3\">", countIn, 1,
       "voice countdownbars=\"-3\" is negative; it is not taken, and 1 stands."},
      {false, "<voice countdownbars=\"0\">", countIn, 0, ""},
      {false, "<voice latency=\"-5\">", latency, 0,
       "voice latency=\"-5\" is negative; it is not taken, and 0 stands."},
      {false, "<dls poly=\"-1\">", poly, 0,
       "dls poly=\"-1\" is negative; it is not taken, and 0 stands."},
      {false, "<volume midi=\"5\">", volume, 20, ""},
      {false, "<volume midi=\"-7\">", volume, 20, ""},
      {false, "<volume midi=\"128\">", volume, 127, ""},
      {true, "<voice countdownbars=\"-3\">", countIn, 1,
       "voice countdownbars=\"-3\" is negative; it is not taken, and 1 stands."},
      {true, "<autopreviewopt timeout=\"-1500\">", timeout, 0,
       "autopreviewopt timeout=\"-1500\" is negative; it is not taken, and 0 stands."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.element);
    Start s;
    const std::string tag = c.element;
    const std::string name = tag.substr(1, tag.find(' ') - 1);
    const std::string element = tag + " </" + name + ">";
    const char* path = c.fixed ? TONMESH_FIXED_OPTIONS_PATH : TONMESH_OPTIONS_PATH;
    if (c.fixed) {
      s.g.root.Write(path, std::string("<fixedoptions>") + kRecordingLists + element +
                               "</fixedoptions>");
    } else {
      s.g.root.Write(path, "<options>" + element + "</options>");
    }
    testing::internal::CaptureStderr();
    ASSERT_EQ(c.fixed ? s.g.glue.ReadFixedOptions() : s.g.glue.ReadOptions(), ZV_OK);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.value(s.g.glue.options, s.g.glue.fixed), c.reads);
    EXPECT_EQ(said, c.said.empty() ? std::string()
                                   : "Tonmesh: in the " +
                                         std::string(c.fixed ? "fixed options" : "options") +
                                         " file " + s.g.root / path + ", " + c.said + "\n");
  }
}

// Every form the writer makes is taken without a word, negative and
// extreme values included: write, read, write again gives the same text.
TEST(TonmeshOptions, EveryNumberTheWriterMakesIsTakenBack) {
  TonmeshOptions o;
  o.fileOpt = INT32_MIN;
  o.dls.reverb = INT32_MAX;
  o.dls.poly = 256;
  o.rtsendSelection = -2;
  o.voice.latency = INT32_MAX;
  o.voice.countdownBars = 0;
  o.ringtone.formatIndex = INT32_MAX;
  o.ringtone.numberBars = INT32_MAX;
  o.sampleShowAdv = -7;
  std::string written;
  TonmeshOptions_Write(o, "", &written);
  TonmeshOptions read;
  std::vector<TonmeshRefusedValue> refused;
  TonmeshOptions_Read(written.data(), written.size(), TonmeshOptionsLimits(), &read, &refused);
  EXPECT_TRUE(refused.empty()) << refused[0].attribute << "=" << refused[0].value;
  std::string again;
  TonmeshOptions_Write(read, "", &again);
  EXPECT_EQ(again, written);
  EXPECT_EQ(read.fileOpt, INT32_MIN);
  EXPECT_EQ(read.dls.reverb, INT32_MAX);
  // The golden options and the shipped fixed options hold nothing refused.
  Start s;
  s.g.root.Write(TONMESH_OPTIONS_PATH, kGoldenOptions);
  testing::internal::CaptureStderr();
  ASSERT_EQ(s.g.glue.ReadOptions(), ZV_OK);
  ASSERT_EQ(s.g.glue.ReadFixedOptions(), ZV_OK);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(TonmeshOptions, WithoutAnOptionsFileTheFixedDefaultsStand) {
  Start s;
  const TonmeshOptions& o = s.g.glue.options;
  EXPECT_EQ(s.g.glue.ReadOptions(), ZV_ERR_ARG);
  s.g.root.Write(TONMESH_OPTIONS_PATH, "");
  EXPECT_EQ(s.g.glue.ReadOptions(), ZV_ERR_ARG) << "an empty file is no options";
  EXPECT_EQ(o.rate, 44100);
  EXPECT_EQ(o.channels, 2);
  EXPECT_EQ(o.volume, 100);
  EXPECT_EQ(o.fxeqShowAdv, 1);
  EXPECT_EQ(o.ringtone.audioFileName, "mix");
  EXPECT_EQ(o.voice.fileName, "take");
  EXPECT_EQ(o.voice.rateIndex, 1) << "the capture list's default";
  EXPECT_EQ(o.voice.compressor, "<fxm><unit t=\"compressor\"/></fxm>");
  EXPECT_EQ(o.rtsendSelection, 0);
  const TonmeshFixedOptions& f = s.g.glue.fixed;
  EXPECT_EQ(f.webSite, "");
  EXPECT_EQ(f.mailSendOn, 1) << "mail is offered wherever the desktop has a mail program";
  EXPECT_EQ(f.maxBarsToRecord, 256);
  EXPECT_EQ(f.productName, "Tonmesh");
  EXPECT_EQ(f.productShortName, "tonmesh");
  EXPECT_EQ(f.autoPreviewTimeout, 1500);
  EXPECT_EQ(s.g.glue.recordFormat.displayName, "WAV 16-bit");
  EXPECT_EQ(s.g.glue.recordFormat.rate, 44100);
  EXPECT_EQ(s.g.glue.voiceFormat.rate, 22050);
  EXPECT_EQ(s.g.glue.voiceFormat.channels, 1);
  EXPECT_EQ(s.g.glue.eq.steps5[0], 14380470);
  EXPECT_EQ(s.g.glue.eq.baseFrequency10, 524288) << "0.03125 kHz";
  EXPECT_TRUE(s.g.glue.keptFixedText.empty()) << "freed after the equaliser's settings";
}

TEST(TonmeshOptions, AttributesMatchWholeAndTextsUnescape) {
  GlueRig g;
  g.root.Write(TONMESH_FIXED_OPTIONS_PATH,
               std::string("<fixedoptions>") + kRecordingLists +
                   "<product pname=\"short\" name=\"Long &amp; Full\" plat=\"3\"> </product>"
                   "<aimfx3 inputfx=\"&lt;fxm&gt;&lt;unit t='delay' p=&quot;1=0&apos;5&quot;/&gt;\">"
                   "</aimfx3><web site=\"http://a.test/?a=1&amp;b=2\"> </web></fixedoptions>");
  ASSERT_EQ(g.glue.ReadFixedOptions(), ZV_OK);
  EXPECT_EQ(g.glue.fixed.productName, "Long & Full");
  EXPECT_EQ(g.glue.fixed.productShortName, "short");
  EXPECT_EQ(g.glue.fixed.productPlatform, 3);
  // An apostrophe in a chain text stands for a quote; an escaped one stays.
  EXPECT_EQ(g.glue.options.inputFxText, "<fxm><unit t=\"delay\" p=\"1=0'5\"/>");
  EXPECT_EQ(g.glue.fixed.webSite, "http://a.test/?a=1&b=2");
}

TEST(TonmeshOptions, AFailedWriteKeepsTheOldFile) {
  GlueRig g;
  g.root.Write(TONMESH_OPTIONS_PATH, "old options");
  g.glue.renameFile = FailRename;  // interrupted between write and rename
  EXPECT_EQ(g.glue.WriteOptions(), ZV_ERR_ARG);
  EXPECT_EQ(g.Stored(TONMESH_OPTIONS_PATH), "old options");
  EXPECT_EQ(g.Listing("corvastrelle/tonmesh/configuration"),
            std::vector<std::string>{"options.xml"});
  g.glue.renameFile = nullptr;

  const std::string folder = "corvastrelle/tonmesh/configuration";
  ASSERT_EQ(::chmod(g.root.path().c_str(), 0755), 0);
  for (const char* f : {"corvastrelle", "corvastrelle/tonmesh"})
    ASSERT_EQ(::chmod((g.root / f).c_str(), 0755), 0);
  ASSERT_EQ(::chmod((g.root / folder).c_str(), 0555), 0);
  // The superuser writes anywhere: the write runs as nobody.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::seteuid(65534), 0);
  }
  const ZvResult r = g.glue.WriteOptions();
  if (root) {
    ASSERT_EQ(::seteuid(0), 0);
  }
  ::chmod((g.root / folder).c_str(), 0755);
  EXPECT_EQ(r, ZV_ERR_ARG);
  EXPECT_EQ(g.Stored(TONMESH_OPTIONS_PATH), "old options");
  EXPECT_EQ(g.Listing(folder), std::vector<std::string>{"options.xml"});
}

// An options file that is there but cannot be read is the user's: the
// start says so in one line, the defaults are not written over it at the
// end, and only a changed option moves it aside to "options.xml.bad" for
// the new file. A folder or FIFO in its place is named for what it is and
// never written.
TEST(TonmeshOptions, AnOptionsFileThatCannotBeReadIsKept) {
  struct Case {
    const char* name;
    std::function<void(GlueRig&, const std::string&)> make;
    bool regular;
    const char* said;
  };
  const std::string good = kGoldenOptions;
  const Case cases[] = {
      {"no text", [](GlueRig& g, const std::string&) {
         g.root.Write(TONMESH_OPTIONS_PATH, std::string(5000, '\0'));
       }, true, "does not hold"},
      {"not UTF-8", [](GlueRig& g, const std::string&) {
         g.root.Write(TONMESH_OPTIONS_PATH, "<options>\xff\xfe</options>");
       }, true, "does not hold"},
      {"cut short", [&](GlueRig& g, const std::string&) {
         g.root.Write(TONMESH_OPTIONS_PATH, good.substr(0, good.size() / 2));
       }, true, "cut short"},
      {"over 1 MiB, sparse", [](GlueRig& g, const std::string& full) {
         g.root.Write(TONMESH_OPTIONS_PATH, "<options></options>");
         ASSERT_EQ(::truncate(full.c_str(), (1 << 20) + 1), 0);
       }, true, "larger than"},
      {"a folder", [](GlueRig& g, const std::string& full) {
         g.root.Write("corvastrelle/tonmesh/configuration/x", "");
         ASSERT_EQ(::mkdir(full.c_str(), 0755), 0);
       }, false, "is a folder"},
      {"a FIFO", [](GlueRig& g, const std::string& full) {
         g.root.Write("corvastrelle/tonmesh/configuration/x", "");
         ASSERT_EQ(::mkfifo(full.c_str(), 0600), 0);
       }, false, "is a FIFO"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Start s;
    const std::string full = s.g.root / TONMESH_OPTIONS_PATH;
    c.make(s.g, full);
    const std::string before = c.regular ? s.g.Stored(TONMESH_OPTIONS_PATH) : std::string();
    testing::internal::CaptureStderr();
    EXPECT_EQ(s.g.glue.ReadOptions(), ZV_ERR_ARG);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(c.said), std::string::npos) << said;
    EXPECT_NE(said.find("options.xml"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_EQ(s.g.glue.options.volume, 100) << "the defaults stand";
    // The start's own settings are no change; the end writes nothing.
    s.g.glue.KeepOptionsBaseline();
    s.g.glue.shuttingDown = 1;
    EXPECT_EQ(s.g.glue.WriteOptions(), ZV_OK);
    EXPECT_FALSE(s.g.root.Exists(std::string(TONMESH_OPTIONS_PATH) + ".bad"));
    if (c.regular) {
      EXPECT_EQ(s.g.Stored(TONMESH_OPTIONS_PATH), before);
    }
    // A change of the user's.
    s.g.glue.SetVolumeIndex(60);
    EXPECT_EQ(s.g.glue.WriteOptions(), ZV_OK);
    EXPECT_TRUE(s.g.rig.ctx.unsavedAtExit.empty());
    if (c.regular) {
      EXPECT_EQ(s.g.Stored(std::string(TONMESH_OPTIONS_PATH) + ".bad"), before) << "kept beside";
      EXPECT_NE(s.g.Stored(TONMESH_OPTIONS_PATH).find("<volume midi=\"60\""), std::string::npos);
    } else {
      struct stat st;
      ASSERT_EQ(::lstat(full.c_str(), &st), 0);
      EXPECT_EQ(S_ISDIR(st.st_mode), std::string(c.name) == "a folder");
      EXPECT_EQ(S_ISFIFO(st.st_mode), std::string(c.name) == "a FIFO");
      EXPECT_FALSE(s.g.root.Exists(std::string(TONMESH_OPTIONS_PATH) + ".bad"));
    }
  }
}

TEST(TonmeshOptions, AFreshStorageRootGetsItsConfigurationFolder) {
  GlueRig g;
  EXPECT_FALSE(g.root.Exists("corvastrelle/tonmesh/configuration"));
  ASSERT_EQ(g.glue.WriteOptions(), ZV_OK);
  GlueRig again;  // a new start over the same kind of root reads it back
  again.root.Write(TONMESH_OPTIONS_PATH, g.Stored(TONMESH_OPTIONS_PATH));
  EXPECT_EQ(again.glue.ReadOptions(), ZV_OK);
}

}  // namespace
