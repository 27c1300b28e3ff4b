#include "platform/code_page.h"

#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>

namespace halyard {

namespace {

class IconvHandle {
 public:
  IconvHandle(const char* to_code, const char* from_code)
      : handle_(::iconv_open(to_code, from_code)) {}
  ~IconvHandle() {
    if (valid()) ::iconv_close(handle_);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;

  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

// The next character of UTF-8 text: how many bytes it takes and whether they are well formed
// (RFC 3629: no overlong forms, no surrogates, at most U+10FFFF). An ill-formed sequence takes
// its longest start that could still have become a character, at least one byte, so that it
// is replaced once as a whole.
struct Utf8Step {
  std::size_t length;
  bool valid;
};

Utf8Step NextUtf8Step(const std::uint8_t* bytes, std::size_t available) {
  const std::uint8_t lead = bytes[0];
  if (lead < 0x80) return {1, true};
  std::size_t length = 0;
  std::uint8_t second_low = 0x80, second_high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    return {1, false};
  }
  std::size_t taken = 1;
  while (taken < length && taken < available) {
    const std::uint8_t low = taken == 1 ? second_low : 0x80;
    const std::uint8_t high = taken == 1 ? second_high : 0xBF;
    if (bytes[taken] < low || bytes[taken] > high) break;
    ++taken;
  }
  return {taken, taken == length};
}

std::string ReplaceInvalidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  std::size_t at = 0;
  while (at < text.size()) {
    const Utf8Step step = NextUtf8Step(bytes + at, text.size() - at);
    if (step.valid) {
      out.append(text.substr(at, step.length));
    } else {
      out.push_back('?');
    }
    at += step.length;
  }
  return out;
}

// What Convert does with a sequence it cannot convert.
enum class OnFailure {
  kFail,            // the conversion fails
  kReplaceUtf8,     // the input is UTF-8: its next character, or ill-formed sequence, becomes '?'
  kReplaceOneByte,  // the next byte becomes '?' (GBK input: a lead byte without its trail)
};

// Runs iconv over the whole text; a sequence that cannot be converted is handled as
// `on_failure` says and the conversion goes on behind it.
std::optional<std::string> Convert(std::string_view text, const char* from_code,
                                   const char* to_code, OnFailure on_failure) {
  if (from_code == nullptr || to_code == nullptr) return std::nullopt;
  IconvHandle converter(to_code, from_code);
  if (!converter.valid()) return std::nullopt;

  std::string out(std::max<std::size_t>(16, text.size() * 2), '\0');
  std::size_t used = 0;
  char* in = const_cast<char*>(text.data());  // iconv does not write through it
  std::size_t in_left = text.size();
  bool flushing = false;
  for (;;) {
    char* out_at = out.data() + used;
    std::size_t out_left = out.size() - used;
    std::size_t result = flushing ? ::iconv(converter.get(), nullptr, nullptr, &out_at, &out_left)
                                  : ::iconv(converter.get(), &in, &in_left, &out_at, &out_left);
    const int error = errno;
    used = static_cast<std::size_t>(out_at - out.data());
    if (result != static_cast<std::size_t>(-1)) {
      if (flushing) break;
      flushing = true;  // all input taken: write any pending shift sequence
      continue;
    }
    if (error == E2BIG) {
      out.resize(out.size() * 2);
    } else if (on_failure != OnFailure::kFail && !flushing &&
               (error == EILSEQ || error == EINVAL)) {
      if (in_left == 0) return std::nullopt;
      // Skip the character the target lacks, or the ill-formed sequence.
      const auto* at = reinterpret_cast<const std::uint8_t*>(in);
      const std::size_t skip =
          on_failure == OnFailure::kReplaceUtf8 ? NextUtf8Step(at, in_left).length : 1;
      in += skip;
      in_left -= skip;
      if (used == out.size()) out.resize(out.size() * 2);
      out[used++] = '?';
    } else {
      return std::nullopt;
    }
  }
  out.resize(used);
  return out;
}

}  // namespace

bool IsUtf8CodeSet(std::string_view code_set) {
  std::string folded;
  for (char c : code_set) {
    if (c == '-' || c == '_') continue;
    folded.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return folded == "utf8";
}

std::optional<std::string> ConvertText(std::string_view text, const char* from_code,
                                       const char* to_code) {
  return Convert(text, from_code, to_code, OnFailure::kFail);
}

std::optional<std::string> ConvertUtf8Lossy(std::string_view utf8, const char* to_code) {
  if (to_code == nullptr) return std::nullopt;
  if (IsUtf8CodeSet(to_code)) return ReplaceInvalidUtf8(utf8);
  return Convert(utf8, "UTF-8", to_code, OnFailure::kReplaceUtf8);
}

std::optional<std::string> Utf8ToGbk(std::string_view utf8) {
  return ConvertText(utf8, "UTF-8", kServiceCodeSet);
}

std::string GbkToUtf8(std::string_view gbk) {
  // GBK is built into iconv; should it ever be missing, the text is at least kept readable.
  return Convert(gbk, kServiceCodeSet, "UTF-8", OnFailure::kReplaceOneByte)
      .value_or(ReplaceInvalidUtf8(gbk));
}

bool IsValidUtf8(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Step step = NextUtf8Step(bytes + at, text.size() - at);
    if (!step.valid) return false;
    at += step.length;
  }
  return true;
}

}  // namespace halyard
