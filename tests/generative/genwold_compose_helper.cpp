/*
 * Builds what the composer tests run on and turns the outcome into comparable text. A list of
 * instances becomes XML, which is read into a document and handed to a composer that reports to
 * the log in the same run. Composing then walks the run in audio-sized steps. GenwoldStart has to
 * succeed first, because the composing, voice and setter helpers dereference the file or composer
 * it leaves in the run.
 */
#include "tests/generative/genwold_compose_helper.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "foundation/zv_xml.h"
#include "tests/generative/genwold_test_helper.h"

// Each type in the table gets its element even without instances, because the XML reader fails at
// a missing one. Instances are grouped by type and keep their given order within it.
std::string GenwoldDocText(const std::vector<GenwoldTestInstance>& instances) {
  std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<genwold>\n <objects>\n";
  for (const GenwoldObjectType& type : GenwoldObjectTypes) {
    out += std::string("  <") + type.nameNoBlanks + ">\n";
    for (const GenwoldTestInstance& i : instances) {
      if (i.type != type.id) continue;
      const ZvString name = ZvXml_Escape(i.name.c_str());
      out += std::string("    <objinst type=\"") + type.nameNoBlanks + "\" id=\"" + name.Data() +
             "\">\n";
      for (const auto& p : i.params) {
        const ZvString value = ZvXml_Escape(p.second.c_str());
        out += "      <param id=\"" + std::to_string(p.first) + "\" name=\"x\">\n";
        out += std::string("        <parinst value=\"") + value.Data() + "\"> </parinst>\n";
        out += "      </param>\n";
      }
      out += "    </objinst>\n";
    }
    out += std::string("  </") + type.nameNoBlanks + ">\n";
  }
  return out + " </objects>\n</genwold>\n";
}

void GenwoldStart(GenwoldRun* run, const std::string& text, uint32_t seed) {
  // Seeding comes before reading and creating, so random draws in either start from the same
  // state.
  ZvRandom_UseFixedSeeds(seed);
  run->file = GenwoldRead(text);
  ASSERT_TRUE(run->file);
  ZvPtrResult<Composer> c = Composer::Create(run->file.get(), &run->log, 0);
  ASSERT_TRUE(c.ok());
  run->composer = ZvRef<Composer>::Adopt(c.ptr);
}

void GenwoldComposeInBlocks(GenwoldRun* run, int32_t frames, double seconds) {
  Composer* c = run->composer.get();
  const int64_t tpm = c->TicksPerMinute();
  const int64_t end = c->GetEndTicks();
  const double blockMs = frames * 1000.0 / 44100.0;
  double elapsed = 0.0;
  int64_t from = 0;
  while (from < end) {
    if (elapsed >= seconds * 1000.0) return;
    elapsed += blockMs;
    // Elapsed time is cut to whole milliseconds before it becomes ticks. With 64 frames a block
    // lasts 1.45 ms; at 30000 ticks per minute the first one gives 1 * 30000 / 60000 = 0, so it is
    // skipped and from stays put.
    const int64_t until = static_cast<int64_t>(elapsed) * tpm / 60000;
    if (until <= from) continue;
    c->ComposeUntil(from, std::min(until, end - 1));
    from = until;
  }
  c->StopAll(false, end);
}

std::string GenwoldEventText(const ComposerEventLog::Event& e) {
  char text[64];
  if (e.length >= 3) {
    std::snprintf(text, sizeof text, "%lld: %02X %02X %02X", static_cast<long long>(e.tick),
                  e.Byte(0), e.Byte(1), e.Byte(2));
  } else {
    std::snprintf(text, sizeof text, "%lld: %02X %02X", static_cast<long long>(e.tick), e.Byte(0),
                  e.Byte(1));
  }
  return text;
}

std::vector<std::string> GenwoldEventTexts(const ComposerEventLog& log) {
  std::vector<std::string> out;
  for (const auto& e : log.Events()) out.push_back(GenwoldEventText(e));
  return out;
}

Voice* GenwoldVoice(GenwoldRun* run, const char* name) { return run->composer->FindVoice(name); }

void GenwoldSet(GenwoldRun* run, int32_t type, const char* name, int32_t paramId,
                const char* text) {
  genwold_File_Object* o = run->file->FindObject(type);
  ASSERT_NE(o, nullptr);
  genwold_File_ObjectInstance* i = o->FindInstanceByName(name);
  ASSERT_NE(i, nullptr) << name;
  genwold_File_ParameterInstance* v = i->FindParameterInstance(paramId);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->SetValueText(text), ZV_OK);
}
