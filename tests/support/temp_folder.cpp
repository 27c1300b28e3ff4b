/*
 * Scoped changes to the file system and the environment, each undone by a destructor, and a reader
 * for whole files.
 */
#include "support/temp_folder.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

namespace halyard::test {

TempFolder::TempFolder() {
  // mkdtemp writes the chosen name over the X's, so it needs a writable buffer; on failure path_
  // stays empty.
  std::string name = (std::filesystem::temp_directory_path() / "halyard-XXXXXX").string();
  if (::mkdtemp(name.data()) != nullptr) path_ = name;
}

TempFolder::~TempFolder() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)) {
  // Copied before Apply, because setenv may invalidate getenv's pointer. A variable that was unset
  // leaves old_ empty and is unset again.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  Apply(value);
}

ScopedEnv::~ScopedEnv() { Apply(old_); }

void ScopedEnv::Apply(const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace halyard::test
