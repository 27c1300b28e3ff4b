/*
 * Loads the user's random key from a file, making the file on first use. LoadDataProtectionKey
 * readies libsodium, makes the folder and tries ReadKeyFile; if nothing exists at the path, it
 * calls CreateKeyFile and reads again. The returned bytes come from the file in either case, so
 * processes that race on first use agree on one key.
 */
#include "platform/data_protection_key.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/user_folders.h"

namespace halyard {

namespace {

constexpr const char* kKeyFileName = "protect.key";

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

bool WriteAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

std::optional<DataProtectionKeyBytes> ReadKeyFile(const std::string& path) {
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) return std::nullopt;
  struct stat info {};
  // Checked on the open descriptor, not the path, so the file examined is the one that gets read.
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  DataProtectionKeyBytes key{};
  if (static_cast<std::size_t>(info.st_size) != key.size()) return std::nullopt;
  std::size_t filled = 0;
  while (filled < key.size()) {
    const ssize_t got = ::read(file.get(), key.data() + filled, key.size() - filled);
    if (got < 0 && errno == EINTR) continue;
    // Zero bytes here means the file shrank after fstat; the part already read is wiped.
    if (got <= 0) {
      sodium_memzero(key.data(), key.size());
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(got);
  }
  return key;
}

// Writes a new key under a temporary name and links it into place, so that no process ever
// sees a half-written key file; link() fails when another process made the key first.
bool CreateKeyFile(const std::string& folder, const std::string& path) {
  // Made in the key's own folder because link() cannot cross file systems.
  std::string temp_name = folder + "/.protect.key.XXXXXX";
  // mkostemp replaces the X's in place and so needs a writable, null-terminated buffer.
  std::vector<char> temp_buffer(temp_name.begin(), temp_name.end());
  temp_buffer.push_back('\0');
  const FileDescriptor file(::mkostemp(temp_buffer.data(), O_CLOEXEC));  // mode 0600
  if (!file.valid()) return false;
  temp_name.assign(temp_buffer.data());

  DataProtectionKeyBytes key{};
  randombytes_buf(key.data(), key.size());
  // fsync comes before link(), so the final name is not given to data still waiting to reach the
  // disk.
  const bool written = WriteAll(file.get(), key.data(), key.size()) && ::fsync(file.get()) == 0;
  sodium_memzero(key.data(), key.size());
  const bool linked = written && ::link(temp_name.c_str(), path.c_str()) == 0;
  // Saved at once, because unlink may change errno.
  const int link_error = errno;
  ::unlink(temp_name.c_str());
  // EEXIST counts as success: another process's key is in place, and the caller reads that one.
  return linked || (written && link_error == EEXIST);
}

}  // namespace

bool EnsureSodiumReady() {
  // A local static is initialised once even when threads call together; sodium_init returns 1 if
  // the library was already set up, hence >= 0.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string DataProtectionKeyFolder() {
  const std::string config_home = UserConfigHome();
  if (config_home.empty()) return {};
  return config_home + "/halyard";
}

std::optional<DataProtectionKeyBytes> LoadDataProtectionKey() {
  if (!EnsureSodiumReady()) return std::nullopt;
  const std::string folder = DataProtectionKeyFolder();
  if (folder.empty() || !MakeFolders(folder)) return std::nullopt;
  const std::string path = folder + "/" + kKeyFileName;
  if (auto key = ReadKeyFile(path)) return key;
  // errno is the one access just set. A dangling symbolic link passes as ENOENT, but link() then
  // reports EEXIST and the second read refuses it through O_NOFOLLOW.
  if (::access(path.c_str(), F_OK) == 0 || errno != ENOENT) return std::nullopt;  // unusable
  if (!CreateKeyFile(folder, path)) return std::nullopt;
  return ReadKeyFile(path);
}

}  // namespace halyard
