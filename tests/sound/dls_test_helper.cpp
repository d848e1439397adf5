/*
 * Builds small DLS banks in memory and runs external tools for the sound tests. Tool output goes
 * through one fixed file under the process's temporary folder, which RunProgram reads back with
 * ReadFile. Each run truncates that file, so runs within a process must not overlap.
 */
#include "tests/sound/dls_test_helper.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/foundation/zv_temp_folder.h"

extern char** environ;

namespace dlstest {

DlsWriterWave RampWave(uint32_t frames, uint32_t rate, int16_t first) {
  std::vector<int16_t> v(frames);
  // Past 32767 the ramp wraps: with first 0, frame 32768 holds -32768.
  for (uint32_t i = 0; i < frames; ++i) v[i] = static_cast<int16_t>(first + int32_t(i));
  DlsWriterWave w;
  w.SetPcm16(v);
  w.sampleRate = rate;
  return w;
}

DlsWriter OneRegionBank(const DlsWriterWave& wave) {
  DlsWriter bank;
  bank.waves.push_back(wave);
  DlsWriterInstrument ins;
  ins.regions.push_back(DlsWriterRegion());
  bank.instruments.push_back(ins);
  return bank;
}

QelMomDls* Load(const std::vector<uint8_t>& bytes, int32_t gainDb) {
  QelMomDlsLoadOptions o;
  o.gainDb = gainDb;
  return QelMomDls::Create(bytes.data(), bytes.size(), &o);
}

std::string ToolPath(const char* name) { return std::string(TONMESH_BINARY_DIR) + "/bin/" + name; }

int RunProgram(const std::vector<std::string>& argv, std::string* output) {
  std::string log = TempPath("run_output.txt");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Must follow the open of descriptor 1: stderr then shares its file offset, so the two streams
  // interleave instead of overwriting each other.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  std::vector<char*> args;
  // Borrows the strings in argv, which outlive the spawn call.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (output) {
    std::vector<uint8_t> b = ReadFile(log);
    output->assign(b.begin(), b.end());
  }
  // A child ended by a signal has no exit status and gives -1, though output is already filled.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  // A file that can't be opened yields an empty vector, just like an empty file.
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
  struct stat st;
  // Follows symbolic links and accepts directories too; a failed stat counts as absent.
  return ::stat(path.c_str(), &st) == 0;
}

std::string TempPath(const std::string& name) {
  return ZvProcessTempFolder() + "/" + name;
}

}  // namespace dlstest
