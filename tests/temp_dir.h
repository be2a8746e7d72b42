#pragma once
// A fresh directory under the system's temporary directory for one test,
// removed with everything in it at the end, and small file helpers.

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace test_support {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "halvon_test_XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : "";
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string Path(const std::string& relative) const { return path_ + "/" + relative; }

  /// Writes `content` to `relative`, creating its directories; `executable`
  /// makes it a program for its owner.
  void Write(const std::string& relative, const std::string& content, bool executable = false) const {
    const std::filesystem::path p = Path(relative);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    if (executable) std::filesystem::permissions(p, std::filesystem::perms::owner_all);
  }
  /// Leaves a Unix socket at `relative`, bound and closed: opening it
  /// fails (ENXIO) as no other kind of file does. False when it could not
  /// be made.
  bool Socket(const std::string& relative) const {
    const std::string p = Path(relative);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (p.size() >= sizeof address.sun_path) return false;
    p.copy(address.sun_path, p.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
  }
  /// The content of `relative`; "" when it cannot be read.
  std::string Read(const std::string& relative) const {
    std::ifstream in(Path(relative), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::string path_;
};

}  // namespace test_support
