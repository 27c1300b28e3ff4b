/*
 * Checks DesCipher from several sides: published test vectors, its own padding and length rules,
 * its key handling and slots, its size limits, and the openssl tool as a second implementation.
 * The fixture's helpers run one call, check the zero byte behind the output and copy the result
 * out, so a test can hold several results while the one cipher object goes on working. A key has
 * to be set in a slot before that slot's results mean anything. Most comparisons go through hex
 * text, which keeps failure messages readable.
 */
#include "settings/des_cipher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace halyard {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Takes two digits at a time, so a last odd digit is dropped. std::stoi throws when a pair doesn't
// start with a hex digit.
Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    const std::string digits(hex.substr(i, 2));
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(digits, nullptr, 16)));
  }
  return bytes;
}

// The string is built from a byte range and not from a C string, so key bytes of zero stay in it
// and count towards its length.
std::string KeyText(std::string_view hex) {
  const Bytes bytes = FromHex(hex);
  return std::string(bytes.begin(), bytes.end());
}

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Pass 1 as `lowest` to keep zero bytes out, for data that is later read back as a C string.
Bytes RandomBytes(std::mt19937& rng, std::size_t count, int lowest = 0) {
  std::uniform_int_distribution<int> byte(lowest, 255);
  Bytes bytes(count);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(byte(rng));
  return bytes;
}

std::string ToHex(const Bytes& bytes) {
  std::string hex;
  // Two digits and the zero that snprintf appends.
  char digits[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    hex += digits;
  }
  return hex;
}

class DesCipherTest : public ::testing::Test {
 protected:
  // Returns a copy, because the next call on cipher_ replaces the output and its length. The
  // expectations don't end the test, so a refused input still comes back as whatever length the
  // cipher then reports.
  Bytes Encrypt(const Bytes& plain, int slot = 0) {
    EXPECT_TRUE(cipher_->EncryptBytes(plain.data(), plain.size(), slot));
    EXPECT_EQ(cipher_->CipherOutput()[cipher_->CipherLength()], 0) << "no zero byte after output";
    return Bytes(cipher_->CipherOutput(), cipher_->CipherOutput() + cipher_->CipherLength());
  }
  // Uses slot 0 only, so a test that wants a round trip must have its key there.
  Bytes Decrypt(const Bytes& cipher_text) {
    EXPECT_TRUE(cipher_->DecryptBytes(cipher_text.data(), cipher_text.size(), 0));
    EXPECT_EQ(cipher_->PlainOutput()[cipher_->PlainLength()], 0) << "no zero byte after output";
    return Bytes(cipher_->PlainOutput(), cipher_->PlainOutput() + cipher_->PlainLength());
  }

  std::unique_ptr<DesCipher> cipher_ = std::make_unique<DesCipher>();
  // A fixed seed: gtest builds a new fixture for each test, so every run of a test draws the same
  // bytes and a failure can be repeated.
  std::mt19937 rng_{20240611};
};

