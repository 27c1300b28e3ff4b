#pragma once

#include <string>
#include <vector>

namespace halyard {

// The user's configuration home: $XDG_CONFIG_HOME, or $HOME/.config when it is unset or not
// absolute. Empty when neither variable gives a place.
std::string UserConfigHome();

// The folders a package ships its data in, most important first: the absolute entries of
// $XDG_DATA_DIRS, or /usr/local/share and /usr/share when it names none.
std::vector<std::string> SystemDataFolders();

// Makes `path` and any missing parents with mode 0700; an existing folder is left as it is.
// True when `path` is a folder afterwards.
bool MakeFolders(const std::string& path);

}  // namespace halyard
