// Where both programs keep config.ini and server.dat: the user's own folder or the one named
// on the command line, made private, seeded from a provider's package, one client at a time.
#include "control/desktop/client_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "platform/data_protection_key.h"
#include "support/temp_folder.h"

namespace halyard {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempFolder;

using test::ReadWholeFile;

// The folders are made first because a stream does not create them. The temporary stream closes
// before the function returns, so the text can be read back at once, and a string with a zero byte
// inside is written to its full length.
void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The mask keeps the permission, setuid, setgid and sticky bits and drops the file type. A failed
// stat gives 0, which equals none of the modes expected below.
mode_t Mode(const fs::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

// Runs the rest of a test in `folder` and returns to where it was.
class ScopedCurrentFolder {
 public:
  // The old folder is saved before the change, as the destructor has nothing else to return to.
  explicit ScopedCurrentFolder(const fs::path& folder) : old_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~ScopedCurrentFolder() { fs::current_path(old_); }

 private:
  fs::path old_;
};

TEST(ClientFolder, ResolvesTheFolderFromTheEnvironmentAndTheCommandLine) {
  struct Case {
    const char* what;
    // No value means the variable is unset, which is a separate case from set but empty.
    std::optional<std::string> config_home;  // relative to the test's root when not absolute
    bool home;
    std::string chosen;    // --folder, relative to the test's root
    std::string expected;  // relative to the test's root; empty: the folder cannot be used
  };
  // An unset, empty or relative XDG_CONFIG_HOME falls back to .config under HOME. A folder named
  // on the command line wins over both and works without either.
  const Case cases[] = {
      {"XDG_CONFIG_HOME set", "/xdg", true, "", "xdg/halyard"},
      {"XDG_CONFIG_HOME unset", std::nullopt, true, "", "home/.config/halyard"},
      {"XDG_CONFIG_HOME empty", "", true, "", "home/.config/halyard"},
      {"XDG_CONFIG_HOME relative", "xdg", true, "", "home/.config/halyard"},
      {"no home at all", std::nullopt, false, "", ""},
      {"--folder", "/xdg", true, "mine", "mine"},
      {"--folder, relative and roundabout", "/xdg", true, "cwd/../deep/er/", "deep/er"},
      {"--folder without any home", std::nullopt, false, "mine", "mine"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder root;
    fs::create_directories(root.path() / "cwd");
    // Declared after root, so it is destroyed first and the process has left the temporary folder
    // before that goes away.
    const ScopedCurrentFolder in_cwd(root.path() / "cwd");
    std::optional<std::string> config_home = c.config_home;
    // Only a value with a leading slash is moved under the root: "/xdg" becomes the root's path
    // plus "/xdg", while "xdg" must reach the code still relative.
    if (config_home && !config_home->empty() && config_home->front() == '/') {
      config_home = root.path().string() + *config_home;
    }
    const ScopedEnv xdg("XDG_CONFIG_HOME", config_home);
    const ScopedEnv home("HOME", c.home ? std::optional(root.File("home")) : std::nullopt);
    // This folder is never created, so defaults installed on the machine cannot be copied into the
    // test's folders.
    const ScopedEnv data("XDG_DATA_DIRS", root.File("no-data"));
    // The current folder is cwd, one level below the root. "cwd/../deep/er/" is passed as
    // "../cwd/../deep/er/" and has to come back as deep/er under the root. An empty choice stays
    // empty, since that selects the default folder.
    const std::string chosen = c.chosen.empty() ? "" : "../" + c.chosen;

    const PreparedFolder prepared = PrepareClientFolder(chosen);
    // A refusal must carry a reason, and the case ends here because there are no files to look at.
    if (c.expected.empty()) {
      EXPECT_FALSE(prepared.files);
      EXPECT_FALSE(prepared.problem.empty());
      continue;
    }
    ASSERT_TRUE(prepared.files) << prepared.problem;
    const fs::path expected = root.path() / c.expected;
    // Compared as text, so the result has to be absolute, without dots and without a trailing
    // slash, not merely lead to the same folder.
    EXPECT_EQ(prepared.files->folder, expected.string());
    EXPECT_EQ(prepared.files->config_path, (expected / "config.ini").string());
    EXPECT_EQ(prepared.files->server_path, (expected / "server.dat").string());
    // None of these folders existed before the call, so this is the mode they were created with.
    EXPECT_EQ(Mode(expected), 0700u);
    EXPECT_EQ(IsDefaultClientFolder(prepared.files->folder), c.chosen.empty());
  }
}

TEST(ClientFolder, AnExistingFolderKeepsItsModeAndTheDefaultIsRecognisedInEveryForm) {
  TempFolder root;
  const ScopedEnv xdg("XDG_CONFIG_HOME", root.File("xdg"));
  const ScopedEnv data("XDG_DATA_DIRS", root.File("no-data"));
  fs::create_directories(root.path() / "xdg/halyard");
  // Set explicitly so the umask plays no part, and different from the 0700 a new folder gets, so a
  // changed mode would show.
  fs::permissions(root.path() / "xdg/halyard", fs::perms(0750));
  ASSERT_TRUE(PrepareClientFolder("").files);
  EXPECT_EQ(Mode(root.path() / "xdg/halyard"), 0750u);

  EXPECT_TRUE(IsDefaultClientFolder(root.File("xdg/halyard/")));
  // xdg/other does not exist, so this form must be recognised without walking through it on disk.
  EXPECT_TRUE(IsDefaultClientFolder(root.File("xdg/other/../halyard")));
  // Neither a folder inside the default one nor its parent counts, which a plain prefix comparison
  // would get wrong.
  EXPECT_FALSE(IsDefaultClientFolder(root.File("xdg/halyard/sub")));
  EXPECT_FALSE(IsDefaultClientFolder(root.File("xdg")));
}

TEST(ClientFolder, CopiesEachProviderDefaultOnlyWhenTheFolderLacksIt) {
  TempFolder root;
  const ScopedEnv xdg("XDG_CONFIG_HOME", root.File("xdg"));
  // A relative entry is ignored; the first folder that ships a file gives it.
  const ScopedEnv data("XDG_DATA_DIRS",
                       "relative:" + root.File("first") + ":" + root.File("second"));
  WriteFile(root.path() / "relative/halyard/config.ini", "from a relative entry");
  WriteFile(root.path() / "first/halyard/config.ini", "first config");
  WriteFile(root.path() / "second/halyard/config.ini", "second config");
  // The length is given because the text holds a zero byte: 4 + 1 + 5 = 10. Without it the string
  // would end after "list".
  WriteFile(root.path() / "second/halyard/server.dat", std::string("list\0bytes", 10));
  WriteFile(root.path() / "second/halyard/halyard.ini", "site_url=https://provider.test/\n");
  WriteFile(root.path() / "mine/config.ini", "my own settings");

  // Each file is looked up on its own: config.ini comes from the first folder, server.dat from the
  // second because the first has none.
  const std::optional<ClientFiles> fresh = PrepareClientFolder(root.File("fresh")).files;
  ASSERT_TRUE(fresh);
  EXPECT_EQ(ReadWholeFile(fresh->config_path), "first config");
  EXPECT_EQ(ReadWholeFile(fresh->server_path), std::string("list\0bytes", 10));
  // The provider's copies were written without setting a mode, so 0600 has to come from the
  // copying.
  EXPECT_EQ(Mode(fresh->config_path), 0600u);
  EXPECT_EQ(Mode(fresh->server_path), 0600u);
  EXPECT_EQ(ReadWholeFile(fs::path(fresh->folder) / "halyard.ini"),
            "site_url=https://provider.test/\n");

  const std::optional<ClientFiles> mine = PrepareClientFolder(root.File("mine")).files;
  ASSERT_TRUE(mine);
  EXPECT_EQ(ReadWholeFile(mine->config_path), "my own settings");
  // An existing config.ini does not stop the missing server.dat from being filled in.
  EXPECT_EQ(ReadWholeFile(mine->server_path), std::string("list\0bytes", 10));

  // A later start copies nothing over what the user has since.
  WriteFile(fresh->server_path, "refreshed list");
  ASSERT_TRUE(PrepareClientFolder(root.File("fresh")).files);
  EXPECT_EQ(ReadWholeFile(fresh->server_path), "refreshed list");
  // No temporary file is left beside them.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fresh->folder)) ++entries;
  // config.ini, server.dat and halyard.ini; a leftover, even a hidden one, would make it four.
  EXPECT_EQ(entries, 3);
}

TEST(ClientFolder, ThePasswordKeyStaysInTheUsersOwnFolder) {
  TempFolder root;
  const ScopedEnv xdg("XDG_CONFIG_HOME", root.File("xdg"));
  const ScopedEnv data("XDG_DATA_DIRS", root.File("no-data"));
  const std::optional<ClientFiles> files = PrepareClientFolder(root.File("elsewhere")).files;
  ASSERT_TRUE(files);
  // The call takes no folder, so the key goes by XDG_CONFIG_HOME even though the files were
  // prepared elsewhere.
  ASSERT_TRUE(LoadDataProtectionKey());
  EXPECT_TRUE(fs::exists(root.path() / "xdg/halyard/protect.key"));
  EXPECT_FALSE(fs::exists(root.path() / "elsewhere/protect.key"));
}

TEST(ClientFolder, OneClientPerFolder) {
  TempFolder root;
  const ClientFiles first = ClientFilesIn(root.File("first"));
  const ClientFiles second = ClientFilesIn(root.File("second"));
  // Claiming does not create the folder, as the last case shows, so both must exist first.
  fs::create_directories(first.folder);
  fs::create_directories(second.folder);

  const InstanceClaim running = ClaimClientFolder(first);
  ASSERT_TRUE(running.instance);
  // The first claim is still held in `running`, and a second one from the same process has to be
  // refused too.
  const InstanceClaim again = ClaimClientFolder(first);
  EXPECT_FALSE(again.instance);
  EXPECT_EQ(again.message, "您已经启动了代理客户端，不能同时启动多个客户端!");
  EXPECT_TRUE(ClaimClientFolder(second).instance);

  const InstanceClaim missing = ClaimClientFolder(ClientFilesIn(root.File("gone")));
  EXPECT_FALSE(missing.instance);
  // A folder that is not there gives the general failure text, not the one about a client already
  // running.
  EXPECT_EQ(missing.message, kClientInitFailed);
}

}  // namespace
}  // namespace halyard
