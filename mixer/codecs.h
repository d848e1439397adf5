#pragma once
// Codecs: the file-name extensions the application knows for audio and for
// content, so that file dialogs can offer a filter and the content lists can
// tell playable files from others. Extensions are kept without the dot and
// compared ignoring ASCII case.

#include <cstdint>
#include <string>
#include <vector>

// What a content extension holds.
enum CodecsContentKind : int32_t {
  CODECS_CONTENT_MIDI = 1,
  CODECS_CONTENT_GENERATIVE = 2,
  CODECS_CONTENT_SYNTH = 3,  // synth pieces and modules that play as them
};

class Codecs {
 public:
  struct ContentFormat {
    std::string extension;
    int32_t kind;
  };

  // Fills the lists: recording "au", "wav"; audio "au", "wav", "ogg";
  // content "genwold" (2), "synvale" (3), "mod" (3), "mid" (1), "kar" (1).
  Codecs();
  virtual ~Codecs();

  // Appends to text a file-dialog filter of "*." and every audio, then
  // every content extension, separated by ';' (and by one ';' from what
  // text already held): "*.au;*.wav;*.ogg;*.genwold;*.synvale;*.mod;*.mid;*.kar".
  void BuildFilter(std::string* text) const;
  // 1 when the extension (without the dot) is a content extension; else 0.
  // Audio extensions are not content extensions.
  int32_t FindExtension(const char* extension) const;
  // The content kind of the extension, 0 when it is none.
  int32_t ContentKind(const char* extension) const;
  // 1 when the extension is an audio extension (the decoders read it).
  int32_t IsAudioExtension(const char* extension) const;

  const std::vector<std::string>& RecordFormats() const { return recordFormats_; }
  const std::vector<std::string>& AudioFormats() const { return audioFormats_; }
  const std::vector<ContentFormat>& ContentFormats() const { return contentFormats_; }

 private:
  // Appends unless an equal extension is listed already.
  static void Add(std::vector<std::string>* list, const char* extension);
  void AddContent(const char* extension, int32_t kind);

  std::vector<std::string> recordFormats_;
  std::vector<std::string> audioFormats_;
  std::vector<ContentFormat> contentFormats_;
};
