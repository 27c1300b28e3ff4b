#pragma once

#include <string>
#include <vector>

namespace halyard {

// A desktop setting the client changed: what it held before and what the client set, kept
// in a small file of the client's folder until it is given back, so that a client that was
// killed gives it back at its next start.
struct SavedProxyValue {
  std::string store;  // the desktop's name (DesktopProxyStore::Name)
  std::string key;
  std::string previous;
  std::string set;
};

// The file beside the config.ini at `config_path`; empty when that path is.
std::string SavedProxyValuesPath(const std::string& config_path);

// The values in the file, in the order they were set; none when there is no file. A line
// that is not four tab-separated fields is skipped.
std::vector<SavedProxyValue> ReadSavedProxyValues(const std::string& path);

// Replaces the file (write and rename); an empty list removes it. False when it could not.
bool WriteSavedProxyValues(const std::string& path, const std::vector<SavedProxyValue>& values);

}  // namespace halyard
