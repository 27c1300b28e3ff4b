/*
 * Takes one AccountBook through a reset, charged time and two reloads, to pin down which accounts
 * a reload reports as ended and which keep the time already used.
 */
#include "server/sessions/account_book.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halyard {
namespace {

// The values follow the member order of Account, so a member added or moved there must be matched
// here.
Account Timed(std::string name, std::uint32_t seconds) {
  return Account{std::move(name), std::string(32, 'a'), 0, 4, seconds, "", 256};
}

TEST(AccountBookTest, ReloadNamesRemovedAndChangedAccountsAndKeepsUsedTime) {
  AccountBook book;
  book.Reset({Timed("kept", 100), Timed("changed", 100), Timed("removed", 100)});
  book.ChargeTime("kept", 40);
  book.ChargeTime("changed", 40);

  Account changed = Timed("changed", 100);
  changed.max_connections = 8;
  const std::vector<std::string> ended =
      book.Reload({Timed("kept", 100), changed, Timed("added", 50)});
  // A new account is not reported; "changed" is, for its connection limit alone.
  EXPECT_EQ(ended, (std::vector<std::string>{"changed", "removed"}));

  const std::vector<Account> now = book.Accounts();
  ASSERT_EQ(now.size(), 3u);
  EXPECT_EQ(now[0].remaining_seconds, 60u) << "an unchanged record keeps its used time";
  EXPECT_EQ(now[1].remaining_seconds, 100u) << "a changed record starts from the file";
  EXPECT_EQ(now[1].max_connections, 8);
  EXPECT_EQ(now[2].name, "added");

  // Read a second time unchanged: nothing ends, the used time stays.
  book.ChargeTime("kept", 10);
  EXPECT_TRUE(book.Reload({Timed("kept", 100), changed, Timed("added", 50)}).empty());
  // Charges add up across reloads: 100 - 40 - 10 = 50.
  EXPECT_EQ(book.Accounts()[0].remaining_seconds, 50u);
}

}  // namespace
}  // namespace halyard
