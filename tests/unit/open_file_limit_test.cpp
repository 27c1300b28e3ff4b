/*
 * Lowers the process's soft limit on open files to 256, then checks that RaiseOpenFileLimit lifts
 * it to the hard limit and leaves that one alone.
 */
#include "platform/open_file_limit.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace halyard {
namespace {

TEST(RaiseOpenFileLimit, RaisesTheSoftLimitToTheHardOne) {
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  ASSERT_GT(before.rlim_max, 256u);
  // Keeps the hard limit as it is: an unprivileged process could not raise it again.
  rlimit lowered = before;
  lowered.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);

  EXPECT_TRUE(RaiseOpenFileLimit());
  rlimit after{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  EXPECT_EQ(after.rlim_max, before.rlim_max);
  EXPECT_TRUE(RaiseOpenFileLimit());  // already at the hard limit
}

}  // namespace
}  // namespace halyard
