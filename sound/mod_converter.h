#pragma once
// QelMomMidifileMetaMod plays a MOD tracker module through a MIDI renderer:
// the module's samples become a custom DLS set (one instrument per sample,
// program = sample number - 1) attached to the renderer, and its patterns are
// translated into timed channel messages queued into the renderer. The piece
// is converter-driven: the MIDI file player keeps the queued events and
// requeues them at every start and seek.
//
// The module is untrusted: patterns that run past the data refuse it, sample
// data is cut at the end of the data, and empty sample slots make no
// instrument.

#include <cstdint>
#include <memory>
#include <vector>

#include "sound/dls.h"
#include "sound/dls_custom.h"
#include "sound/sniffer.h"

class QelMom;
struct QelMomMidifileState;

constexpr int32_t QELMOM_MOD_HEADER_SIZE = 1084;  // through the tag
constexpr int32_t QELMOM_MOD_SAMPLES = 31;
constexpr int32_t QELMOM_MOD_ROWS = 64;
// The playback rate of a sample at fine tune 0 (note 60 on the renderer).
constexpr float QELMOM_MOD_BASE_RATE = 8287.1367f;

// The sample rate of a sample played at a fine tune of -8..7 (eighths of a
// semitone); other values are taken as their low 4 bits.
int32_t QelMomMod_SampleRate(int32_t fineTune);
// The MIDI note of a period: 36 + the index of the nearest entry of the
// five-octave period table (the lower index on a tie).
int32_t QelMomMod_PeriodToNote(int32_t period);

struct QelMomModSample {
  const uint8_t* data = nullptr;  // into the module; null for an empty slot
  char name[23] = {};
  uint32_t length = 0;            // bytes present (cut at the end of the data)
  int32_t fineTune = 0;           // -8..7
  int32_t volume = 0;             // 0..64
  int32_t looped = 0;
  uint32_t loopStart = 0;         // bytes
  uint32_t loopLength = 0;        // bytes
};

class QelMomMidifileMetaMod : public QelMomMidifileMeta {
 public:
  QelMomMidifileMetaMod();
  // Detaches the set from the renderer and releases it.
  ~QelMomMidifileMetaMod() override;
  const char* GetClassName() const override { return "QelMomMidifileMetaMod"; }

  // Reads the module (refusing data of 1,084 bytes or less and patterns that
  // run past the data), builds and attaches the sample set, and makes a
  // non-empty title the midifile's title text. 1, or 0.
  int Convert(const uint8_t* data, int32_t size, QelMom* renderer,
              AVEQELMOMMETA_ANALYSE* record) override;
  // Queues the song into the renderer, times in ms from 0. 0, or the first
  // failing queue result (-998 out of memory).
  ZvResult TranslateEvents(QelMomMidifileState* state, intptr_t argument) override;

  // Inspection.
  const char* Title() const { return title_; }
  int32_t ChannelCount() const { return channels_; }
  int32_t SongLength() const { return songLength_; }
  int32_t PatternCount() const { return patternCount_; }
  const QelMomModSample& Sample(int32_t i) const { return samples_[i]; }
  // Null when the module has no playable sample or the set did not build.
  QelMomDls* Module() const { return module_.get(); }

 private:
  struct Channel;
  class Translation;

  ZvResult ReadSong();
  ZvResult BuildInstruments();
  void ReleaseSet();

  QelMom* renderer_ = nullptr;  // not owned; outlives the converter
  const uint8_t* data_ = nullptr;
  int32_t size_ = 0;
  char title_[21] = {};
  int32_t channels_ = 0;
  int32_t songLength_ = 0;
  int32_t restart_ = 0;
  uint8_t order_[128] = {};
  int32_t patternCount_ = 0;
  QelMomModSample samples_[QELMOM_MOD_SAMPLES];
  ZvRef<QelMomDls> module_;
  std::unique_ptr<QelMomDlsCustomSampleFile> sampleSet_;
  std::vector<QelMomDlsInstrumentRecord> instruments_;
  std::vector<QelMomDlsRegionRecord> regions_;
};
