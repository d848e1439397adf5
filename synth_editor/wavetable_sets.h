#pragma once
// The wavetable sets of a synth piece and their text. A sample wavetable
// makes instruments of regions, each playing one sample member of the piece
// over a key and velocity range with an optional loop and articulation; a
// DLS wavetable loads all instruments, one bank or one patch of a DLS member,
// optionally moved to another bank and patch. The wavetable editor holds
// both sets; they are stored in the <syv> document as
//
//   <samplewavetable>
//     <inst patch="5" bank="1"/>
//       <iart aeatt="5"/>
//       <rgn pitch="60" file="tone.wav" kmax="72" loop="1">
//         <loop type="1" length="500"//>
//       </rgn>
//     </inst>
//   </samplewavetable>
//   <dlswavetable file="bank.dls"><loadpatch frbank="-2147483648" topatch="3"/></dlswavetable>
//
// which the player's sample-set converter reads the same way.

#include <cstdint>
#include <string>
#include <vector>

#include "foundation/zv_base.h"
#include "sound/dls.h"

class QelMomDlsCustomSampleFile;
class ZvStream;

// 29 signed values; every one DLS_ART_ABSENT (-201) when not set. Words 2-7
// and 14-21 carry the envelope and LFO values of the wavetable text.
using ArticulationBlock = QelMomDlsArticulation;

// The fourteen articulation attributes in the order they are written, with
// their word in the block.
struct QelSynvaleArtAttribute {
  const char* name;
  int word;
};
constexpr int QEL_SYNVALE_ART_ATTRIBUTES = 14;
extern const QelSynvaleArtAttribute kQelSynvaleArtAttributes[QEL_SYNVALE_ART_ATTRIBUTES];

// A block with every value unset.
ArticulationBlock QelSynvale_NewArticulation();

constexpr size_t QEL_SYNVALE_REGION_FILE_MAX = 255;  // bytes of a region's file name
constexpr size_t QEL_SYNVALE_DLS_FILE_MAX = 199;     // bytes of a DLS wavetable's file name

struct SampleRegion {
  int32_t sampleLength = 0;  // frames, filled by the key dialog; 0 otherwise
  std::string file;          // a sample member of the piece
  int32_t pitch = 60;
  int32_t kmin = 0, kmax = 127;
  int32_t vmin = 0, vmax = 127;
  int32_t start = -1, end = -1;  // frames; -1 not set
  int32_t loop = 0;              // loop points, 0 or 1
  int32_t loopType = 0;          // 0 forward, 1 release
  int32_t loopStart = 0, loopLength = 0;
  int32_t articulationCount = 0;
  ArticulationBlock articulation = QelSynvale_NewArticulation();
};

struct SampleInstrument {
  int32_t bank = 0;  // major x 256 + minor
  int32_t patch = 0;
  int32_t isdrum = 0;
  int32_t regionCount = 0;  // as read
  int32_t firstRegion = 0;  // as read
  int32_t articulationCount = 0;
  ArticulationBlock articulation = QelSynvale_NewArticulation();
  std::vector<SampleRegion> regions;
};

struct SampleWavetable {
  std::vector<SampleInstrument> instruments;
};

// Load item kinds.
constexpr int32_t QEL_SYNVALE_LOAD_ALL = 4;
constexpr int32_t QEL_SYNVALE_LOAD_BANK = 8;
constexpr int32_t QEL_SYNVALE_LOAD_PATCH = 22;

struct DlsLoadItem {
  int32_t kind = QEL_SYNVALE_LOAD_ALL;
  int32_t frbank = 0;  // major x 256 + minor, bit 31 for a drum bank
  int32_t frpatch = 0;
  int32_t tobank = 0;  // bit 31 always clear
  int32_t topatch = 0;
};

struct DlsWavetable {
  std::string file;  // a DLS member of the piece
  std::vector<DlsLoadItem> items;
};

// A message box for the caller to show.
struct QelSynvaleMessage {
  std::string title;
  std::string text;
};

// The two sets with their text.
class QelSynvaleWavetables {
 public:
  // Writes the text of both sets: 0; -1 with the message when an instrument
  // has no region, a DLS wavetable writes no item, or a file name does not
  // fit its field or holds '"', '<' or '>' (nothing is written then); -999
  // when the stream refuses bytes. Articulation counts are brought up to date.
  int32_t WriteWavetables(ZvStream* stream, QelSynvaleMessage* message);
  int32_t WriteText(std::string* out, QelSynvaleMessage* message);

  // Reads the <samplewavetable> and <dlswavetable> sections of a text that
  // may be a whole <syv> document, replacing both sets: 0; -999 on a format
  // error (the sets are then as they were); -998 out of memory. With members,
  // their names fill sampleFiles (kind 0) and dlsFiles (kind 3) in container
  // order, and every DLS wavetable must name a DLS member (ignoring case).
  ZvResult ParseWavetables(const char* text, size_t length,
                           const QelMomDlsCustomSampleFile* members);

  std::vector<SampleWavetable> samples;
  std::vector<DlsWavetable> dls;
  std::vector<std::string> sampleFiles;
  std::vector<std::string> dlsFiles;
};

// The row texts of the editor's lists: a bank "%d"; a DLS bank "%d" without
// bit 31 and " (drum)" when it is set; a patch "%d-%s%d" (60 shows "60-C5").
std::string QelSynvale_BankLabel(int32_t bank);
std::string QelSynvale_DlsBankLabel(int32_t bank);
std::string QelSynvale_PatchLabel(int32_t patch);
