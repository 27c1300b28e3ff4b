/*
 * Runs SystemProxySwitch against a desktop kept in memory and checks what happens to the user's
 * own proxy values when a run ends normally, is killed or meets errors. The fixture owns one
 * desktop and one path for the saved file, and the switches made in a case share both, as
 * successive starts of a client would. Apply saves the earlier values before it points the desktop
 * at the ports; Restore, or the end of the switch, gives them back and clears what it could settle
 * from the file. The last case covers the saved file's format without a switch.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "control/desktop/proxy_target.h"
#include "control/desktop/saved_proxy_values.h"
#include "control/desktop/system_proxy_switch.h"
#include "support/temp_folder.h"

namespace halyard {
namespace {

using Values = std::map<std::string, std::string>;

// A desktop whose settings are a map the test owns; it can refuse to be read or to take a key.
struct FakeDesktop {
  Values values;
  bool readable = true;
  // Refusal is set per key, so that a case can let one write fail while the others go through.
  std::set<std::string> refused_keys;
  std::vector<std::string> writes;  // "key=value", in order
};

// Keeps only a reference to the desktop, which must outlive it; that is what lets a test look at
// the values after the switch and its stores are gone.
class FakeStore final : public DesktopProxyStore {
 public:
  FakeStore(FakeDesktop& desktop, std::string name) : desktop_(desktop), name_(std::move(name)) {}

  std::string Name() const override { return name_; }
  std::vector<DesktopSetting> SettingsFor(const ProxyTarget& target) const override {
    std::vector<DesktopSetting> settings;
    // Port 0 means that the proxy is off: its key is then left out of the settings altogether, not
    // set to an empty value.
    if (target.socks_port != 0) {
      settings.push_back({"socks", target.host + ":" + std::to_string(target.socks_port)});
    }
    if (target.http_port != 0) {
      settings.push_back({"http", target.host + ":" + std::to_string(target.http_port)});
    }
    // Put last on purpose: the desktop should turn to manual only once the addresses are in place,
    // and Apply is expected to write in this order.
    settings.push_back({"mode", "manual"});
    return settings;
  }
  // Covers all three keys whatever the target is, so a saved "http" value can still be given back
  // when the http port is now off.
  bool Knows(const std::string& key) const override {
    return key == "socks" || key == "http" || key == "mode";
  }
  std::optional<Values> Read() override {
    // No value says that the desktop did not answer, which is different from an empty map of
    // settings.
    if (!desktop_.readable) return std::nullopt;
    return desktop_.values;
  }
  bool Write(const DesktopSetting& setting) override {
    // A refused write changes nothing and is not logged, so `writes` holds only what took effect.
    if (desktop_.refused_keys.count(setting.key) != 0) return false;
    desktop_.values[setting.key] = setting.value;
    desktop_.writes.push_back(setting.key + "=" + setting.value);
    return true;
  }

 private:
  FakeDesktop& desktop_;
  std::string name_;
};

// The empty http value is a value like the others: it has to come back as an empty string.
const Values kUserValues = {{"socks", "far:9050"}, {"http", ""}, {"mode", "none"}};
const ProxyTarget kTarget{"127.0.0.1", 1080, 8080, ""};
const Values kPointed = {
    {"socks", "127.0.0.1:1080"}, {"http", "127.0.0.1:8080"}, {"mode", "manual"}};

FakeDesktop UserDesktop() {
  FakeDesktop desktop;
  desktop.values = kUserValues;
  return desktop;
}

class SystemProxySwitchTest : public ::testing::Test {
 protected:
  // Each call stands for a new start of the client on the same desktop and saved file. Let the
  // returned switch live as long as the case needs it, because its end gives the values back.
  std::unique_ptr<SystemProxySwitch> MakeSwitch() {
    std::vector<std::unique_ptr<DesktopProxyStore>> stores;
    stores.push_back(std::make_unique<FakeStore>(desktop_, "fake"));
    return std::make_unique<SystemProxySwitch>(saved_path_, std::move(stores));
  }
  bool SavedFileExists() const { return std::filesystem::exists(saved_path_); }

  // What a killed client leaves: the desktop pointed at the ports and the saved file. The
  // switch's own end would give the values back, so its file is kept aside and put back.
  void LeaveAsKilled(const ProxyTarget& target) {
    auto killed = MakeSwitch();
    killed->Apply(target);
    // Both copies must be taken before the reset below, which restores the desktop and removes the
    // file.
    const Values pointed = desktop_.values;
    const std::vector<SavedProxyValue> saved = ReadSavedProxyValues(saved_path_);
    killed.reset();
    desktop_.values = pointed;
    ASSERT_TRUE(WriteSavedProxyValues(saved_path_, saved));
  }

  test::TempFolder folder_;
  // Built from folder_, so it has to stay declared after it.
  std::string saved_path_ = folder_.File("system-proxy.saved");
  FakeDesktop desktop_ = UserDesktop();
};

TEST_F(SystemProxySwitchTest, PointsAtThePortsAndGivesTheUsersValuesBack) {
  auto proxy_switch = MakeSwitch();
  proxy_switch->Apply(kTarget);
  EXPECT_EQ(desktop_.values, kPointed);
  EXPECT_TRUE(SavedFileExists());
  // The switch to manual comes last, after the addresses.
  ASSERT_FALSE(desktop_.writes.empty());
  EXPECT_EQ(desktop_.writes.back(), "mode=manual");

  desktop_.writes.clear();
  proxy_switch->Restore();
  EXPECT_EQ(desktop_.values, kUserValues);
  EXPECT_FALSE(SavedFileExists());
  ASSERT_FALSE(desktop_.writes.empty());
  EXPECT_EQ(desktop_.writes.front(), "mode=none");  // programs go direct before addresses change

  desktop_.writes.clear();
  proxy_switch->Restore();  // nothing saved: nothing runs
  EXPECT_TRUE(desktop_.writes.empty());
}

TEST_F(SystemProxySwitchTest, TheEndOfTheSwitchGivesTheValuesBack) {
  // The switch is a temporary that ends with this statement, so no call to Restore is involved.
  MakeSwitch()->Apply(kTarget);
  EXPECT_EQ(desktop_.values, kUserValues);
  EXPECT_FALSE(SavedFileExists());
}

TEST_F(SystemProxySwitchTest, AValueTheUserChangedWhileRunningStays) {
  auto proxy_switch = MakeSwitch();
  proxy_switch->Apply(kTarget);
  desktop_.values["socks"] = "mine:1";
  proxy_switch->Restore();
  EXPECT_EQ(desktop_.values, (Values{{"socks", "mine:1"}, {"http", ""}, {"mode", "none"}}));
}

TEST_F(SystemProxySwitchTest, AKilledClientsValuesComeBackAtTheNextStart) {
  LeaveAsKilled(kTarget);
  ASSERT_EQ(desktop_.values, kPointed);
  // This switch has applied nothing itself, so the values can only come from the saved file.
  MakeSwitch()->Restore();
  EXPECT_EQ(desktop_.values, kUserValues);
  EXPECT_FALSE(SavedFileExists());
}

TEST_F(SystemProxySwitchTest, ApplyingOverAKilledClientsValuesKeepsTheUsersOnes) {
  LeaveAsKilled(kTarget);
  // The next start uses other ports: what is given back is still the user's, not the last set.
  auto proxy_switch = MakeSwitch();
  proxy_switch->Apply(ProxyTarget{"127.0.0.1", 2080, 9080, ""});
  EXPECT_EQ(desktop_.values["socks"], "127.0.0.1:2080");
  proxy_switch->Restore();
  EXPECT_EQ(desktop_.values, kUserValues);
}

TEST_F(SystemProxySwitchTest, APortSwitchedOffSinceGetsItsValueBackAtTheNextApply) {
  LeaveAsKilled(kTarget);
  auto proxy_switch = MakeSwitch();
  // With http port 0 the target has no "http" setting any more, so the saved empty value goes back
  // at once, while socks stays pointed.
  proxy_switch->Apply(ProxyTarget{"127.0.0.1", 1080, 0, ""});
  EXPECT_EQ(desktop_.values["http"], "");
  EXPECT_EQ(desktop_.values["socks"], "127.0.0.1:1080");
  proxy_switch->Restore();
  EXPECT_EQ(desktop_.values, kUserValues);
}

TEST_F(SystemProxySwitchTest, ADesktopThatCannotBeReadIsLeftAloneAndItsValuesStaySaved) {
  // Values that cannot be read cannot be saved either, so Apply must not overwrite them.
  desktop_.readable = false;
  MakeSwitch()->Apply(kTarget);
  EXPECT_TRUE(desktop_.writes.empty());
  EXPECT_FALSE(SavedFileExists());

  desktop_.readable = true;
  LeaveAsKilled(kTarget);
  desktop_.readable = false;
  // Without reading the desktop the switch cannot tell whether the user has changed a value since,
  // so it writes nothing and keeps the file.
  MakeSwitch()->Restore();
  EXPECT_TRUE(SavedFileExists());  // for a later start, when the desktop answers again
  desktop_.readable = true;
  MakeSwitch()->Restore();
  EXPECT_EQ(desktop_.values, kUserValues);
}

TEST_F(SystemProxySwitchTest, AValueThatCouldNotBeGivenBackStaysSaved) {
  auto proxy_switch = MakeSwitch();
  proxy_switch->Apply(kTarget);
  // Only socks fails: http and mode are given back and leave the file, and the one entry that
  // remains keeps the user's far:9050.
  desktop_.refused_keys = {"socks"};
  proxy_switch->Restore();
  const std::vector<SavedProxyValue> kept = ReadSavedProxyValues(saved_path_);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].key, "socks");
  EXPECT_EQ(kept[0].previous, "far:9050");
  desktop_.refused_keys.clear();
  // The same switch tries again from what is still saved.
  proxy_switch->Restore();
  EXPECT_EQ(desktop_.values, kUserValues);
}

TEST_F(SystemProxySwitchTest, NothingChangesWhenTheSavedValuesCannotBeWritten) {
  std::vector<std::unique_ptr<DesktopProxyStore>> stores;
  stores.push_back(std::make_unique<FakeStore>(desktop_, "fake"));
  // The folder "missing" does not exist, so the file cannot be created. Saving comes first, and
  // without it a killed client would leave no way back.
  SystemProxySwitch proxy_switch(folder_.File("missing/system-proxy.saved"), std::move(stores));
  proxy_switch.Apply(kTarget);
  EXPECT_EQ(desktop_.values, kUserValues);
}

TEST_F(SystemProxySwitchTest, ADamagedSavedFileNeverWritesAKeyTheDesktopDoesNotKnow) {
  // The mode must be "manual" now, because the first saved line says that this is what the switch
  // had set; otherwise it would count as changed by the user.
  desktop_.values = kPointed;
  {
    std::ofstream file(saved_path_, std::ios::binary);
    // A line holds four fields parted by tabs: store, key, the user's previous value and the value
    // that was set.
    file << "fake\tmode\tnone\tmanual\n"
         << "fake\tcommand\trm\t\n"             // not one of the desktop's keys
         << "fake\tsocks\tonly three fields\n"  // broken line
         << "\t\t\t\n"
         << "other\tsocks\tx\ty\n";  // a desktop this switch does not have
  }
  MakeSwitch()->Restore();
  EXPECT_EQ(desktop_.writes, std::vector<std::string>{"mode=none"});
  const std::vector<SavedProxyValue> kept = ReadSavedProxyValues(saved_path_);
  ASSERT_EQ(kept.size(), 1u);
  // The entry of an unknown desktop is kept rather than dropped, so a switch that has that desktop
  // can still give it back.
  EXPECT_EQ(kept[0].store, "other");
}

TEST(SavedProxyValues, FieldsWithTabsLineEndsAndBackslashesReadBackAsWritten) {
  test::TempFolder folder;
  const std::string path = SavedProxyValuesPath(folder.File("config.ini"));
  EXPECT_EQ(path, folder.File("system-proxy.saved"));
  // The values hold a real tab as well as a backslash followed by the letter n; the second must
  // not read back as a line end.
  const std::vector<SavedProxyValue> values = {
      {"gnome", "org.gnome.system.proxy ignore-hosts", "['a\tb', 'c\\nd']", "['x']"},
      {"kde", "NoProxyFor", "line\r\none\\", ""},
  };
  ASSERT_TRUE(WriteSavedProxyValues(path, values));
  const std::vector<SavedProxyValue> read = ReadSavedProxyValues(path);
  ASSERT_EQ(read.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(read[i].store, values[i].store);
    EXPECT_EQ(read[i].key, values[i].key);
    EXPECT_EQ(read[i].previous, values[i].previous);
    EXPECT_EQ(read[i].set, values[i].set);
  }
  // Writing an empty list removes the file, so its existence alone tells that something is still
  // to be given back.
  ASSERT_TRUE(WriteSavedProxyValues(path, {}));
  EXPECT_FALSE(std::filesystem::exists(path));
  // Without a settings file there is no folder to put the saved values in, and the path is empty.
  EXPECT_TRUE(SavedProxyValuesPath("").empty());
}

}  // namespace
}  // namespace halyard
