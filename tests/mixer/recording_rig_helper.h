#pragma once
// The glue on a mixer rig with what recording and takes ask of the
// screens faked: a folder selector and a list chooser that answer what
// they are told, a screen that counts what it is told, a mail host with
// handlers, packs that can refuse, and a clock the test sets. Helpers feed
// the Offline device's input with a ramp and read back WAV files below the
// storage root.

#include <cstdint>
#include <string>
#include <vector>

#include "mixer/qel_hostinfo.h"
#include "tests/mixer/glue_rig_helper.h"

struct FakeDialogs : TonmeshCoreDialogs {
  bool TextEntry(const char*, std::string*) override { return false; }
  bool ChooseFolder(const char* caption, const char* start, std::string* folder) override {
    folderCaptions.push_back(caption ? caption : "");
    folderStarts.push_back(start ? start : "");
    if (folderAnswer.empty()) return false;
    *folder = folderAnswer;
    return true;
  }
  int32_t ChooseItem(const char* title, const std::vector<std::string>& items,
                     int32_t selected) override {
    itemTitles.push_back(title ? title : "");
    itemLists.push_back(items);
    itemSelected.push_back(selected);
    return itemAnswer;
  }
  std::string folderAnswer;  // empty: cancel
  std::vector<std::string> folderStarts;
  std::vector<std::string> folderCaptions;
  int32_t itemAnswer = -1;
  std::vector<std::string> itemTitles;
  std::vector<std::vector<std::string>> itemLists;
  std::vector<int32_t> itemSelected;
};

struct FakeRecordingScreen : TonmeshRecordingScreen {
  void UpdateSoftKeys() override { ++softKeys; }
  void ShowTakeStatus(const char* text) override { status.push_back(text); }
  void SetCurrentTake(const char* path) override { currentTake = path; }
  bool IsMixerScreenShown() override { return mixerShown; }
  void RefreshSelection() override { ++refreshes; }
  void ShowRecordList(const std::vector<std::string>& rows, int32_t selected) override {
    listRows = rows;
    listSelected = selected;
  }
  void MixPlayChanged(int32_t playing) override { playChanges.push_back(playing); }
  std::vector<int32_t> playChanges;  // what the screens were told, in order
  std::vector<std::string> listRows;
  int32_t listSelected = -1;
  int softKeys = 0;
  int refreshes = 0;
  bool mixerShown = false;
  std::vector<std::string> status;
  std::string currentTake;
};

// A host with mail handlers that keeps every mail handed to it.
class FakeMailHost : public QelAppLibHostinfo {
 public:
  struct Mail {
    std::string subject, body, handler, attachment, attachmentPath;
    std::vector<uint8_t> data;
  };
  int32_t FindMailHandlers(const char* attachmentName, const char* subject, const char* body,
                           std::vector<std::string>* out) override {
    asked.push_back(std::string(attachmentName) + "|" + subject + "|" + body);
    *out = handlers;
    return static_cast<int32_t>(handlers.size());
  }
  int32_t SendMail(const char* subject, const char* body, const char* handler,
                   const char* attachmentName, const char* attachmentPath, const uint8_t* data,
                   size_t size) override {
    mails.push_back(Mail{subject, body, handler, attachmentName, attachmentPath,
                         std::vector<uint8_t>(data, data + size)});
    return sendResult;
  }
  std::vector<std::string> handlers;
  std::vector<std::string> asked;
  std::vector<Mail> mails;
  int32_t sendResult = 0;
};

// Packs that refuse recording or saving when told to; each refusal shows
// its own message (kept here).
class RefusingPacks : public FakePacks {
 public:
  ZvResult CheckRecordingAllowed(int32_t report) override {
    if (!refuseRecording) return ZV_OK;
    if (report) shown.push_back("recording refused");
    return ZV_ERR_ARG;
  }
  ZvResult CheckSavingAllowed(int32_t report) override {
    if (!refuseSaving) return ZV_OK;
    if (report) shown.push_back("saving refused");
    return ZV_ERR_ARG;
  }
  bool refuseRecording = false;
  bool refuseSaving = false;
  std::vector<std::string> shown;
};

// The ramp fed to the input: frame f of channel c.
int16_t RampValue(int64_t frame);

struct RecordingRig {
  // deviceRate/deviceChannels: the Offline device both directions run on.
  explicit RecordingRig(int32_t deviceRate = 44100, int32_t deviceChannels = 2);
  ~RecordingRig();

  // One entry each, as the fixed options' lists write them.
  void SetRecordFormat(const std::string& format, const std::string& rate);
  void SetVoiceFormat(const std::string& format, const std::string& rate);
  // Feeds `frames` frames of the ramp (both channels equal), continuing it.
  void FeedRamp(int64_t frames);
  // Pumps `blocks` device blocks of output (rendering the mix).
  void PumpOutput(int64_t blocks);
  // The 16-bit samples of a WAV file below the root (PCM of the data chunk),
  // and its data chunk's size word and RIFF size word (-1 when absent).
  std::vector<int16_t> WavSamples(const std::string& relative) const;
  static int64_t DataChunkBytes(const std::string& wav, size_t* at = nullptr);

  GlueRig g;
  QelAppTonmeshCore& core = g.core;
  QelAppTonmeshCoreGlue& glue = g.glue;
  FakeDialogs dialogs;
  FakeRecordingScreen screen;
  uint32_t nowMs = 1000;
  int64_t fed = 0;
};
