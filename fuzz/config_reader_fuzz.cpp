// ReadConfig over arbitrary file contents: any bytes must read without a crash, a hang or a
// leak, and the file read must be left as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "settings/app_config.h"
#include "settings/config_store.h"

namespace {

// One folder for the whole run: the config file under test and the password key folder.
class Workspace {
 public:
  Workspace() {
    std::string name = (std::filesystem::temp_directory_path() / "halyard-fuzz-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) std::abort();
    folder_ = name;
    ::setenv("XDG_CONFIG_HOME", (folder_ / "config-home").c_str(), 1);
  }
  ~Workspace() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  Workspace(const Workspace&) = delete;
  Workspace& operator=(const Workspace&) = delete;

  std::string ConfigPath() const { return (folder_ / "config.ini").string(); }

 private:
  std::filesystem::path folder_;
};

std::string ReadBack(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Workspace workspace;
  const std::string path = workspace.ConfigPath();
  const std::string contents(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out) std::abort();
  }

  halyard::AppConfig record;
  halyard::PrepareRunningConfig(record);
  if (!halyard::ConfigStore().ReadConfig(path, record)) std::abort();
  if (ReadBack(path) != contents) std::abort();  // reading never rewrites an existing file
  return 0;
}
