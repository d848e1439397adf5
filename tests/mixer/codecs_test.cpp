#include "mixer/codecs.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Codecs, TheFilterListsAudioThenContent) {
  const Codecs codecs;
  std::string filter;
  codecs.BuildFilter(&filter);
  EXPECT_EQ(filter, "*.au;*.wav;*.ogg;*.genwold;*.synvale;*.mod;*.mid;*.kar");
  std::string more = "*.txt";
  codecs.BuildFilter(&more);
  EXPECT_EQ(more, "*.txt;*.au;*.wav;*.ogg;*.genwold;*.synvale;*.mod;*.mid;*.kar");
  std::string ended = "*.txt;";
  codecs.BuildFilter(&ended);
  EXPECT_EQ(ended.substr(0, 12), "*.txt;*.au;*");
}

TEST(Codecs, ExtensionsAreFoundWithoutCase) {
  const Codecs codecs;
  struct Case {
    const char* extension;
    int32_t content;
    int32_t kind;
    int32_t audio;
  } cases[] = {{"MID", 1, CODECS_CONTENT_MIDI, 0},
               {"kar", 1, CODECS_CONTENT_MIDI, 0},
               {"Genwold", 1, CODECS_CONTENT_GENERATIVE, 0},
               {"synvale", 1, CODECS_CONTENT_SYNTH, 0},
               {"mod", 1, CODECS_CONTENT_SYNTH, 0},
               {"ogg", 0, 0, 1},
               {"WAV", 0, 0, 1},
               {"mp3", 0, 0, 0},
               {"", 0, 0, 0},
               {nullptr, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.extension ? c.extension : "null");
    EXPECT_EQ(codecs.FindExtension(c.extension), c.content);
    EXPECT_EQ(codecs.ContentKind(c.extension), c.kind);
    EXPECT_EQ(codecs.IsAudioExtension(c.extension), c.audio);
  }
  EXPECT_EQ(codecs.RecordFormats(), (std::vector<std::string>{"au", "wav"}));
}

}  // namespace
