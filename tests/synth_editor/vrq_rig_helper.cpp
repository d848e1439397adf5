/*
 * Fills the storage folder the synth screen works in, opens the screen on a piece there, and
 * builds or takes apart the bytes the tests feed it. The free builders keep no state and nest: the
 * bytes of VrqSmf can be a member for VrqContainer, whose bytes go to disk through Write. The
 * rig's methods share one folder, so a test's own piece is written before OpenPiece names it.
 * PumpOutput then takes the sound from the device, block by block.
 */
#include "tests/synth_editor/vrq_rig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "audio/zv_device_audio.h"
#include "foundation/zv_stream.h"
#include "sound/dls.h"
#include "sound/dls_custom.h"
#include "sound/dls_writer.h"
#include "sound/synvale_container.h"
#include "sound/qel_mom_p.h"
#include "tests/sound/smf_fixture.h"
#include "tests/sound/synth_test.h"

VrqRig::VrqRig() {
  // The export templates of the mix export.
  std::filesystem::create_directories(folder / "corvastrelle/tonmesh");
  // The General MIDI bank the pieces play through.
  Write(QELMOM_GM_BANK_PATH, synthtest::GeneratedBank());
  // std::filesystem::copy throws when a template is not in the source tree, so the rig is then not
  // made at all.
  for (const char* t : {"mail_template.txt", "forum_template.html", "www_full_template.html",
                        "www_embed_template.html"})
    std::filesystem::copy(std::string(TONMESH_SOURCE_DIR) + "/content/corvastrelle/tonmesh/" + t,
                          folder / (std::string("corvastrelle/tonmesh/") + t),
                          std::filesystem::copy_options::overwrite_existing);
}

QelAppSynvaleDialog_Vrq* VrqRig::OpenPiece(const std::string& path) {
  // Set before Open, which is handed only the class name.
  record.startPath = path;
  return dynamic_cast<QelAppSynvaleDialog_Vrq*>(Open(QEL_VRQ_CLASS));
}

std::string VrqRig::Full(const std::string& path) const { return folder / path; }

