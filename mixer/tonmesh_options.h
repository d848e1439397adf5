#pragma once
// The two configuration texts of the application. The options file
// "corvastrelle/tonmesh/configuration/options.xml" below the storage root
// holds the user's settings: read once at start, written at exit. The fixed
// options file "corvastrelle/tonmesh/fixedoptions.xml" (shipped content)
// holds the product's settings and the defaults of most options; it is read
// once at start, before the options, and never written.
//
// Both are read by finding an element's start tag and, inside it, each
// attribute by its whole name (ASCII case ignored); an absent element or
// attribute leaves the value as it was. Text values are escaped on write and
// unescaped on read; numbers never depend on the locale. The writer's text
// is fixed line by line (the golden test holds it), quirks included: two
// spaces before aimfx3's attribute and no line feed after fxmedit's element,
// which older readers expect.
//
// The core's operations that read and write these files
// (QelAppTonmeshCoreGlue::ReadFixedOptions, ReadOptions, WriteOptions) are
// declared with the glue and defined in tonmesh_options.cpp.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Mix recording settings (<ringtone>).
struct TonmeshRecordOptions {
  int32_t showOptions = 0;
  int32_t recordToMidi = 0;  // 1: MIDI mode
  int32_t numberBars = 8;    // bars to record
  int32_t rateIndex = 0;     // into the mix recording rate list
  int32_t formatIndex = 0;   // into the mix recording format list
  int32_t autoNumber = 1;    // 1: numbered names
  std::string audioFileName = "mix";
  std::string midiFileName = "mix";
  int32_t showAdv = 0;     // 1: the record command opens the settings list first
  std::string folderPath;  // empty: not chosen
};

// Audio capture and take settings (<voice>).
struct TonmeshVoiceOptions {
  int32_t showOptions = 0;
  int32_t latency = 0;      // ms
  int32_t rateIndex = 0;    // into the capture rate list
  int32_t formatIndex = 0;  // into the capture format list
  int32_t autoNumber = 1;
  int32_t inputFx = 0;  // 1: the capture input effects run
  std::string fileName = "take";
  int32_t showAdv2 = 0;
  std::string folderPath;
  int32_t recordBars = 2;
  int32_t countdownBars = 1;  // count-in bars
  int32_t autoTake = 0;
  // Read from the files, written by no element.
  int32_t lemrl2 = 0;
  int32_t lemrlp2 = 0;
  // Fixed options only: the default capture input chain (an effect text).
  std::string compressor;
};

// Synthesiser settings (<dls>).
struct TonmeshDlsOptions {
  int32_t defred = 0;  // also kept as the application context's first flag
  std::string file;    // bank path
  int32_t red = 0;
  int32_t poly = 0;
  int32_t chorus = 0;
  int32_t reverb = 0;
  int32_t boost = 0;
  int32_t spmidi = 0;
  int32_t filter = 0;  // the instruments' own filters (their articulation)
};

// The synthesiser's option flags (KSYNTH_OPTION_*) the <dls> values ask
// for: its reverb and chorus buses and the instruments' filters.
int32_t TonmeshDls_SynthFlags(const TonmeshDlsOptions& dls);
// The synthesiser's voices <dls poly> asks for: 0 (its own number) or
// 1-256; a file's larger number is cut.
int32_t TonmeshDls_Voices(const TonmeshDlsOptions& dls);

// The user's settings, with the values a missing file leaves.
struct TonmeshOptions {
  int32_t version = 2;
  int32_t visualRule = 0;
  std::string visualName;  // written only when visualRule > 1
  int32_t rate = 44100;    // mixing rate
  int32_t channels = 2;
  int32_t fileOpt = 0;  // the file list's view option
  TonmeshRecordOptions ringtone;
  TonmeshVoiceOptions voice;
  std::string inputFxText;  // <aimfx3 inputfx>: the capture input chain
  std::string lastPack;     // written only when a pack was selected
  std::string lastTheme;
  int32_t sampleShowAdv = 0;
  int32_t sampleFullName = 0;
  int32_t fxeqShowAdv = 0;  // 1: the preset list shows its commands
  int32_t autoPreview = 1;
  int32_t rtsendSelection = -1;  // written only when not -1
  std::string forceSkin;         // written only when not empty
  int32_t showVolBar = 1;
  TonmeshDlsOptions dls;
  int32_t fxmeditLevel = 0;
  int32_t volume = 100;  // master volume index, 20-127
};

