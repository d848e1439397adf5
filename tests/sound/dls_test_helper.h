#pragma once
// Shared fixtures of the DLS and container tests: small banks made with our
// writer, and running our own tools.

#include <cstdint>
#include <string>
#include <vector>

#include "sound/dls.h"
#include "sound/dls_writer.h"

namespace dlstest {

// A mono 16-bit wave of frames samples (a ramp, so frames can be told apart).
DlsWriterWave RampWave(uint32_t frames, uint32_t rate = 22050, int16_t first = 0);
// One melodic instrument (bank 0, program 0) with one full-range region on
// wave 0.
DlsWriter OneRegionBank(const DlsWriterWave& wave);

// Loads bytes into a module; null when refused. The bytes must outlive it.
QelMomDls* Load(const std::vector<uint8_t>& bytes, int32_t gainDb = 0);

std::string ToolPath(const char* name);
// Runs a program with arguments (no shell); its exit status, or -1.
int RunProgram(const std::vector<std::string>& argv, std::string* output = nullptr);
std::vector<uint8_t> ReadFile(const std::string& path);
bool FileExists(const std::string& path);
// A path in the test process's own temporary folder, which is removed with
// what it holds when the process ends.
std::string TempPath(const std::string& name);

}  // namespace dlstest