// FIPS 81 and NIST SP 800-17 (variable plaintext, variable key, permutation and S-box tables).
struct KnownAnswer {
  // All three are hex of one 8-byte block. The digits must be lower case, since the results are
  // compared as text with what ToHex prints.
  const char* key;
  const char* plain;
  const char* cipher;
};
constexpr KnownAnswer kKnownAnswers[] = {
    {"0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},  // "Now is t"
    {"0101010101010101", "8000000000000000", "95f8a5e5dd31d900"},
    {"0101010101010101", "4000000000000000", "dd7f121ca5015619"},
    {"0101010101010101", "2000000000000000", "2e8653104f3834ea"},
    {"0101010101010101", "0000000000000001", "166b40b44aba4bd6"},
    {"8001010101010101", "0000000000000000", "95a8d72813daa94d"},
    {"4001010101010101", "0000000000000000", "0eec1487dd8c26d5"},
    {"1046913489980131", "0000000000000000", "88d55e54f54c97b4"},
    {"7ca110454a1a6e57", "01a1d6d039776742", "690f5b0d9a26939b"},
    {"0131d9619dc1376e", "5cd54ca83def57da", "7a389d10354bd271"},
    {"07a1133e4a0b2686", "0248d43806f67172", "868ebb51cab4599a"},
    {"133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
};

TEST_F(DesCipherTest, MatchesPublishedKnownAnswersBothWays) {
  for (const auto& answer : kKnownAnswers) {
    SCOPED_TRACE(std::string("key ") + answer.key + " plain " + answer.plain);
    cipher_->SetKey(KeyText(answer.key), 0);
    // A single 8-byte block gets no extra zero block, so the output is exactly the published
    // cipher text.
    EXPECT_EQ(ToHex(Encrypt(FromHex(answer.plain))), answer.cipher);
    EXPECT_EQ(ToHex(Decrypt(FromHex(answer.cipher))), answer.plain);
  }
}

TEST_F(DesCipherTest, EncryptsBlocksIndependentlyAndAppendsZeroBlockAfterWholeBlocks) {
  cipher_->SetKey(KeyText("0123456789abcdef"), 0);
  // Encrypting eight zero bytes yields the block that must follow longer whole-block inputs. Here
  // 24 bytes of text become 32 bytes of cipher text.
  const Bytes zero_block_cipher = Encrypt(Bytes(8, 0));
  // The FIPS 81 ECB sample, then the extra block every whole-block input above 8 bytes gets.
  EXPECT_EQ(ToHex(Encrypt(ToBytes("Now is the time for all "))),
            "3fa40e8a984d4815"
            "6a271787ab8883f9"
            "893d51ec4b563b53" +
                ToHex(zero_block_cipher));
}

// The cipher text of L bytes, built block by block from single-block encryptions: the data
// zero-padded to whole blocks, plus one zero block when L is a multiple of 8 other than 8.
TEST_F(DesCipherTest, PadsEveryLengthAsTheFileFormatsExpect) {
  // Covers both sides of each rule: 15 is filled up to 16, 16 gains a whole zero block and becomes
  // 24, 17 needs seven zeros to reach 24. Empty input still yields one block, and 8 stays 8.
  cipher_->SetKey("lanternmix", 0);
  const struct {
    std::size_t length;
    std::size_t cipher_length;
  } cases[] = {{0, 8}, {3, 8}, {8, 8}, {15, 16}, {16, 24}, {17, 24}};
  for (const auto& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length));
    const Bytes plain = RandomBytes(rng_, c.length, 1);  // no zero byte, so it reads as a string
    Bytes padded = plain;
    padded.resize(c.cipher_length, 0);
    Bytes expected;
    for (std::size_t at = 0; at < padded.size(); at += 8) {
      // Each piece is exactly 8 bytes, the one whole-block length without an extra block, so the
      // pieces join up with nothing in between.
      const Bytes block = Encrypt(Bytes(padded.begin() + at, padded.begin() + at + 8));
      expected.insert(expected.end(), block.begin(), block.end());
    }
    const Bytes cipher_text = Encrypt(plain);
    ASSERT_EQ(cipher_text.size(), c.cipher_length);
    EXPECT_EQ(ToHex(cipher_text), ToHex(expected));

    // Decryption gives every cipher byte back as a plain byte: the data, then its zero padding.
    EXPECT_EQ(ToHex(Decrypt(cipher_text)), ToHex(padded));
    // At length 8 there is no padding to end the string; the zero byte kept after the output does
    // it.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(cipher_->PlainOutput())),
              std::string(plain.begin(), plain.end()));
  }
}

TEST_F(DesCipherTest, PortTextSurvivesTheRoundTrip) {
  cipher_->SetKey("lanternmix", 0);
  const Bytes cipher_text = Encrypt(ToBytes("443"));
  ASSERT_EQ(cipher_text.size(), 8u);
  // The explicit length 8 keeps the zeros in the string; without it the text would end after
  // "443".
  EXPECT_EQ(ToHex(Decrypt(cipher_text)), ToHex(ToBytes(std::string("443\0\0\0\0\0", 8))));
  EXPECT_STREQ(reinterpret_cast<const char*>(cipher_->PlainOutput()), "443");
}

// A short last block is decrypted as if zero-filled and only its first bytes are kept.
TEST_F(DesCipherTest, DecryptsLengthsThatAreNotWholeBlocks) {
  cipher_->SetKey("lanternmix", 0);
  for (std::size_t length : {5u, 11u, 23u}) {
    SCOPED_TRACE("length " + std::to_string(length));
    const Bytes cipher_text = RandomBytes(rng_, length);
    // Rounds down to whole blocks: 5 gives 0, 11 gives 8, 23 gives 16. For 5 the first Decrypt
    // therefore gets no bytes and must give none back.
    const std::size_t whole = length / 8 * 8;
    Bytes expected = Decrypt(Bytes(cipher_text.begin(), cipher_text.begin() + whole));
    Bytes tail(cipher_text.begin() + whole, cipher_text.end());
    tail.resize(8, 0);
    const Bytes tail_plain = Decrypt(tail);
    // Of the zero-filled last block only the bytes that had cipher text count: 3 of 8 for length
    // 11.
    expected.insert(expected.end(), tail_plain.begin(), tail_plain.begin() + (length - whole));

    const Bytes plain = Decrypt(cipher_text);
    ASSERT_EQ(plain.size(), length);
    EXPECT_EQ(ToHex(plain), ToHex(expected));
  }
}

