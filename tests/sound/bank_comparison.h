#pragma once
// Measures how a General MIDI bank sounds under two renderers: a plan of
// single notes (one program or drum key after another, each followed by
// room for its release) becomes a MIDI file, each renderer writes it as a
// WAV file, and every note is measured in both: its level while held, how
// much it falls while held, the time its release takes to fall 40 dB and
// the frequency of its strongest partial.

#include <cstdint>
#include <string>
#include <vector>

namespace bankcmp {

struct PlannedNote {
  int channel = 0;
  int program = 0;
  int key = 60;
  int velocity = 100;
  double on = 0.0;    // seconds
  double off = 0.0;   // seconds
  double next = 0.0;  // the next note's start (or the end of the plan)
};

// The given melodic programs in turn, each playing the given keys one after
// the other on channel 0: held `hold` seconds, then `gap` seconds of release.
std::vector<PlannedNote> ProgramPlan(const std::vector<int>& programs, const std::vector<int>& keys,
                                     double hold, double gap);
// The drum keys first..last on channel 9, one hit each.
std::vector<PlannedNote> DrumPlan(int first, int last, double hold, double gap);

// A format 0 file at one millisecond per tick.
std::vector<uint8_t> PlanMidi(const std::vector<PlannedNote>& plan);

// A 16-bit or 32-bit float WAV read as its mean power per frame (over the
// channels) and its mono mix, both in full-scale units.
struct Recording {
  int rate = 0;
  std::vector<float> power;
  std::vector<float> mono;
  double floorPower = 0.0;  // the quietest power the format tells from silence
};
bool ReadRecording(const std::string& path, Recording* out);

// Seconds by which the recording's first sound comes after `firstOn`
// (the render's latency), 0 when it cannot be told.
double Latency(const Recording& r, double firstOn);

struct NoteFigures {
  double levelDb = -200.0;     // RMS while held
  // RMS over as long as it is held from where the note is heard to start
  // (see Onset): a renderer that starts its notes a little early or late
  // is measured over the same part of each note.
  double levelFromOnsetDb = -200.0;
  double holdDropDb = 0.0;     // the last tenth of a second held against the loudest
  double releaseMs = -1.0;     // note-off to 40 dB below the level before it; -1: not reached
  bool releaseTold = false;    // false: the note ends too near the recording's floor to tell
  double releaseRoomMs = 0.0;  // the time there was to reach it
};
NoteFigures MeasureNote(const Recording& r, const PlannedNote& n, double latency);
// Seconds at which the note is heard to start: the first millisecond within
// 50 ms of its planned start (moved by the latency) that is 10 dB louder
// than what still sounds before it and not under the recording's floor;
// the planned start when there is none.
double Onset(const Recording& r, const PlannedNote& n, double latency);
// The RMS level (dB full scale) of the span [from, to) seconds.
double LevelDb(const Recording& r, double from, double to);

// The frequency (Hz) of the strongest partial of the held note (the centre
// of its cluster within 50 cents), and its strength against the strongest
// partial of the same span (dB); with `near` > 0 the partial is looked for
// within 70 cents of `near` instead.
struct Partial {
  double hz = 0.0;
  double relativeDb = -200.0;
  double prominenceDb = 0.0;  // against the median of the span's spectrum: low for noises
};
Partial StrongestPartial(const Recording& r, const PlannedNote& n, double latency, double near);

double Median(std::vector<double> v);

// ---------------------------------------------------------------------------
// The built-in bank played by tonmesh-play against the SoundFont it is made
// from played by FluidSynth, both at 22,050 Hz without reverb and chorus.

extern const char* const kSoundFont;  // Debian's TimGM6mb
// FluidSynth and the SoundFont are installed.
bool HaveOracle();
// Renders a MIDI file into a WAV file; "" or what went wrong.
std::string RenderOurs(const std::string& mid, const std::string& wav);
std::string RenderTheirs(const std::string& mid, const std::string& wav);

struct Measured {
  NoteFigures ours, theirs;
  Partial ourPartial, theirPartial;
};

struct Comparison {
  std::vector<PlannedNote> plan;
  std::vector<Measured> notes;  // one for each planned note
  std::string error;            // "" when both renders were measured
};
// Renders the plan with both and measures each note (its pitch when asked).
Comparison Compare(const std::vector<PlannedNote>& plan, const std::string& stem, bool pitch);

// Prints the table of a program comparison and expects each program's
// level within 6 dB of the median difference (at most `beyond3` of them
// beyond 3 dB), and each note's pitch, sustain and release as in the
// SoundFont.
void ExpectProgramsAsInTheSoundFont(const Comparison& c, int beyond3);

}  // namespace bankcmp
