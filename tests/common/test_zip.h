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

// A zip of `entries` empty stored entries named "e/0", "e/1", ..., written
// here byte by byte so its end record can say what a test needs: the count
// `stated` (its low 16 bits, as a writer without zip64 keeps them), or with
// zip64 true 0xFFFF there and `stated` in a zip64 end record before it.
inline std::string ZipOfEmptyEntries(uint64_t entries, uint64_t stated, bool zip64) {
  std::string zip;
  std::string directory;
  auto put = [](std::string& to, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) to += static_cast<char>(v >> (8 * i));
  };
  for (uint64_t i = 0; i < entries; ++i) {
    const std::string name = "e/" + std::to_string(i);
    const uint64_t at = zip.size();
    // Local header: version 10, no flags, stored, no time, CRC and sizes 0.
    put(zip, 0x04034b50, 4), put(zip, 10, 2), put(zip, 0, 2), put(zip, 0, 2), put(zip, 0, 4);
    put(zip, 0, 4), put(zip, 0, 4), put(zip, 0, 4), put(zip, name.size(), 2), put(zip, 0, 2);
    zip += name;
    // Its directory record.
    put(directory, 0x02014b50, 4), put(directory, 10, 2), put(directory, 10, 2);
    put(directory, 0, 2), put(directory, 0, 2), put(directory, 0, 4), put(directory, 0, 4);
    put(directory, 0, 4), put(directory, 0, 4), put(directory, name.size(), 2);
    put(directory, 0, 2), put(directory, 0, 2), put(directory, 0, 2), put(directory, 0, 2);
    put(directory, 0, 4), put(directory, at, 4);
    directory += name;
  }
  const uint64_t offset = zip.size();
  zip += directory;
  if (zip64) {
    const uint64_t record = zip.size();
    put(zip, 0x06064b50, 4), put(zip, 44, 8), put(zip, 45, 2), put(zip, 45, 2), put(zip, 0, 4);
    put(zip, 0, 4), put(zip, stated, 8), put(zip, stated, 8), put(zip, directory.size(), 8);
    put(zip, offset, 8);
    put(zip, 0x07064b50, 4), put(zip, 0, 4), put(zip, record, 8), put(zip, 1, 4);
  }
  const uint64_t classic = zip64 ? 0xFFFF : stated & 0xFFFF;
  put(zip, 0x06054b50, 4), put(zip, 0, 2), put(zip, 0, 2), put(zip, classic, 2);
  put(zip, classic, 2), put(zip, directory.size(), 4), put(zip, offset, 4), put(zip, 0, 2);
  return zip;
}
