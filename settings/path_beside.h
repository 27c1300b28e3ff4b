#pragma once

#include <string>

namespace halyard {

// The path of the file `name` in the folder of the file at `path`.
inline std::string PathBeside(const std::string& path, const std::string& name) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return name;
  return path.substr(0, slash + 1) + name;
}

}  // namespace halyard
