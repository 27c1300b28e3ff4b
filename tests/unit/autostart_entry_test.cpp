// The start on login: the autostart entry is written and removed, starts the window hidden,
// names the folder only when it is not the user's own, and passes the desktop's validator.
#include "control/desktop/autostart_entry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/temp_folder.h"

namespace halyard {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempFolder;

using test::ReadWholeFile;

// The value of `key` in the entry, as the file holds it.
std::string EntryValue(const std::string& entry, const std::string& key) {
  std::istringstream lines(entry);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  }
  return {};
}

// desktop-file-validate's exit status (desktop-file-utils, which scripts/install-deps.sh
// installs): 0 for a valid entry.
int ValidatorStatus(const std::string& path) {
  return std::system(("desktop-file-validate '" + path + "'").c_str());
}

TEST(AutostartEntry, IsWrittenAndRemovedThroughTheSetting) {
  TempFolder root;
  const ScopedEnv xdg("XDG_CONFIG_HOME", root.File("xdg"));
  const std::string path = root.File("xdg/autostart/halyard.desktop");
  EXPECT_EQ(AutostartEntryPath(), path);
  EXPECT_FALSE(AutostartEnabled());  // off by default

  ASSERT_TRUE(EnableAutostart("/usr/bin/halyard", root.File("xdg/halyard")));
  EXPECT_TRUE(AutostartEnabled());
  const std::string entry = ReadWholeFile(path);
  EXPECT_EQ(EntryValue(entry, "Exec"), "/usr/bin/halyard --hidden");
  // Once the package is removed the entry stays (it is the user's) but starts nothing.
  EXPECT_EQ(EntryValue(entry, "TryExec"), "/usr/bin/halyard");
  EXPECT_NE(entry.find("[Desktop Entry]\n"), std::string::npos);
  EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos);
  EXPECT_EQ(ValidatorStatus(path), 0) << entry;

  // Enabled again with another folder: the entry is replaced whole.
  ASSERT_TRUE(EnableAutostart("/usr/bin/halyard", root.File("work")));
  EXPECT_EQ(EntryValue(ReadWholeFile(path), "Exec"),
            "/usr/bin/halyard --hidden --folder " + root.File("work"));

  ASSERT_TRUE(DisableAutostart());
  EXPECT_FALSE(AutostartEnabled());
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(DisableAutostart());  // off already is what was asked
  int left = 0;
  for ([[maybe_unused]] const auto& entry_file :
       fs::directory_iterator(root.path() / "xdg/autostart")) {
    ++left;
  }
  EXPECT_EQ(left, 0);
}

TEST(AutostartEntry, QuotesWhatTheExecLineCannotHoldAsItIs) {
  TempFolder root;
  const ScopedEnv xdg("XDG_CONFIG_HOME", root.File("xdg"));
  struct Case {
    std::string program;
    std::string folder;  // absolute
    std::string exec;    // the Exec value as the file holds it
    std::string try_exec = "/usr/bin/halyard";
  };
  const Case cases[] = {
      {"/opt/My Apps/halyard", "", "\"/opt/My Apps/halyard\" --hidden", "/opt/My Apps/halyard"},
      {"/opt/a\\b/halyard", "", "\"/opt/a\\\\\\\\b/halyard\" --hidden", "/opt/a\\\\b/halyard"},
      {"/usr/bin/halyard", "/srv/100%/a b",
       "/usr/bin/halyard --hidden --folder \"/srv/100%%/a b\""},
      {"/usr/bin/halyard", "/srv/$HOME`x`",
       "/usr/bin/halyard --hidden --folder \"/srv/\\\\$HOME\\\\`x\\\\`\""},
      {"/usr/bin/halyard", "/srv/back\\slash",
       "/usr/bin/halyard --hidden --folder \"/srv/back\\\\\\\\slash\""},
      {"/usr/bin/halyard", "/srv/\"q\"",
       "/usr/bin/halyard --hidden --folder \"/srv/\\\\\"q\\\\\"\""},
      {"/usr/bin/halyard", "/srv/代理", "/usr/bin/halyard --hidden --folder /srv/代理"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.empty() ? c.program : c.folder);
    ASSERT_TRUE(EnableAutostart(c.program, c.folder));
    const std::string entry = ReadWholeFile(AutostartEntryPath());
    EXPECT_EQ(EntryValue(entry, "Exec"), c.exec);
    EXPECT_EQ(EntryValue(entry, "TryExec"), c.try_exec);
    EXPECT_EQ(ValidatorStatus(AutostartEntryPath()), 0);
  }

  // A control character or a byte sequence that is no UTF-8 cannot go into the entry: the
  // setting is refused and the entry written before stays.
  EXPECT_FALSE(EnableAutostart("/usr/bin/halyard", "/srv/new\nline"));
  EXPECT_FALSE(EnableAutostart("/usr/bin/halyard", "/srv/\xff"));
  EXPECT_TRUE(AutostartEnabled());
}

TEST(AutostartEntry, WithoutAHomeTheSettingCannotBeMade) {
  const ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  const ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(AutostartEntryPath(), "");
  EXPECT_FALSE(AutostartEnabled());
  EXPECT_FALSE(EnableAutostart("/usr/bin/halyard", ""));
  EXPECT_FALSE(DisableAutostart());
}

}  // namespace
}  // namespace halyard
