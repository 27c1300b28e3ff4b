#include "control/desktop/autostart_entry.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "control/desktop/client_folder.h"
#include "platform/code_page.h"
#include "platform/replacement_file.h"
#include "platform/user_folders.h"

namespace halyard {

namespace {

// Characters that make an Exec argument need quoting in a .desktop file.
constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";

// One Exec argument: quoted when it holds a reserved character, with '"', '`', '$' and '\'
// escaped inside the quotes; '%' doubled, as field codes start with it. Nothing for a control
// character, which the entry cannot hold.
std::optional<std::string> ExecArgument(std::string_view argument) {
  std::string quoted;
  bool needs_quotes = argument.empty();
  for (const char c : argument) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
    if (kReserved.find(c) != std::string_view::npos) needs_quotes = true;
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return needs_quotes ? "\"" + quoted + "\"" : quoted;
}

// The Exec value as a string of the entry: every backslash written twice.
std::string EscapeValue(std::string_view value) {
  std::string escaped;
  for (const char c : value) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace

std::string AutostartEntryPath() {
  const std::string config_home = UserConfigHome();
  if (config_home.empty()) return {};
  return config_home + "/autostart/halyard.desktop";
}

bool AutostartEnabled() {
  const std::string path = AutostartEntryPath();
  return !path.empty() && ::access(path.c_str(), F_OK) == 0;
}

std::optional<std::string> AutostartEntryText(const std::string& program,
                                              const std::string& folder) {
  if (!IsValidUtf8(program) || !IsValidUtf8(folder)) return std::nullopt;
  std::optional<std::string> exec = ExecArgument(program);
  if (!exec) return std::nullopt;
  *exec += " --hidden";
  if (!folder.empty() && !IsDefaultClientFolder(folder)) {
    const std::optional<std::string> folder_argument = ExecArgument(folder);
    if (!folder_argument) return std::nullopt;
    *exec += " --folder " + *folder_argument;
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Halyard\n"
         "Name[zh_CN]=Halyard 代理客户端\n"
         "Comment=Start the Halyard proxy client in the tray at login\n"
         // The entry outlives the package (it is the user's file): once the program is
         // removed, TryExec makes the desktop skip it instead of failing to start it.
         "TryExec=" +
         EscapeValue(program) +
         "\n"
         "Exec=" +
         EscapeValue(*exec) +
         "\n"
         "Icon=halyard\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool EnableAutostart(const std::string& program, const std::string& folder) {
  const std::string path = AutostartEntryPath();
  const std::optional<std::string> text = AutostartEntryText(program, folder);
  if (path.empty() || !text) return false;
  if (!MakeFolders(path.substr(0, path.rfind('/')))) return false;
  return ReplacementFile(path, 0644).Commit(*text);
}

bool DisableAutostart() {
  const std::string path = AutostartEntryPath();
  if (path.empty()) return false;
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

}  // namespace halyard
