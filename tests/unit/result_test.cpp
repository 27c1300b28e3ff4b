/*
 * Checks that a result holds either a value or a failure with its code and text. The value is a
 * move-only pointer, so a needless copy would not compile.
 */
#include "platform/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace halyard {
namespace {

enum class Why { kGone, kBroken };

Result<std::unique_ptr<int>, Why> Make(bool works) {
  if (!works) return Failure<Why>{Why::kBroken, "it broke"};
  return std::make_unique<int>(7);
}

TEST(Result, CarriesAValueOrAFailureButNeverBoth) {
  auto made = Make(true);
  ASSERT_TRUE(made.ok());
  ASSERT_TRUE(static_cast<bool>(made));
  EXPECT_EQ(*made.value(), 7);
  std::unique_ptr<int> taken = std::move(made).value();  // move-only values move out
  EXPECT_EQ(*taken, 7);

  const auto failed = Make(false);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), Why::kBroken);
  EXPECT_EQ(failed.text(), "it broke");
  // Asking a failure for its value throws; the cast marks the unused value as intended.
  EXPECT_THROW(static_cast<void>(failed.value()), std::bad_variant_access);
}

}  // namespace
}  // namespace halyard
