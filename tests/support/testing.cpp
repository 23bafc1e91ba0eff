/*
 * Gives tests scratch folders, small fillable disks, whole-file reads and writes, paths taken from
 * the environment, and a few text and port helpers. The two classes tie a folder or a mount to an
 * object's lifetime, so a SmallDisk placed inside a TempDir must be destroyed first. Failures of
 * setup or file access mostly throw, which fails the test, while a refused mount or an absent data
 * folder is reported as a value so that the test can skip.
 */
#include "support/testing.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace tavel::testing {

TempDir::TempDir() {
  std::random_device rd;
  const auto base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("tavel-test-" + std::to_string(rd()));
    // False means the name is already taken, so another random one is tried; other errors throw.
    if (fs::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("could not create a temporary folder");
}

TempDir::~TempDir() {
  // The error_code overloads keep the destructor from throwing.
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable before removal.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Done before the iterator advances, since advancing is what opens this folder and needs its
    // permissions.
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

SmallDisk::SmallDisk(const fs::path& dir, const std::string& size) : dir_(dir) {
  fs::create_directories(dir);
  const std::string options = "size=" + size;
  if (::mount("none", dir.c_str(), "tmpfs", 0, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    why_not_ = "cannot mount a tmpfs of " + size + " (" + std::generic_category().message(errno) +
               "); a full disk needs root or CAP_SYS_ADMIN";
  }
}

SmallDisk::~SmallDisk() {
  // A lazy unmount detaches the disk even while a file on it is still open.
  if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
}

// Needs a successful mount: the loop stops only when a write fails, so without one it would fill
// the disk that holds the folder.
void SmallDisk::fill_leaving(std::uintmax_t free_kb) const {
  const fs::path filler = dir_ / "filler";
  const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("could not create " + filler.string());
  const std::string block(64 * 1024, '\0');
  while (::write(fd, block.data(), block.size()) > 0) {
  }
  ::close(fd);
  const auto size = fs::file_size(filler);
  // A filler that reached 3072 KiB with free_kb 100 is cut to 2972 KiB; one smaller than the
  // request is emptied.
  fs::resize_file(filler, size > free_kb * 1024 ? size - free_kb * 1024 : 0);
}

void write_file(const fs::path& path, std::string_view content) {
  // A bare file name has no parent, and there is no folder to create.
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("could not write " + path.string());
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("could not read " + path.string());
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::optional<fs::path> realdata_dir() {
  const char* shared = std::getenv("TAVEL_SHARED_DIR");
  if (!shared) return std::nullopt;
  const fs::path dir = fs::path(shared) / "realdata";
  if (!fs::is_directory(dir)) return std::nullopt;
  return dir;
}

fs::path binary_path() {
  const char* binary = std::getenv("TAVEL_BINARY");
  return binary ? fs::path(binary) : fs::path("orvane-tavel");
}

fs::path source_dir() {
  const char* dir = std::getenv("TAVEL_SOURCE_DIR");
  return dir ? fs::path(dir) : fs::current_path();
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      // With the loop's own step this passes both digits: in "a%20b" the % at 1 yields a space and
      // reading resumes at 4. A % with fewer than two characters after it is copied as it stands.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("cannot open a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose; getsockname then reads the choice back.
  address.sin_port = 0;
  socklen_t length = sizeof address;
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(fd);
  if (!bound) throw std::runtime_error("cannot bind a loopback port");
  return ntohs(address.sin_port);
}

std::string without_premiere_extensions(std::string xmeml) {
  for (const std::string_view extension : {" PremiereTrackType=\"Mono\"", " premiereChannelType=\"mono\"",
                                           "<numOutputChannels>2</numOutputChannels>"}) {
    for (auto at = xmeml.find(extension); at != std::string::npos; at = xmeml.find(extension)) {
      xmeml.erase(at, extension.size());
    }
  }
  return xmeml;
}

}  // namespace tavel::testing
