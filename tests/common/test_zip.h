#pragma once
// Zips made in a test from a few entries, written with minizip.

#include <minizip/zip.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A zip of stored entries {name, content}; false when it cannot be written.
inline bool WriteZip(const std::string& path,
                     const std::vector<std::pair<std::string, std::string>>& entries) {
  zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  if (!z) return false;
  bool ok = true;
  for (const auto& e : entries) {
    zip_fileinfo info{};
    ok = ok && zipOpenNewFileInZip(z, e.first.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0,
                                   0) == ZIP_OK;
    ok = ok && zipWriteInFileInZip(z, e.second.data(), static_cast<unsigned>(e.second.size())) ==
                   ZIP_OK;
    ok = ok && zipCloseFileInZip(z) == ZIP_OK;
  }
  return zipClose(z, nullptr) == ZIP_OK && ok;
}

// A zip of deflated entries: texts {name, content}, then entries {name,
// bytes} that are each that many zero bytes (a gigabyte of them takes about
// a megabyte); false when it cannot be written.
inline bool WriteZipOfZeros(const std::string& path,
                            const std::vector<std::pair<std::string, uint64_t>>& zeros,
                            const std::vector<std::pair<std::string, std::string>>& texts = {}) {
  zipFile z = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
  if (!z) return false;
  static const std::string piece(1 << 20, '\0');
  bool ok = true;
  auto open = [&](const std::string& name, bool large) {
    zip_fileinfo info{};
    // Run-length matching alone: zeros deflate as tightly, many times faster.
    return zipOpenNewFileInZip3_64(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                   Z_DEFLATED, Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS,
                                   DEF_MEM_LEVEL, Z_RLE, nullptr, 0, large ? 1 : 0) == ZIP_OK;
  };
  for (const auto& t : texts) {
    ok = ok && open(t.first, false) &&
         zipWriteInFileInZip(z, t.second.data(), static_cast<unsigned>(t.second.size())) ==
             ZIP_OK &&
         zipCloseFileInZip(z) == ZIP_OK;
  }
  for (const auto& e : zeros) {
    ok = ok && open(e.first, e.second >= 0xFFFFFFFFu);
    for (uint64_t left = e.second; ok && left > 0;) {
      const unsigned n = static_cast<unsigned>(left < piece.size() ? left : piece.size());
      ok = zipWriteInFileInZip(z, piece.data(), n) == ZIP_OK;
      left -= n;
    }
    ok = ok && zipCloseFileInZip(z) == ZIP_OK;
  }
  return zipClose(z, nullptr) == ZIP_OK && ok;
}
