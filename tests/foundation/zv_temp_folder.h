#pragma once
// A temporary folder for file tests, removed with everything in it at the end.
// As a storage root it also points TONMESH_STORAGE_ROOT at itself.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

class ZvTempFolder {
 public:
  explicit ZvTempFolder(bool asStorageRoot = false) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tonmesh-XXXXXX").string();
    if (char* p = ::mkdtemp(&tmpl[0])) path_ = p;
    if (asStorageRoot) ::setenv("TONMESH_STORAGE_ROOT", path_.c_str(), 1);
  }
  ~ZvTempFolder() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  ZvTempFolder(const ZvTempFolder&) = delete;
  ZvTempFolder& operator=(const ZvTempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  // Writes a file below the folder, creating its folders.
  void Write(const std::string& rel, const std::string& content) const {
    std::filesystem::path p = std::filesystem::path(path_) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(std::filesystem::path(path_) / rel, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& rel) const {
    std::error_code ec;
    return std::filesystem::exists(std::filesystem::path(path_) / rel, ec);
  }

 private:
  std::string path_;
};
