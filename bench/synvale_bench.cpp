// Cost of saving a synth piece into memory and reading it back, as the synth
// file screen does on every reload: a piece of a 4 MB DLS bank, ten samples
// of 64 KB, a MIDI file and a document with effect lines, module sets and a
// sample wavetable naming every sample. One iteration builds the document,
// plans and writes the container into a memory stream, then parses the
// container, finds the document and base members, cuts the document into
// its sections and reads the wavetables. The goal is under 10 ms.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "sound/dls_custom.h"
#include "sound/synvale_container.h"
#include "synth_editor/synvale_document.h"
#include "synth_editor/wavetable_sets.h"

namespace {

struct Piece {
  std::vector<std::vector<uint8_t>> data;
  QelMomDlsCustomSampleFile members;
  QelSynvalePiece sections;

  Piece() {
    std::vector<std::pair<std::string, size_t>> files = {
        {"doc.xml", 16}, {"song.mid", 20000}, {"bank.dls", 4u << 20}};
    QelSynvaleWavetables sets;
    SampleWavetable w;
    for (int i = 0; i < 10; ++i) {
      const std::string name = "samples/s" + std::to_string(i) + ".wav";
      files.push_back({name, 64u << 10});
      SampleInstrument ins;
      ins.patch = i;
      SampleRegion r;
      r.file = name;
      r.pitch = 48 + i;
      r.loop = 1;
      r.loopLength = 1000;
      ins.regions.push_back(r);
      w.instruments.push_back(ins);
    }
    sets.samples.push_back(w);
    QelSynvaleMessage message;
    sets.WriteText(&sections.wavetables, &message);
    sections.wavetables += "<dlswavetable file=\"bank.dls\"><loadall/></dlswavetable>";
    sections.effectLines =
        "<effects a=\"1\"><fxm><unit t=\"reverb\"/></fxm><fxline line=\"0\"> <fxm><unit "
        "t=\"chorus\"/></fxm> </fxline>\n</effects>";
    sections.moduleSets = "<fxms l=\"1\" p=\"4\"> <fxm><unit t=\"tg/osc\"/></fxm> </fxms>\n";
    sections.path = "/piece.synvale";
    members.Allocate(int32_t(files.size()));
    data.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      data[i].resize(files[i].second);
      for (size_t k = 0; k < data[i].size(); ++k) data[i][k] = uint8_t(k * 13 + i);
      members.nodes[i]->SetName(files[i].first.c_str());
      members.nodes[i]->SetData(data[i].data(), uint32_t(data[i].size()), 0);
      members.nodes[i]->params[QELMOM_PARAM_KIND] = QelMomDlsMemberKind(files[i].first.c_str());
    }
  }
};

void BM_SynvaleWriteAndReparse(benchmark::State& state) {
  Piece piece;
  SynvaleVrq writer;
  QelSynvaleSave save;
  save.documentName = "doc.xml";
  save.baseName = "song.mid";
  std::vector<uint8_t> bytes;
  ZvString error;
  size_t members = 0;
  for (auto _ : state) {
    if (QelSynvale_SavePieceToMemory(&writer, piece.sections, piece.members, save, &bytes,
                                     &error) != ZV_OK) {
      state.SkipWithError(error.Data());
      break;
    }
    QelMomDlsCustomSampleFile read;
    ZvString message;
    if (read.ParseContainer(bytes.data(), bytes.size(), 0, &message) != ZV_OK) {
      state.SkipWithError(message.Data());
      break;
    }
    std::string documentName, baseName;
    QelSynvale_FindLoadedMembers(read, &documentName, &baseName);
    const QelMomDlsSampleNode& doc = *read.nodes[0];
    QelSynvalePiece sections;
    std::string midi;
    QelSynvale_CutSections(reinterpret_cast<const char*>(doc.GetData()), doc.GetSize(), &sections,
                           &midi);
    QelSynvaleWavetables sets;
    if (sets.ParseWavetables(sections.wavetables.data(), sections.wavetables.size(), &read) !=
        ZV_OK) {
      state.SkipWithError("wavetables");
      break;
    }
    members = read.nodes.size();
    benchmark::DoNotOptimize(sets.samples.data());
  }
  state.counters["bytes"] = double(bytes.size());
  state.counters["members"] = double(members);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_SynvaleWriteAndReparse)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
