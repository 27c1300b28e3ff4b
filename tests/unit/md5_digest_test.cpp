#include "settings/md5_digest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace halyard {
namespace {

struct DigestCase {
  std::string text;
  const char* digest;
};

// The RFC 1321 test suite, then inputs around the 56- and 64-byte padding boundaries, a
// password in the GBK code page ("密码" as the bytes C3 DC C2 EB), and a million bytes; the
// extra digests were taken from md5sum.
const DigestCase kCases[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"1234567890123456789012345678901234567890123456789012345678901234567890"
     "1234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
    {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
    {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
    {std::string(63, 'a'), "b06521f39153d618550606be297466d5"},
    {std::string(64, 'a'), "014842d480b571495a4a0363793f7367"},
    {std::string(65, 'a'), "c743a45e0d2e6a95cb859adae0248435"},
    {"\xC3\xDC\xC2\xEB", "d2293e30f0c964c5f6242486aa8a483c"},
    {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21"},
};

TEST(Md5DigestTest, GivesLowercaseHexOfKnownDigests) {
  for (const auto& c : kCases) {
    SCOPED_TRACE("text of " + std::to_string(c.text.size()) + " bytes: " + c.text.substr(0, 70));
    EXPECT_EQ(Md5Digest::Hex(c.text), c.digest);
  }
}

TEST(Md5DigestTest, WritesExactlyThirtyTwoCharactersAndCanBeReused) {
  Md5Digest digest;
  char out[40];
  std::memset(out, '#', sizeof out);
  ASSERT_TRUE(digest.HexDigest("abc", out));
  EXPECT_EQ(std::string(out, 32), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(out[32], '#') << "wrote past the 32 characters";

  // A second call on the same object starts from a fresh state.
  ASSERT_TRUE(digest.HexDigest("message digest", out));
  EXPECT_EQ(std::string(out, 32), "f96b697d7cb7938d525a2f31aaf161d0");
}

}  // namespace
}  // namespace halyard