// The product's settings that the options file does not hold.
struct TonmeshFixedOptions {
  // Mix recording (<rtformats>) and capture (<recformats>) lists, format
  // names already expanded (ExpandNameList), and their default indexes.
  std::string recordRates;
  std::string recordFormats;
  int32_t recordRateDefault = 0;
  int32_t recordFormatDefault = 0;
  std::string voiceRates;
  std::string voiceFormats;
  int32_t voiceRateDefault = 0;
  int32_t voiceFormatDefault = 0;
  // Base names of recordings: audio capture, mix recordings, MIDI files.
  std::string baseAudioRecordingName;
  std::string recordingName;
  std::string baseFileName;
  int32_t maxBarsToRecord = 0;  // 0: no bound
  int32_t showRandomVisual = 0;
  int32_t autoPreviewTimeout = 0;  // ms
  std::string webSite;
  // Mail export: enabled only with sendOn 1 and a host that supports it.
  int32_t mailSendOn = 0;
  std::string mailBlock;    // ';'-separated handler prefixes left out
  std::string mailSubject;  // empty: catalogue message 18
  std::string mailBody;     // written between catalogue messages 19 and 20
  std::string productName;
  int32_t productPlatform = 0;
  std::string productShortName;
  int32_t productPublisher = 0;
  std::string productLoad;
};

// What the readers accept: the device's limits and the list sizes that
// indexes must stay below.
struct TonmeshOptionsLimits {
  int32_t maxRate = 48000;
  int32_t maxChannels = 2;
  // The entries of the fixed options' lists; 0: no list to judge an index by.
  int32_t recordRateCount = 0;
  int32_t recordFormatCount = 0;
  int32_t voiceRateCount = 0;
  int32_t voiceFormatCount = 0;
  int32_t maxBarsToRecord = 0;  // 0: no bound
};

// A value of an option document the reader did not take: the number it
// holds is none (TonmeshXml_IsIntText) or lies outside what the value may
// be. The value it would have set stays as it was (kept).
struct TonmeshRefusedValue {
  std::string element;
  std::string attribute;
  std::string value;  // the bytes found, as they are
  std::string why;    // in words for a person: "is no whole number of 32 bits"
  std::string kept;   // the value that stands
};

// The options text, exactly as the application writes it; eqElements are
// the two equaliser preset lines (5, then 10 bands) put in their place.
void TonmeshOptions_Write(const TonmeshOptions& options, const std::string& eqElements,
                          std::string* out);
// Reads an options text over options. No byte at or past text + length is
// read. Every value not taken is added to refused (when given).
void TonmeshOptions_Read(const char* text, size_t length, const TonmeshOptionsLimits& limits,
                         TonmeshOptions* options,
                         std::vector<TonmeshRefusedValue>* refused = nullptr);
// Reads a fixed options text: the product settings into fixed, the
// defaults of the options into options. The lists are stored as found
// (the glue expands their names); limits for the default indexes come from
// the lists read here.
void TonmeshFixedOptions_Read(const char* text, size_t length, const TonmeshOptionsLimits& limits,
                              TonmeshFixedOptions* fixed, TonmeshOptions* options,
                              std::vector<TonmeshRefusedValue>* refused = nullptr);
// The lines that name each refused value of the document at path, one a
// value: "Tonmesh: in the options file PATH, ringtone numberbars="0x100000002"
// is no whole number of 32 bits; it is not taken, and 8 stands."
std::vector<std::string> TonmeshRefusedValue_Lines(const char* what, const std::string& path,
                                                   const std::vector<TonmeshRefusedValue>& refused);

// Where the options file lives below the storage root, and the fixed
// options in the program's content.
constexpr const char* TONMESH_OPTIONS_PATH = "corvastrelle/tonmesh/configuration/options.xml";
constexpr const char* TONMESH_FIXED_OPTIONS_PATH = "corvastrelle/tonmesh/fixedoptions.xml";
// Option documents larger than this are not option documents.
constexpr uint32_t TONMESH_OPTIONS_MAX_BYTES = 1u << 20;