void VrqRig::Write(const std::string& path, const VrqBytes& bytes) {
  std::filesystem::create_directories(std::filesystem::path(Full(path)).parent_path());
  std::ofstream out(Full(path), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void VrqRig::Write(const std::string& path, const std::string& text) { Write(path, VrqText(text)); }

// A file that can't be opened reads as no bytes, just like an empty one; Exists tells them apart.
VrqBytes VrqRig::Read(const std::string& path) const {
  std::ifstream in(Full(path), std::ios::binary);
  return VrqBytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool VrqRig::Exists(const std::string& path) const { return std::filesystem::exists(Full(path)); }

std::vector<int16_t> VrqRig::PumpOutput(int blocks) {
  std::vector<int16_t> left;
  auto* device = static_cast<ZvDeviceAudioWin32*>(qel.GetAudioDevice());
  if (!device) return left;
  std::vector<int16_t> pcm(2 * 1024);
  for (int i = 0; i < blocks; ++i) {
    device->PumpOutput(pcm.data(), 1024);
    // Samples alternate left and right, so the even indexes are the left channel: 3 blocks give
    // 3072 samples.
    for (size_t k = 0; k < pcm.size(); k += 2) left.push_back(pcm[k]);
  }
  return left;
}

int32_t VrqRig::OutputRate() {
  auto* device = static_cast<ZvDeviceAudioWin32*>(qel.GetAudioDevice());
  return device ? device->GetSampleRate() : 0;
}

VrqBytes VrqText(const std::string& text) { return VrqBytes(text.begin(), text.end()); }

// Channels must be 0 to 15, as they are or-ed into the status byte: channel 9 gives 0x99 and 0x89.
VrqBytes VrqSmf(const std::vector<VrqNote>& notes, const VrqBytes& firstEvents) {
  struct Ev {
    int ms;
    int order;
    smf::Bytes bytes;
  };
  std::vector<Ev> events;
  for (const VrqNote& n : notes) {
    events.push_back({n.startMs, 1,
                      {uint8_t(0x90 | n.channel), uint8_t(n.key), uint8_t(100)}});
    events.push_back({n.startMs + n.lengthMs, 0,
                      {uint8_t(0x80 | n.channel), uint8_t(n.key), uint8_t(0)}});
  }
  // At the same millisecond an off goes before an on, so a key struck again just as it ends is not
  // cut off by its earlier note. A note therefore needs a length above 0, or its off would come
  // ahead of its on.
  std::stable_sort(events.begin(), events.end(), [](const Ev& a, const Ev& b) {
    return a.ms != b.ms ? a.ms < b.ms : a.order < b.order;
  });
  std::vector<std::pair<uint32_t, smf::Bytes>> track;
  if (!firstEvents.empty()) track.emplace_back(0, firstEvents);
  int at = 0;
  for (const Ev& e : events) {
    // 1000 ticks a beat, 500 ms a beat: 2 ticks a millisecond.
    track.emplace_back(uint32_t((e.ms - at) * 2), e.bytes);
    // Delta times count from the previous event: events at 0, 100 and 500 ms get 0, 200 and 800
    // ticks.
    at = e.ms;
  }
  return smf::File(0, 1000, {smf::Track(track)});
}

VrqBytes VrqContainer(const std::vector<std::pair<std::string, VrqBytes>>& members) {
  std::vector<SynvaleVrqFile> files;
  for (const auto& m : members) {
    SynvaleVrqFile f;
    f.name = m.first.c_str();
    f.data = m.second.data();
    f.length = uint32_t(m.second.size());
    files.push_back(f);
  }
  ZvRef<ZvStream_ReadWrite_Memory> s =
      ZvRef<ZvStream_ReadWrite_Memory>::Adopt(ZvStream_ReadWrite_Memory::Create(1 << 26));
  SynvaleVrq writer;
  // EXPECT rather than ASSERT, which can't be used in a function that returns a value; after a
  // failure the code goes on with whatever the stream holds.
  EXPECT_EQ(writer.WriteFiles(s.get(), files), ZV_OK);
  VrqBytes out(size_t(s->GetLength()));
  // Back to the start, so the read takes the container from its first byte.
  s->Seek(0, 0);
  s->Read(out.data(), out.size());
  return out;
}

VrqBytes VrqSineWav(double hz, int rate, int frames) {
  VrqBytes w;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) w.push_back(uint8_t(v >> (8 * i)));
  };
  auto u16 = [&](uint16_t v) {
    w.push_back(uint8_t(v));
    w.push_back(uint8_t(v >> 8));
  };
  const uint32_t data = uint32_t(frames) * 2;
  w.insert(w.end(), {'R', 'I', 'F', 'F'});
  // The RIFF size leaves out its own 8 bytes: 100 frames make 200 data bytes, 236 here and 244 in
  // all.
  u32(36 + data);
  w.insert(w.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  u32(16);
  u16(1);
  u16(1);
  u32(uint32_t(rate));
  u32(uint32_t(rate) * 2);
  u16(2);
  u16(16);
  w.insert(w.end(), {'d', 'a', 't', 'a'});
  u32(data);
  // The peak of 12000 stays well inside 16 bits; negative samples go out as two's complement.
  for (int i = 0; i < frames; ++i)
    u16(uint16_t(int16_t(std::lround(12000.0 * std::sin(2 * M_PI * hz * i / rate)))));
  return w;
}

VrqBytes VrqDls(const std::vector<VrqDlsInstrument>& instruments) {
  DlsWriter bank;
  std::vector<int16_t> ramp(200);
  // The ramp ends at 199 * 100 = 19900, within int16_t.
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = int16_t(i * 100);
  DlsWriterWave wave;
  wave.SetPcm16(ramp);
  bank.waves.push_back(wave);
  for (const VrqDlsInstrument& i : instruments) {
    DlsWriterInstrument ins;
    ins.bank = i.bank;
    ins.program = i.program;
    DlsWriterRegion r;
    r.keys = DlsRegionRange{i.lo, i.hi};
    ins.regions.push_back(r);
    bank.instruments.push_back(ins);
  }
  return bank.Write();
}

std::vector<std::pair<std::string, VrqBytes>> VrqMembers(const VrqBytes& container) {
  std::vector<std::pair<std::string, VrqBytes>> out;
  QelMomDlsCustomSampleFile members;
  ZvString why;
  // A container that doesn't parse gives an empty list and the reason is dropped, so a caller
  // should check for the members it expects.
  if (members.ParseContainer(container.data(), container.size(), 0, &why) != ZV_OK) return out;
  for (const auto& n : members.nodes)
    out.emplace_back(n->GetName(), VrqBytes(n->GetData(), n->GetData() + n->GetSize()));
  return out;
}
