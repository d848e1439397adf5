#pragma once
// Zips made in a test from a few entries, written with minizip.

#include <minizip/zip.h>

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
