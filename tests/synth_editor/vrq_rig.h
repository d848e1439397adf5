#pragma once
// Fixtures of the synth file screen's tests: the screen rig over the
// Offline audio device, pieces made in the test (Standard MIDI Files from a
// few notes, containers from named members, a small DLS bank, a WAV tone),
// and files below the rig's storage root.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/pf_audio.h"
#include "synth_editor/vrq_dialog.h"
#include "tests/synth_editor/synvale_dialog_rig.h"

using VrqBytes = std::vector<uint8_t>;

// The Offline device for everything the rig makes (set before, reset after).
struct OfflineAudio {
  OfflineAudio() { PfAudio_SetDriver("offline"); }
  ~OfflineAudio() { PfAudio_SetDriver(nullptr); }
};

class VrqRig : public OfflineAudio, public SynvaleRig {
 public:
  VrqRig();
  // The synth file screen on a piece below the storage root (null when it
  // was not made).
  QelAppSynvaleDialog_Vrq* OpenPiece(const std::string& path);
  void Write(const std::string& path, const VrqBytes& bytes);
  void Write(const std::string& path, const std::string& text);
  VrqBytes Read(const std::string& path) const;
  bool Exists(const std::string& path) const;
  std::string Full(const std::string& path) const;
  // Plays `blocks` blocks of 1024 frames of the Offline output; the left
  // channel of what it played.
  std::vector<int16_t> PumpOutput(int blocks);
  // The output's rate.
  int32_t OutputRate();
};

// A Standard MIDI File of one track: each note (channel, key, start ms,
// length ms) at 120 bpm with 1000 ticks a beat of 500 ms.
struct VrqNote {
  int channel;
  int key;
  int startMs;
  int lengthMs;
};
VrqBytes VrqSmf(const std::vector<VrqNote>& notes, const VrqBytes& firstEvents = {});
// A "SYV2" container of (name, bytes) members.
VrqBytes VrqContainer(const std::vector<std::pair<std::string, VrqBytes>>& members);
VrqBytes VrqText(const std::string& text);
// A mono 16-bit WAV of a sine of hz at rate for frames frames.
VrqBytes VrqSineWav(double hz, int rate, int frames);
// A DLS bank: each instrument (bank with its drum bit, program) has one
// region over keys lo..hi playing one ramp wave.
struct VrqDlsInstrument {
  uint32_t bank;
  uint32_t program;
  uint16_t lo = 0;
  uint16_t hi = 127;
};
VrqBytes VrqDls(const std::vector<VrqDlsInstrument>& instruments);
// The members of a container as (name, bytes).
std::vector<std::pair<std::string, VrqBytes>> VrqMembers(const VrqBytes& container);