TEST_F(DesCipherTest, OnlyTheFirstEightKeyBytesWithoutParityBitsCount) {
  const Bytes plain = ToBytes("127.0.0.1");
  // Sets slot 0 anew on each call, so no result depends on the key used before it.
  auto cipher_under = [&](std::string_view key) {
    cipher_->SetKey(key, 0);
    return ToHex(Encrypt(plain));
  };
  const std::string reference = cipher_under("lanternmix");
  EXPECT_EQ(cipher_under("lanternm"), reference);
  EXPECT_EQ(cipher_under("lanternm-something-else"), reference);
  // The changed letter is the eighth byte, the last that counts, and upper and lower case differ
  // in a bit other than the parity bit.
  EXPECT_NE(cipher_under("lanternMix"), reference);
  // Flipping the low (parity) bit of every key byte changes nothing.
  EXPECT_EQ(cipher_under(KeyText("0022446688aaccee")), cipher_under(KeyText("0123456789abcdef")));
  // A short key string is zero-filled to 8 bytes.
  EXPECT_EQ(cipher_under("abc"), cipher_under(std::string("abc\0\0\0\0\0", 8)));
}

TEST_F(DesCipherTest, SlotsHoldSeparateKeys) {
  const Bytes plain = ToBytes("8080");
  cipher_->SetKey("key-zero", 0);
  const Bytes under_zero = Encrypt(plain);
  cipher_->SetKey("key-one!", 1);
  const Bytes under_one = Encrypt(plain, 1);
  EXPECT_NE(under_zero, under_one);
  // Setting slot 1 must have left the key in slot 0 alone.
  EXPECT_EQ(Encrypt(plain, 0), under_zero);
  cipher_->SetKey("key-one!", 0);
  // The same key gives the same cipher text whichever slot holds it.
  EXPECT_EQ(Encrypt(plain, 0), under_one);
}

TEST_F(DesCipherTest, RefusesInputsBeyondTheOutputAreasAndUnknownSlots) {
  cipher_->SetKey("lanternmix", 0);
  const Bytes big = RandomBytes(rng_, DesCipher::kOutputAreaSize + 8, 1);

  // 8183 bytes are filled up to 8184. One byte more is already a whole number of blocks, so the
  // extra zero block would bring the output to 8192, which is refused.
  ASSERT_TRUE(cipher_->EncryptBytes(big.data(), 8183, 0));
  EXPECT_EQ(cipher_->CipherLength(), 8184u);
  EXPECT_EQ(cipher_->CipherOutput()[8184], 0);
  EXPECT_FALSE(cipher_->EncryptBytes(big.data(), 8184, 0));
  // A refusal must also clear the earlier result, so a caller that reads the output anyway finds
  // an empty string and not old data.
  EXPECT_EQ(cipher_->CipherLength(), 0u);
  EXPECT_EQ(cipher_->CipherOutput()[0], 0);

  // Decryption adds no padding, so here the input length itself meets the limit: 8191 bytes and
  // the closing zero byte pass, 8192 don't.
  ASSERT_TRUE(cipher_->DecryptBytes(big.data(), 8191, 0));
  EXPECT_EQ(cipher_->PlainLength(), 8191u);
  EXPECT_EQ(cipher_->PlainOutput()[8191], 0);
  EXPECT_FALSE(cipher_->DecryptBytes(big.data(), 8192, 0));
  EXPECT_EQ(cipher_->PlainLength(), 0u);
  EXPECT_EQ(cipher_->PlainOutput()[0], 0);
  EXPECT_FALSE(cipher_->DecryptBytes(big.data(), big.size(), 0));

  // The nearest numbers outside the two slots, 0 and 1.
  for (int slot : {-1, 2}) {
    EXPECT_FALSE(cipher_->EncryptBytes(big.data(), 8, slot));
    EXPECT_EQ(cipher_->CipherLength(), 0u);
    EXPECT_FALSE(cipher_->DecryptBytes(big.data(), 8, slot));
    EXPECT_EQ(cipher_->PlainLength(), 0u);
  }
}

