/*
 * Prepares option data for tests: a copy of the fixed options file below a temporary root, a core
 * glue object filled with known values, and the XML text that belongs to those values. The setter
 * and the golden text form a pair, so a value changed in one needs the matching change in the
 * other. The strings mix XML special characters with two-byte UTF-8 letters; in the golden text
 * the former become entities and the latter stay as they are.
 */
#include "tests/mixer/options_fixture_helper.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>

// The program's fixed options, copied below the test's storage root.
void WriteShippedFixedOptions(const ZvTempFolder& root) {
  std::ifstream in(std::string(TONMESH_SOURCE_DIR) + "/content/" + TONMESH_FIXED_OPTIONS_PATH,
                   std::ios::binary);
  root.Write(TONMESH_FIXED_OPTIONS_PATH,
             std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
}

void SetEveryOptionsField(QelAppTonmeshCoreGlue* glue) {
  TonmeshOptions& o = glue->options;
  o.visualRule = 2;
  o.visualName = "Vis \"<&>' \xc3\xbc";
  o.rate = 22050;
  o.channels = 1;
  o.fileOpt = 1;
  TonmeshRecordOptions& r = o.ringtone;
  r.showOptions = 1;
  r.recordToMidi = 1;
  r.numberBars = 16;
  r.rateIndex = 2;
  r.formatIndex = 3;
  r.autoNumber = 0;
  r.audioFileName = "a\"b&c";
  r.midiFileName = "m<i>d";
  r.showAdv = 1;
  r.folderPath = "/home/j\xc3\xb6rg/Recs 'x'";
  TonmeshVoiceOptions& v = o.voice;
  v.showOptions = 1;
  v.latency = 120;
  v.rateIndex = 3;
  v.formatIndex = 1;
  v.autoNumber = 0;
  v.inputFx = 1;
  v.fileName = "t\xc3\xa4ke";
  v.showAdv2 = 1;
  v.folderPath = "takes/&";
  v.recordBars = 4;
  v.countdownBars = 2;
  v.autoTake = 1;
  o.inputFxText = "<fxm><unit t=\"compressor\" p=\"1024=.5;\"/></fxm>";
  // The literal is split because a hex escape takes in as many hex digits as follow it, and the
  // letter c is one: unsplit, the second escape would read as a2c.
  o.lastPack =
      "p\xc3\xa2"
      "ck\"1";
  o.lastTheme = "Dark & Light";
  o.sampleShowAdv = 1;
  o.sampleFullName = 1;
  o.fxeqShowAdv = 1;
  o.autoPreview = 0;
  o.rtsendSelection = 2;
  o.forceSkin = "mesh480";
  o.showVolBar = 0;
  // These are matched to fields by position. The golden text shows the same order: 24 is poly, 30
  // chorus, 40 reverb and 2 boost.
  o.dls = TonmeshDlsOptions{1, "banks/my \"gm\".dls", 1, 24, 30, 40, 2, 1, 1};
  o.fxmeditLevel = 2;
  o.volume = 90;
  TonmeshEqState& eq = glue->eq;
  eq.name5 = "P<5>";
  // Gains are fixed point: 0x800000 is written as 0.5000, so 1.0 is 2 to the power 24 and a raw 1
  // rounds to 0.0000. Three steps are written as 2.5714, which makes one step 12/14, or about
  // 0.8571.
  const int32_t step = TonmeshEq_StepOfBoost(12);
  const int32_t g5[5] = {3 * step, -2 * step, 0, 1, 0x800000};
  std::copy(g5, g5 + 5, eq.gains5);
  eq.name10 = "Zehn \"10\"";
  // Fourteen steps downwards give exactly the -12.0000 of the golden text. The other nine gains
  // are not touched here, and that text has them as 0.0000, so the glue must arrive with them at
  // zero.
  eq.gains10[9] = -14 * step;
  eq.bypass = 1;
}

// Spacing belongs to the expected text, including the two blanks after aimfx3 and the volume
// element that shares a line with fxmedit.
const char* const kGoldenOptions =
    "<?xml version=\"1.0\"?>\n"
    "<options>\n"
    "  <version value=\"2\"> </version>\n"
    "  <visual rule=\"2\" name=\"Vis &quot;&lt;&amp;&gt;&apos; \xc3\xbc\"> </visual>\n"
    "  <audio default2=\"22050,1;\"> </audio>\n"
    "  <fileopen fileopt=\"1\"> </fileopen>\n"
    "  <ringtone showoptions=\"1\" recordtomidi=\"1\" numberbars=\"16\" rateindex2=\"2\" "
    "fmtindex=\"3\" autonumber=\"0\" audiofilename=\"a&quot;b&amp;c\" "
    "midifilename=\"m&lt;i&gt;d\" showadv=\"1\" "
    "folderpath=\"/home/j\xc3\xb6rg/Recs &apos;x&apos;\"> </ringtone>\n"
    "  <voice showoptions=\"1\" latency=\"120\" rateindex2=\"3\" fmtindex=\"1\" autonumber=\"0\" "
    "inputfx=\"1\" filename=\"t\xc3\xa4ke\" showadv2=\"1\" folderpath=\"takes/&amp;\" "
    "recordbars=\"4\" countdownbars=\"2\" autotake=\"1\"> </voice>\n"
    "  <aimfx3  inputfx=\"&lt;fxm&gt;&lt;unit t=&quot;compressor&quot; "
    "p=&quot;1024=.5;&quot;/&gt;&lt;/fxm&gt;\"> </aimfx3>\n"
    "  <pak lastselected=\"p\xc3\xa2"
    "ck&quot;1\"> </pak>\n"
    "  <theme lastselected=\"Dark &amp; Light\"> </theme>\n"
    "  <fxeq5 name=\"P&lt;5&gt;\" bands=\"2.5714,-1.7143,0.0000,0.0000,0.5000\"> </fxeq5>\n"
    "  <fxeq10 name=\"Zehn &quot;10&quot;\" bands=\"0.0000,0.0000,0.0000,0.0000,0.0000,0.0000,"
    "0.0000,0.0000,0.0000,-12.0000\"> </fxeq10>\n"
    "  <fxeqbypass value=\"1\"> </fxeqbypass>\n"
    "  <sample showadv=\"1\" fullname=\"1\"> </sample>\n"
    "  <fxeqopt showadv=\"1\"> </fxeqopt>\n"
    "  <autopreviewopt enabled=\"0\"> </autopreviewopt>\n"
    "  <rtsend selection=\"2\"> </rtsend>\n"
    "  <forceskin value=\"mesh480\"> </forceskin>\n"
    "  <showvolbar value=\"0\"> </showvolbar>\n"
    "  <dls defred=\"1\" file=\"banks/my &quot;gm&quot;.dls\" red=\"1\" poly=\"24\" "
    "chorus=\"30\" reverb=\"40\" boost=\"2\" spmidi=\"1\" filter=\"1\"> </dls>\n"
    "  <fxmedit level=\"2\"> </fxmedit>  <volume midi=\"90\"> </volume>\n"
    "</options>\n";
