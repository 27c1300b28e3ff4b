#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "settings/config_store.h"

namespace halyard {
namespace {

struct SplitCase {
  const char* text;
  char separator;
  std::vector<std::string> fields;
};

TEST(SplitFieldsTest, FollowsTheSeparatorRules) {
  const SplitCase cases[] = {
      {"abc", ' ', {}},                 // no separator: no field at all
      {"", ' ', {}},                    //
      {" ", ' ', {""}},                 // only separator is the first byte: one empty field
      {" abc", ' ', {""}},              // nothing behind a separator at position 0
      {"a b", ' ', {"a", "b"}},         // key and value
      {"a ", ' ', {"a"}},               // trailing separator adds no empty last field
      {"a  b", ' ', {"a", "", "b"}},    // doubled separator gives an empty field
      {"a b c", ' ', {"a", "b", "c"}},  //
      {"  b", ' ', {"", "", "b"}},      // last separator past position 0 takes the rest
      {"1 a d 1.2.3.4 80|", ' ', {"1", "a", "d", "1.2.3.4", "80|"}},
      {"8000|8001", '|', {"8000", "8001"}},
      {"80|", '|', {"80"}},
      {"r1;r2;", ';', {"r1", "r2"}},
      {"r1;r2", ';', {"r1", "r2"}},
  };
  std::vector<std::string> list{"stale"};
  for (const SplitCase& c : cases) {
    ConfigStore::SplitFields(c.text, c.separator, list);
    EXPECT_EQ(list, c.fields) << "text \"" << c.text << "\" separator '" << c.separator << "'";
  }
}

}  // namespace
}  // namespace halyard
