/*
 * Points the desktops at the local proxy and later gives back what they held before. Apply
 * compares the saved list with each desktop's current values, works out the writes and the new
 * list, and puts the list on disk before writing any new value. Restore, which the destructor also
 * runs, goes through the list and undoes it. The file is the only record of changes between calls,
 * so a later process can finish the work. A value that no longer equals what the client set is
 * taken as changed by someone else and left alone.
 */
#include "control/desktop/system_proxy_switch.h"

#include <algorithm>
#include <utility>

#include "control/desktop/gnome_proxy_store.h"
#include "control/desktop/kde_proxy_store.h"

namespace halyard {

namespace {

// Keeps the order in which the values were set, which GiveBack relies on.
std::vector<SavedProxyValue> ValuesOf(const std::vector<SavedProxyValue>& values,
                                      const std::string& store) {
  std::vector<SavedProxyValue> of_store;
  for (const SavedProxyValue& value : values) {
    if (value.store == store) of_store.push_back(value);
  }
  return of_store;
}

// Keeps the values of desktops none of `stores` is.
std::vector<SavedProxyValue> ValuesOfOthers(
    const std::vector<SavedProxyValue>& values,
    const std::vector<std::unique_ptr<DesktopProxyStore>>& stores) {
  std::vector<SavedProxyValue> others;
  for (const SavedProxyValue& value : values) {
    const bool known = std::any_of(stores.begin(), stores.end(),
                                   [&](const auto& store) { return store->Name() == value.store; });
    if (!known) others.push_back(value);
  }
  return others;
}

// A missing key reads as empty, just as the KDE store reports one.
std::string ValueOf(const std::map<std::string, std::string>& values, const std::string& key) {
  const auto found = values.find(key);
  return found == values.end() ? std::string() : found->second;
}

}  // namespace

SystemProxySwitch::SystemProxySwitch(std::string saved_path,
                                     std::vector<std::unique_ptr<DesktopProxyStore>> stores)
    : saved_path_(std::move(saved_path)), stores_(std::move(stores)) {}

SystemProxySwitch::~SystemProxySwitch() { Restore(); }

// Returns the values whose write failed, for the caller to save for another try. Values skipped
// because the desktop holds something else are not returned, so their record is dropped.
std::vector<SavedProxyValue> SystemProxySwitch::GiveBack(
    DesktopProxyStore& store, const std::vector<SavedProxyValue>& saved,
    const std::map<std::string, std::string>& current) {
  std::vector<SavedProxyValue> kept;
  bool wrote = false;
  // Goes backwards: the mode, set last, is given back first, so no program sees manual mode with
  // half of the addresses restored.
  for (auto value = saved.rbegin(); value != saved.rend(); ++value) {
    // A key the store does not know came from a damaged or foreign file: never written.
    if (!store.Knows(value->key) || ValueOf(current, value->key) != value->set) continue;
    if (store.Write({value->key, value->previous})) {
      wrote = true;
    } else {
      // Inserting at the front undoes the reversed walk, so the kept values stay in their original
      // order.
      kept.insert(kept.begin(), *value);
    }
  }
  if (wrote) store.Announce();
  return kept;
}

void SystemProxySwitch::Apply(const ProxyTarget& target) {
  // With no place to save the old values nothing could be given back, so nothing is changed.
  if (saved_path_.empty()) return;
  const std::vector<SavedProxyValue> saved = ReadSavedProxyValues(saved_path_);
  std::vector<SavedProxyValue> next = ValuesOfOthers(saved, stores_);
  struct PendingWrites {
    DesktopProxyStore& store;
    std::vector<DesktopSetting> settings;
  };
  // New values are collected here and written only after the list is on disk. GiveBack may write
  // earlier, as the values it restores are already in the file from a previous round.
  std::vector<PendingWrites> pending;

  for (const auto& store : stores_) {
    const std::vector<SavedProxyValue> store_saved = ValuesOf(saved, store->Name());
    const std::optional<std::map<std::string, std::string>> current = store->Read();
    if (!current) {
      // A desktop that cannot be read now keeps its saved values unchanged for a later call.
      next.insert(next.end(), store_saved.begin(), store_saved.end());
      continue;
    }
    const std::vector<DesktopSetting> wanted = store->SettingsFor(target);
    // Saved values of keys this target leaves alone (a port switched off since) go back now.
    std::vector<SavedProxyValue> unwanted;
    for (const SavedProxyValue& value : store_saved) {
      const bool still_wanted = std::any_of(wanted.begin(), wanted.end(), [&](const auto& setting) {
        return setting.key == value.key;
      });
      if (!still_wanted) unwanted.push_back(value);
    }
    for (SavedProxyValue& value : GiveBack(*store, unwanted, *current)) {
      next.push_back(std::move(value));
    }

    PendingWrites writes{*store, {}};
    for (const DesktopSetting& setting : wanted) {
      const std::string now = ValueOf(*current, setting.key);
      std::string previous = now;
      // If the desktop still holds what the client set, the older saved value remains the one to
      // give back. Say the mode was 'none' and the client set 'manual': on a second Apply now is
      // 'manual', but previous stays 'none'. Had the user chosen 'auto' in between, previous would
      // be 'auto'.
      for (const SavedProxyValue& value : store_saved) {
        if (value.key == setting.key && value.set == now) previous = value.previous;
      }
      // Writing and recording are decided separately. A value already in place needs no write but
      // may still need its record; a wanted value equal to the user's own needs no record, even
      // when it has to be written. With previous 1080, now 1081 and 1080 wanted, the port is
      // written and nothing is saved.
      if (now != setting.value) writes.settings.push_back(setting);
      if (previous != setting.value) {
        next.push_back({store->Name(), setting.key, previous, setting.value});
      }
    }
    if (!writes.settings.empty()) pending.push_back(std::move(writes));
  }

  // Nothing is changed unless what it changed from is on disk first.
  if (!WriteSavedProxyValues(saved_path_, next)) return;
  for (PendingWrites& writes : pending) {
    for (const DesktopSetting& setting : writes.settings) writes.store.Write(setting);
    writes.store.Announce();
  }
}

void SystemProxySwitch::Restore() {
  const std::vector<SavedProxyValue> saved = ReadSavedProxyValues(saved_path_);
  if (saved.empty()) return;
  std::vector<SavedProxyValue> kept = ValuesOfOthers(saved, stores_);
  for (const auto& store : stores_) {
    const std::vector<SavedProxyValue> store_saved = ValuesOf(saved, store->Name());
    // A desktop with nothing to give back is not queried, which spares running its tools.
    if (store_saved.empty()) continue;
    const std::optional<std::map<std::string, std::string>> current = store->Read();
    if (!current) {
      kept.insert(kept.end(), store_saved.begin(), store_saved.end());
      continue;
    }
    for (SavedProxyValue& value : GiveBack(*store, store_saved, *current)) {
      kept.push_back(std::move(value));
    }
  }
  // When everything was given back or dropped, kept is empty and this removes the file.
  WriteSavedProxyValues(saved_path_, kept);
}

// Both stores are made whatever desktop is running. One whose tools are missing fails its Read,
// and Apply and Restore then pass it over.
std::vector<std::unique_ptr<DesktopProxyStore>> DesktopProxyStores() {
  std::vector<std::unique_ptr<DesktopProxyStore>> stores;
  stores.push_back(std::make_unique<GnomeProxyStore>());
  stores.push_back(std::make_unique<KdeProxyStore>());
  return stores;
}

}  // namespace halyard
