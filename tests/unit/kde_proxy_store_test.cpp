/*
 * Runs KdeProxyStore, alone and behind SystemProxySwitch, against shell scripts that take the
 * place of KDE's tools. The fixture writes the scripts into one temp folder, which comes first in
 * PATH, and names a second one in FAKE_KDE. Each script call adds a line to the log there and may
 * read, write or delete a key's file, so the tests can check what reached the tools without asking
 * the store. The last test does without the fixture and has no tools at all.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "control/desktop/kde_proxy_store.h"
#include "control/desktop/system_proxy_switch.h"
#include "support/temp_folder.h"

namespace halyard {
namespace {

// Stand-ins for KDE's tools: each key of kioslaverc is a file of the folder in FAKE_KDE, and
// every call's arguments go to its log, one call a line.
constexpr char kParseArguments[] =
    "printf '%s|' \"$(basename \"$0\")\" \"$@\" >> \"$FAKE_KDE/log\"; echo >> \"$FAKE_KDE/log\"\n"
    "while [ $# -gt 0 ]; do case \"$1\" in\n"
    "  --file) f=$2; shift 2;; --group) g=$2; shift 2;; --key) k=$2; shift 2;;\n"
    "  *) break;; esac; done\n"
    "key=\"$FAKE_KDE/$f.$g.$k\"\n";
// A missing key prints an empty line and still exits with 0, because cat's error is dropped and
// echo runs last. Absent and empty keys therefore look the same to the caller.
constexpr char kReader[] = "cat \"$key\" 2>/dev/null; echo\n";
// After `--` the value is $2, which lets a value begin with a dash. printf adds no newline, so
// Key() can compare the file's text exactly.
constexpr char kWriter[] =
    "case \"$1\" in --delete) rm -f \"$key\";; --) printf '%s' \"$2\" > \"$key\";;\n"
    "  *) printf '%s' \"$1\" > \"$key\";; esac\n";

class KdeProxyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Tool("kreadconfig5", kReader);
    Tool("kwriteconfig5", kWriter);
    // An empty body leaves only the shared part, which logs the call; no message is sent.
    Tool("dbus-send", "");
  }

  void Tool(const std::string& name, const std::string& body) {
    const std::string path = tools_.File(name);
    // The unnamed stream closes at the end of this statement. A script still open for writing
    // could not be executed.
    std::ofstream(path) << "#!/bin/sh\n" << kParseArguments << body;
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  }
  // Tells an absent key, "(none)", from one stored empty, "", which the reader script cannot do.
  std::string Key(const std::string& key) const {
    std::ifstream file(state_.File("kioslaverc.Proxy Settings." + key));
    if (!file) return "(none)";
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }
  std::string Log() const {
    std::ifstream file(state_.File("log"));
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  test::TempFolder tools_;
  test::TempFolder state_;
  // Declared after the folders, whose paths it needs. The system folders stay in PATH because the
  // scripts call basename, cat and rm.
  test::ScopedEnv path_{"PATH", tools_.path().string() + ":/usr/bin:/bin"};
  test::ScopedEnv fake_{"FAKE_KDE", state_.path().string()};
};

TEST_F(KdeProxyStoreTest, ReadsAndWritesTheProxyGroupOfKioslaverc) {
  KdeProxyStore store;
  const std::optional<std::map<std::string, std::string>> empty = store.Read();
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->size(), 6u);
  EXPECT_EQ(empty->at("ProxyType"), "");
  EXPECT_NE(Log().find("kreadconfig5|--file|kioslaverc|--group|Proxy Settings|--key|ProxyType|"),
            std::string::npos)
      << Log();

  ASSERT_TRUE(store.Write({"NoProxyFor", "-leading,dash"}));
  EXPECT_EQ(Key("NoProxyFor"), "-leading,dash");
  EXPECT_EQ(store.Read()->at("NoProxyFor"), "-leading,dash");
  ASSERT_TRUE(store.Write({"NoProxyFor", ""}));  // a key the file did not hold goes again
  EXPECT_EQ(Key("NoProxyFor"), "(none)");
}

TEST_F(KdeProxyStoreTest, TheSwitchPointsKdeAtThePortsAndRemovesWhatItAdded) {
  // Only ProxyType exists beforehand, so restoring has to write one key back and delete the
  // others.
  std::ofstream(state_.File("kioslaverc.Proxy Settings.ProxyType")) << "0";
  std::vector<std::unique_ptr<DesktopProxyStore>> stores;
  stores.push_back(std::make_unique<KdeProxyStore>());
  SystemProxySwitch proxy_switch(state_.File("system-proxy.saved"), std::move(stores));

  proxy_switch.Apply(ProxyTarget{"127.0.0.1", 1080, 8080, ""});
  EXPECT_EQ(Key("ProxyType"), "1");
  EXPECT_EQ(Key("socksProxy"), "socks://127.0.0.1 1080");
  EXPECT_EQ(Key("httpProxy"), "http://127.0.0.1 8080");
  EXPECT_EQ(Key("httpsProxy"), "http://127.0.0.1 8080");
  EXPECT_EQ(Key("NoProxyFor"), "localhost,127.0.0.1,::1");
  EXPECT_NE(Log().find("dbus-send|"), std::string::npos) << "running programs were not told";

  proxy_switch.Restore();
  EXPECT_EQ(Key("ProxyType"), "0");
  for (const char* key : {"socksProxy", "httpProxy", "httpsProxy", "NoProxyFor"}) {
    EXPECT_EQ(Key(key), "(none)") << key;
  }
}

TEST_F(KdeProxyStoreTest, TheScriptSettingReplacesThePortsAndAllIsGivenBack) {
  std::ofstream(state_.File("kioslaverc.Proxy Settings.ProxyType")) << "0";
  std::vector<std::unique_ptr<DesktopProxyStore>> stores;
  stores.push_back(std::make_unique<KdeProxyStore>());
  SystemProxySwitch proxy_switch(state_.File("system-proxy.saved"), std::move(stores));

  // This sets ProxyType to "1". The second Apply must not save that as the user's value, since
  // Restore has to bring back "0".
  proxy_switch.Apply(ProxyTarget{"127.0.0.1", 1080, 8080, ""});
  ProxyTarget script;
  script.host = "127.0.0.1";
  script.pac_url = "http://127.0.0.1:8080/proxy.pac";
  proxy_switch.Apply(script);  // 手动 to 自动 while running
  EXPECT_EQ(Key("ProxyType"), "2");
  EXPECT_EQ(Key("Proxy Config Script"), "http://127.0.0.1:8080/proxy.pac");
  EXPECT_EQ(Key("httpProxy"), "(none)");

  proxy_switch.Restore();
  EXPECT_EQ(Key("ProxyType"), "0");
  EXPECT_EQ(Key("Proxy Config Script"), "(none)");
}

TEST(KdeProxyStore, WithoutKdesToolsItReadsNothing) {
  test::TempFolder empty;
  test::ScopedEnv path("PATH", empty.path().string());
  KdeProxyStore store;
  // No result at all, unlike the map of empty values that Read() gives when the tools run but hold
  // no keys.
  EXPECT_FALSE(store.Read());
  EXPECT_FALSE(store.Write({"ProxyType", "1"}));
}

}  // namespace
}  // namespace halyard
