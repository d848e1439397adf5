#pragma once
// Shared pieces of the composer tests: documents written in a few lines,
// a composer over an event log, composing in audio blocks the way the
// playing file does, and events as text.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "generative/composer.h"
#include "generative/genwold_file.h"

// One instance of a document written in code: its type id, its name and
// (parameter id, value text) pairs; a parameter given twice gets two values.
struct GenwoldTestInstance {
  int32_t type;
  std::string name;
  std::vector<std::pair<int32_t, std::string>> params;
};

// The XML text of a document holding these instances.
std::string GenwoldDocText(const std::vector<GenwoldTestInstance>& instances);

// An owner that also keeps every composed note with the voice's compose
// state.
class GenwoldTestLog : public ComposerEventLog {
 public:
  struct Composed {
    const Voice* voice;
    VoiceComposedNote note;
    VoiceComposeState state;
  };
  void NoteComposed(const Voice* voice, const VoiceComposedNote& note,
                    const VoiceComposeState& state) override {
    composed.push_back({voice, note, state});
  }
  std::vector<Composed> composed;
};

// A document and a composer at tick 0 over a log, with the seed source fixed
// to seed. file is null when the text did not read.
struct GenwoldRun {
  ZvRef<genwold_File> file;
  GenwoldTestLog log;
  ZvRef<Composer> composer;
  // The end tick of the run.
  int64_t End() const { return composer->GetEndTicks(); }
};
// A composer at tick 0 for a document text. Fails the test when it cannot be
// made.
void GenwoldStart(GenwoldRun* run, const std::string& text, uint32_t seed);

// Composes the run from tick 0 as the playing file does at 44.1 kHz in
// blocks of frames: each block from the previous block's end to the tick its
// end reaches, never at or past the run's end; then ends the notes at the
// end tick. Stops after seconds of audio when that comes first (the notes
// are then not ended).
void GenwoldComposeInBlocks(GenwoldRun* run, int32_t frames, double seconds = 1e9);

// An event as "tick: 99 24 40".
std::string GenwoldEventText(const ComposerEventLog::Event& e);
// All events as text lines.
std::vector<std::string> GenwoldEventTexts(const ComposerEventLog& log);

// The voice of an instance name.
Voice* GenwoldVoice(GenwoldRun* run, const char* name);
// Sets the first value of a parameter of a named instance.
void GenwoldSet(GenwoldRun* run, int32_t type, const char* name, int32_t paramId, const char* text);
