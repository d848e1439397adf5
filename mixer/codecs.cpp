/*
 * Keeps three extension lists, filled by the constructor, and answers lookups and the file-dialog
 * filter from them. Each append first searches its list ignoring case, so no list holds an
 * extension twice, and the order of the appends is the order in the filter text. Audio and content
 * are looked up separately: "wav" is an audio extension but has content kind 0.
 */
#include "mixer/codecs.h"

#include "foundation/zv_file.h"

namespace {

bool Same(const std::string& a, const char* b) { return ZvFile_CompareNoCase(a.c_str(), b) == 0; }

}  // namespace

Codecs::Codecs() {
  Add(&recordFormats_, "au");
  Add(&recordFormats_, "wav");
  Add(&audioFormats_, "au");
  Add(&audioFormats_, "wav");
  Add(&audioFormats_, "ogg");
  AddContent("genwold", CODECS_CONTENT_GENERATIVE);
  AddContent("synvale", CODECS_CONTENT_SYNTH);
  AddContent("mod", CODECS_CONTENT_SYNTH);
  AddContent("mid", CODECS_CONTENT_MIDI);
  AddContent("kar", CODECS_CONTENT_MIDI);
}

Codecs::~Codecs() = default;

void Codecs::Add(std::vector<std::string>* list, const char* extension) {
  for (const std::string& e : *list) {
    if (Same(e, extension)) return;
  }
  list->push_back(extension);
}

void Codecs::AddContent(const char* extension, int32_t kind) {
  for (const ContentFormat& f : contentFormats_) {
    // The first entry wins: a second kind for a listed extension is dropped.
    if (Same(f.extension, extension)) return;
  }
  contentFormats_.push_back(ContentFormat{extension, kind});
}

void Codecs::BuildFilter(std::string* text) const {
  if (!text) return;
  auto add = [text](const std::string& extension) {
    // Text that already ends in ';' gets no second one, and an empty text gets none in front.
    if (!text->empty() && text->back() != ';') *text += ';';
    *text += "*.";
    *text += extension;
  };
  for (const std::string& e : audioFormats_) add(e);
  for (const ContentFormat& f : contentFormats_) add(f.extension);
}

int32_t Codecs::FindExtension(const char* extension) const {
  return ContentKind(extension) != 0 ? 1 : 0;
}

int32_t Codecs::ContentKind(const char* extension) const {
  if (!extension) return 0;
  for (const ContentFormat& f : contentFormats_) {
    if (Same(f.extension, extension)) return f.kind;
  }
  return 0;
}

int32_t Codecs::IsAudioExtension(const char* extension) const {
  if (!extension) return 0;
  for (const std::string& e : audioFormats_) {
    if (Same(e, extension)) return 1;
  }
  return 0;
}
