#pragma once
// A temporary folder for file tests, removed with everything in it at the end.
// As a storage root it also points TONMESH_STORAGE_ROOT at itself.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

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

// The test process's own folder below the temporary folder, made at its
// first use and removed with everything in it when the process ends, so a
// run leaves nothing behind. A forked child that ends leaves it to its
// parent.
inline const std::string& ZvProcessTempFolder() {
  static const struct Folder {
    Folder() : owner(::getpid()) {
      std::string tmpl = (std::filesystem::temp_directory_path() / "tonmesh-XXXXXX").string();
      if (char* p = ::mkdtemp(&tmpl[0])) path = p;
    }
    ~Folder() {
      if (path.empty() || ::getpid() != owner) return;
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
    pid_t owner;
    std::string path;
  } folder;
  return folder.path;
}
