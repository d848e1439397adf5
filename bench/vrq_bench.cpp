// The synth file screen's two costs that a user feels:
//   - ReloadFromMemory: what one change in the wavetable editor costs the
//     component thread (the piece saved into memory, read again, a new
//     player made and swapped in), for a piece with a 4 MB DLS bank and ten
//     samples. Goal: under 30 ms.
//   - the observer's block on the audio thread at 2,000 MIDI events a
//     second: the events of one 23 ms block (about 46) taken from the
//     player and left in the ring for the monitor. Goal: under 2 us.
//
// The screen's description and the General MIDI bank come from the
// program's content zip (build*/bin/ui/tonmesh_content.zip, found beside
// this binary or under TONMESH_APP_DIR); audio goes to the Offline device.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "audio/zv_device_audio.h"
#include "foundation/zv_context.h"
#include "foundation/zv_stream.h"
#include "fx/fx_factory.h"
#include "fx/fx_units_a.h"
#include "fx/fx_units_b.h"
#include "fx/fx_units_tg.h"
#include "fx/observer.h"
#include "gui/msmobile/zv_gui_adaptor_msmobile.h"
#include "gui/msmobile/zv_host_surface_msmobile.h"
#include "gui/zv_text_entry.h"
#include "mixer/cell_streams.h"
#include "mixer/qel_context.h"
#include "platform/pf_audio.h"
#include "sound/dls_writer.h"
#include "sound/midifile_player.h"
#include "sound/qel_mom.h"
#include "sound/synvale_container.h"
#include "synth_editor/vrq_dialog.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string ContentZip() {
  if (const char* dir = std::getenv("TONMESH_APP_DIR"))
    return std::string(dir) + "/ui/tonmesh_content.zip";
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "";
  std::string path(exe, static_cast<size_t>(n));
  path = path.substr(0, path.rfind('/'));
  return path.substr(0, path.rfind('/')) + "/bin/ui/tonmesh_content.zip";
}

struct Host {
  Host() {
    PfAudio_SetDriver("offline");
    ZvGui_RegisterStandardGadgets();
    QelFxRegisterCoreUnits();
    QelFxRegisterEffectUnitsA();
    QelFxRegisterEffectUnitsB();
    QelFxRegisterToneGenerators();
    context.fileSystem.MountZip(ContentZip().c_str(), "", nullptr);
    qel.Init(&context);
    host->SetClientSize(240, 268);
    root = ZvWidget::Create(host);
    root->SetSize(240, 268);
    host->SetRootWidget(root);
  }
  ~Host() {
    host->ReleaseRoot();
    host->Release();
    adaptor->Release();
    PfAudio_SetDriver(nullptr);
  }
  QelAppSynvaleDialog_Vrq* Open(const std::string& path) {
    QelSynvaleHostRecord record;
    record.startPath = path;
    record.owner = root;
    record.context = &qel;
    QelFxDialogCallbacks callbacks;
    ZvPtrResult<QelAppSynvaleDialog> r =
        QelAppSynvaleDialog::CreateByClassPath(QEL_VRQ_CLASS, root, &record, &callbacks);
    return r ? dynamic_cast<QelAppSynvaleDialog_Vrq*>(r.ptr) : nullptr;
  }
  void Pump(int blocks) {
    auto* device = static_cast<ZvDeviceAudioWin32*>(qel.GetAudioDevice());
    std::vector<int16_t> pcm(2 * 1024);
    for (int i = 0; device && i < blocks; ++i) device->PumpOutput(pcm.data(), 1024);
  }
  ZvContext context;
  QelContext qel;
  ZvGuiAdaptor_Msmobile* adaptor = ZvGuiAdaptor_Msmobile::Create(&context, "/tmp", "/");
  ZvHostSurface_Msmobile* host =
      static_cast<ZvHostSurface_Msmobile*>(adaptor->CreateHostSurface(nullptr));
  ZvWidget* root = nullptr;
};

void Put16(Bytes* b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes Wav(double hz, int frames) {
  Bytes w = {'R', 'I', 'F', 'F'};
  Put16(&w, 36 + uint32_t(frames) * 2, 4);
  for (char c : std::string("WAVEfmt ")) w.push_back(uint8_t(c));
  Put16(&w, 16, 4);
  Put16(&w, 1, 2);
  Put16(&w, 1, 2);
  Put16(&w, 22050, 4);
  Put16(&w, 44100, 4);
  Put16(&w, 2, 2);
  Put16(&w, 16, 2);
  for (char c : std::string("data")) w.push_back(uint8_t(c));
  Put16(&w, uint32_t(frames) * 2, 4);
  for (int i = 0; i < frames; ++i)
    Put16(&w, uint16_t(int16_t(10000 * std::sin(6.283185307 * hz * i / 22050))), 2);
  return w;
}

// A one-track file: `count` notes of 1 ms alternating on channels 0 and 9,
// one every `stepMs`, at 120 bpm with 1000 ticks a beat.
Bytes Smf(int count, int stepMs) {
  Bytes track;
  for (int i = 0; i < count; ++i) {
    const uint8_t ch = i % 2 ? 9 : 0;
    track.push_back(uint8_t(i == 0 ? 0 : (stepMs - 1) * 2));
    track.insert(track.end(), {uint8_t(0x90 | ch), uint8_t(60 + i % 12), 100});
    track.push_back(2);
    track.insert(track.end(), {uint8_t(0x80 | ch), uint8_t(60 + i % 12), 0});
  }
  // Variable-length deltas above 127 are not needed: the steps are short.
  track.insert(track.end(), {0, 0xFF, 0x2F, 0});
  Bytes f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xE8, 'M', 'T', 'r', 'k'};
  const uint32_t n = uint32_t(track.size());
  f.insert(f.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  f.insert(f.end(), track.begin(), track.end());
  return f;
}

Bytes Container(const std::vector<std::pair<std::string, Bytes>>& members) {
  std::vector<SynvaleVrqFile> files;
  for (const auto& m : members) {
    SynvaleVrqFile f;
    f.name = m.first.c_str();
    f.data = m.second.data();
    f.length = uint32_t(m.second.size());
    files.push_back(f);
  }
  ZvRef<ZvStream_ReadWrite_Memory> s =
      ZvRef<ZvStream_ReadWrite_Memory>::Adopt(ZvStream_ReadWrite_Memory::Create(1 << 28));
  SynvaleVrq writer;
  writer.WriteFiles(s.get(), files);
  Bytes out(size_t(s->GetLength()));
  s->Seek(0, 0);
  s->Read(out.data(), out.size());
  return out;
}

std::string WritePiece(const std::string& name, const Bytes& bytes) {
  const std::string path = "/tmp/tonmesh_vrq_bench_" + std::to_string(getpid()) + "_" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              std::streamsize(bytes.size()));
  return path;
}