// --- Agreement with an independent DES: the openssl command-line tool. ---

class TempFile {
 public:
  explicit TempFile(const Bytes& contents) {
    // mkstemp writes the chosen name over the X's in place, so path_ holds the real file name
    // afterwards.
    path_ = (std::filesystem::temp_directory_path() / "halyard-des-XXXXXX").string();
    const int fd = ::mkstemp(path_.data());
    if (fd < 0) return;
    // A short write counts as failure too, or openssl would be given cut input.
    ok_ = ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
    ::close(fd);
  }
  ~TempFile() { std::remove(path_.c_str()); }
  // A copy would remove the same file a second time, possibly while the other object still needs
  // it.
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  bool ok_ = false;
};

struct PipeCloser {
  void operator()(FILE* pipe) const { ::pclose(pipe); }
};

// Raw DES-ECB of `input` (a whole number of blocks) by openssl; nothing when it cannot run.
std::optional<Bytes> OpenSslDes(std::string_view key_hex, const Bytes& input, bool decrypt) {
  // Declared before the pipe, so on every return the file is removed only after the pipe is
  // closed.
  TempFile file(input);
  if (!file.ok()) return std::nullopt;
  // With -nopad openssl adds no padding of its own, so the caller must pad. Error text is thrown
  // away; failure shows in the exit status.
  const std::string command = "openssl enc -des-ecb -nopad -K " + std::string(key_hex) +
                              " -provider legacy -provider default" + (decrypt ? " -d" : "") +
                              " -in " + file.path() + " 2>/dev/null";
  // popen starts a shell, so a missing openssl doesn't show here but in the status from pclose.
  FILE* raw = ::popen(command.c_str(), "r");
  if (raw == nullptr) return std::nullopt;
  std::unique_ptr<FILE, PipeCloser> pipe(raw);
  Bytes output;
  std::uint8_t chunk[4096];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe.get())) > 0) {
    output.insert(output.end(), chunk, chunk + got);
  }
  // release() takes the pipe from its owner, so it is closed once and the status can be read.
  const int status = ::pclose(pipe.release());
  if (status != 0) return std::nullopt;
  return output;
}

TEST_F(DesCipherTest, AgreesWithOpenSslOnRandomKeysAndInputs) {
  // One known block decides whether openssl can do DES here. After that, a failing run is a test
  // failure and no longer a reason to skip.
  const auto probe = OpenSslDes("0123456789abcdef", ToBytes("Now is t"), false);
  if (!probe) {
    GTEST_SKIP() << "openssl with the legacy provider (needed for DES) is not available here";
  }
  ASSERT_EQ(ToHex(*probe), "3fa40e8a984d4815");

  // Starting at 9 avoids the 8-byte input, which gets no extra block and wouldn't fit the padding
  // formula below. It also keeps the decrypted length, rounded down to blocks, at 8 or more.
  std::uniform_int_distribution<std::size_t> length_of(9, 400);
  for (int round = 0; round < 20; ++round) {
    const Bytes key = RandomBytes(rng_, 8);
    const std::string key_hex = ToHex(key);
    SCOPED_TRACE("key " + key_hex);
    cipher_->SetKey(std::string(key.begin(), key.end()), 0);

    // Encryption: ours equals openssl's over the data zero-padded as DesCipher pads it (one to
    // eight zero bytes, up to the next whole block).
    const Bytes plain = RandomBytes(rng_, length_of(rng_));
    Bytes padded = plain;
    padded.resize((plain.size() / 8 + 1) * 8, 0);
    const auto theirs = OpenSslDes(key_hex, padded, false);
    ASSERT_TRUE(theirs.has_value());
    EXPECT_EQ(ToHex(Encrypt(plain)), ToHex(*theirs));

    // Decryption of arbitrary blocks.
    const Bytes cipher_text = RandomBytes(rng_, length_of(rng_) / 8 * 8);
    const auto their_plain = OpenSslDes(key_hex, cipher_text, true);
    ASSERT_TRUE(their_plain.has_value());
    EXPECT_EQ(ToHex(Decrypt(cipher_text)), ToHex(*their_plain));
  }
}

}  // namespace
}  // namespace halyard
