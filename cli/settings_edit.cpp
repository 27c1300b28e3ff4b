#include "cli/settings_edit.h"

#include <string>
#include <utility>
#include <vector>

#include "cli/console_lines.h"
#include "cli/exit_status.h"
#include "control/forms/settings_save.h"

namespace halyard {

namespace {

// The one message of a save whose file could not be written (the dialog closes all the same).
constexpr char kWriteFailed[] = "保存配置信息失败!";

}  // namespace

SettingsEdit::SettingsEdit(ClientFiles files) : files_(std::move(files)) {
  for (const std::string& message : OpenSettings(setup(), running(), files_, current_server_)) {
    PrintLine(kMessageLabel, message);
  }
}

int SettingsEdit::Save() {
  const SettingsSaveResult result = SaveSettings(setup(), running(), files_, current_server_);
  for (const std::string& message : result.messages) PrintLine(kMessageLabel, message);
  const bool written =
      result.closes && !(result.messages.size() == 1 && result.messages.front() == kWriteFailed);
  return written ? kExitDone : kExitRefused;
}

}  // namespace halyard