void BM_ReloadFromMemory(benchmark::State& state) {
  Host h;
  // A 4 MB bank: one wave of two million 16-bit samples.
  DlsWriter bank;
  DlsWriterWave wave;
  std::vector<int16_t> pcm(2 * 1024 * 1024);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = int16_t((i * 37) & 0x3FFF);
  wave.SetPcm16(pcm);
  bank.waves.push_back(wave);
  DlsWriterInstrument ins;
  ins.regions.push_back(DlsWriterRegion());
  bank.instruments.push_back(ins);
  std::vector<std::pair<std::string, Bytes>> members = {
      {"piece.txt", {}}, {"song.mid", Smf(40, 50)}, {"bank.dls", bank.Write()}};
  std::string table = "<samplewavetable>\n";
  for (int i = 0; i < 10; ++i) {
    const std::string name = "tone" + std::to_string(i) + ".wav";
    members.emplace_back(name, Wav(220.0 * (1 + i), 22050));
    table += "  <inst patch=\"" + std::to_string(i) + "\"/>\n    <rgn pitch=\"60\" file=\"" + name +
             "\"></rgn>\n  </inst>\n";
  }
  table += "</samplewavetable>\n<dlswavetable file=\"bank.dls\"><loadall/></dlswavetable>\n";
  const std::string doc = "<?xml version=\"1.0\"?>\n<syv><midi file=\"song.mid\"/>" + table + "\n</syv>";
  members[0].second.assign(doc.begin(), doc.end());
  const std::string path = WritePiece("big.synvale", Container(members));
  QelAppSynvaleDialog_Vrq* s = h.Open(path);
  if (!s || !s->Members()) {
    state.SkipWithError("the piece did not open (content zip missing?)");
    return;
  }
  for (auto _ : state) {
    if (s->ReloadFromMemory(nullptr, table.c_str(), 0) != ZV_OK) {
      state.SkipWithError("reload failed");
      break;
    }
  }
  state.counters["piece_MB"] = double(s->Bytes()->size()) / (1024.0 * 1024.0);
  std::remove(path.c_str());
}
BENCHMARK(BM_ReloadFromMemory)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ObserverBlock2000EventsPerSecond(benchmark::State& state) {
  Host h;
  // 23 ms at 2,000 events a second (46 events: 23 notes of 1 ms), then a
  // rest to one last note at 10 s.
  Bytes track;
  for (int i = 0; i < 23; ++i) {
    const uint8_t ch = i % 2 ? 9 : 0;
    track.insert(track.end(), {0, uint8_t(0x90 | ch), uint8_t(60 + i % 12), 100});
    track.insert(track.end(), {2, uint8_t(0x80 | ch), uint8_t(60 + i % 12), 0});
  }
  // 19,954 ticks (about 9.98 s) as a variable-length quantity.
  track.insert(track.end(), {0x81, 0x9B, 0x72, 0x90, 60, 100, 2, 0x80, 60, 0, 0, 0xFF, 0x2F, 0});
  Bytes file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0x03, 0xE8, 'M', 'T', 'r', 'k'};
  const uint32_t n = uint32_t(track.size());
  file.insert(file.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
  file.insert(file.end(), track.begin(), track.end());
  const std::string path = WritePiece("dense.mid", file);
  QelAppSynvaleDialog_Vrq* s = h.Open(path);
  if (!s || !s->Player()) {
    state.SkipWithError("the piece did not open (content zip missing?)");
    return;
  }
  s->Play();
  h.Pump(16);  // past the dense start
  QelAppLibGenericStreamAom* aom = s->Player();
  QelMomMidifilePlayer* player = aom->Stream()->Midi()->Player();
  std::vector<int32_t> block(2048);
  uint32_t packed = 0;
  int64_t events = 0;
  for (auto _ : state) {
    // The player's cursor back to the start: the next block takes the
    // dense 23 ms again.
    player->DispatchEvents(s->MonitorRenderer(), 0, 0);
    QelAppSynvaleDialog_Vrq::OnObserverBlock(s->Observer(), block.data(), s, aom);
    while (s->Ring().Pop(&packed)) ++events;
  }
  state.counters["events_per_block"] =
      benchmark::Counter(double(events) / double(state.iterations()));
  std::remove(path.c_str());
}
BENCHMARK(BM_ObserverBlock2000EventsPerSecond)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
