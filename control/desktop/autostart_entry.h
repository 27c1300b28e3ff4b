#pragma once

#include <optional>
#include <string>

namespace halyard {

// The start on login: an XDG autostart entry, $XDG_CONFIG_HOME/autostart/halyard.desktop, that
// starts the window hidden in the tray. The file itself is the setting; config.ini keeps its
// lines.

// Where the entry lives; empty when no home can be found.
std::string AutostartEntryPath();

// Whether the entry is there (the start on login is on).
bool AutostartEnabled();

// The entry's text: `program` (the window, an absolute path) started with --hidden, and with
// --folder when `folder` is not the user's own folder. Nothing when a path cannot be written in
// an entry (not UTF-8, or holding a control character).
std::optional<std::string> AutostartEntryText(const std::string& program,
                                              const std::string& folder);

// Writes the entry (whole or not at all) or removes it; true when the setting is as asked.
bool EnableAutostart(const std::string& program, const std::string& folder);
bool DisableAutostart();

}  // namespace halyard
