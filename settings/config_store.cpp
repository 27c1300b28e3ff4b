/*
 * Turns an AppConfig into the text of config.ini and back, and changes single lines of an existing
 * file. Writing goes from ConfigText through FormatConfig to a ReplacementFile; reading goes from
 * ReadOrCreate to ForEachConfigEntry, which passes each two-field line on to the rule for its key.
 * The server address and port go through StoredCipherValue, which tries a value out on that same
 * line reader before choosing its written form. Calls share no state here except the key and
 * default address from config_key, which must be set before the first call.
 */
#include "settings/config_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "platform/code_page.h"
#include "platform/kept_aside.h"
#include "platform/replacement_file.h"
#include "settings/c_text_number.h"
#include "settings/config_key.h"
#include "settings/des_cipher.h"
#include "settings/protected_password.h"

namespace halyard {

namespace {

constexpr mode_t kConfigFileMode = 0600;    // it holds the protected password
constexpr std::size_t kLineReadSize = 255;  // one read takes at most 254 bytes and a zero
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
constexpr std::string_view kNotAvailable = "N/A";
constexpr const char* kDefaultLocalIp = "127.0.0.1";
constexpr const char* kDefaultServerDate = "2010-01-01";
// config.ini.damaged, then .damaged.1 and on: a bound for a folder that is full of them.
constexpr int kMostDamagedCopies = 999;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// The result is a view into `text`, so it must not outlive it; text of white space alone gives an
// empty view.
std::string_view Trim(std::string_view text) {
  const std::size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

void TrimInPlace(std::string& text, const char* default_text) {
  text = std::string(Trim(text));
  if (text.empty()) text = default_text;
}

std::string DottedAddress(std::uint32_t network_order_address) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&network_order_address);
  return std::to_string(bytes[0]) + '.' + std::to_string(bytes[1]) + '.' +
         std::to_string(bytes[2]) + '.' + std::to_string(bytes[3]);
}

void StoreFlag(std::uint8_t& flag, std::string_view value) {
  const std::int32_t number = CTextToInt(value);
  // Other numbers, such as 2 or -1, leave the flag as it was; text without digits reads as 0 and
  // clears it.
  if (number == 0 || number == 1) flag = static_cast<std::uint8_t>(number);
}

// Wraps instead of failing: 65537 becomes 1 and -1 becomes 65535.
std::uint16_t Low16Bits(std::int32_t number) { return static_cast<std::uint16_t>(number); }

// The values of one file, already in their written form.
struct ConfigLines {
  // ConfigText and WriteDefaultConfig fill this struct by position, and many neighbours share a
  // type, so a reordered field would still compile and land on the wrong line.
  int cur_server_id;
  std::string usr_name;
  std::string usr_passwd;
  int save_usr_passwd;
  int local_http_port;
  int local_socks_port;
  int save_usr_info;
  int start_mini;
  int auto_login;
  std::string srv_addr;
  std::string srv_port;
  std::string local_ip;
  std::string get_srv_date;
  int auto_conn;
};

// An empty value leaves "usr_name \r\n", which trims to a lone key. The reader finds no two fields
// there and skips the line, so the record keeps its preset.
std::string FormatConfig(const ConfigLines& v) {
  auto line = [](std::string_view key, const std::string& value) {
    std::string text(key);
    text += ' ';
    text += value;
    text += "\r\n";
    return text;
  };
  using std::to_string;
  return line("cur_server_id", to_string(v.cur_server_id)) + line("usr_name", v.usr_name) +
         line("usr_passwd", v.usr_passwd) + line("save_usr_passwd", to_string(v.save_usr_passwd)) +
         line("local_http_port", to_string(v.local_http_port)) +
         line("local_socks_port", to_string(v.local_socks_port)) +
         line("save_usr_info", to_string(v.save_usr_info)) +
         line("start_mini", to_string(v.start_mini)) + line("auto_login", to_string(v.auto_login)) +
         line("srv_addr", v.srv_addr) + line("srv_port", v.srv_port) +
         line("local_ip", v.local_ip) + line("get_srv_date", v.get_srv_date) +
         line("auto_conn", to_string(v.auto_conn));
}

}  // namespace

// ---- cipher values ----

std::string ConfigStore::EncipherText(std::string_view text) {
  const auto cipher = std::make_unique<DesCipher>();
  cipher->SetKey(ConfigKey(), 0);
  if (!cipher->EncryptBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), 0)) {
    return {};
  }
  return std::string(reinterpret_cast<const char*>(cipher->CipherOutput()), cipher->CipherLength());
}

std::string ConfigStore::DecipherText(std::string_view cipher_bytes) {
  const auto cipher = std::make_unique<DesCipher>();
  cipher->SetKey(ConfigKey(), 0);
  if (!cipher->DecryptBytes(reinterpret_cast<const std::uint8_t*>(cipher_bytes.data()),
                            cipher_bytes.size(), 0)) {
    return {};
  }
  const auto* bytes = reinterpret_cast<const char*>(cipher->PlainOutput());
  // The length bounds the scan when the output holds no zero byte.
  return std::string(bytes, ::strnlen(bytes, cipher->PlainLength()));
}

// ---- enciphered values ----

namespace {

// Marks the hexadecimal form. Raw cipher bytes that happen to begin with these four characters
// cannot be stored raw, as StoredCipherValue checks.
constexpr std::string_view kHexPrefix = "hex:";

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char byte : bytes) {
    // Without the cast a byte from 0x80 up could be negative and index before the table; 0xA7 has
    // to give "a7".
    const auto value = static_cast<unsigned char>(byte);
    text += kDigits[value >> 4];
    text += kDigits[value & 0x0F];
  }
  return text;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One bad digit, an odd length or empty text rejects the whole value, and CipherValueText then
// treats the stored text as raw cipher bytes.
std::optional<std::string> FromHex(std::string_view text) {
  if (text.empty() || text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]);
    const int low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high << 4 | low);
  }
  return bytes;
}

// Calls `entry` with the key and value of every line that ReadConfig takes from `text`: pieces
// of at most 254 bytes ending after a line feed, each cut at its first zero byte, trimmed and
// split at spaces into exactly two fields.
template <typename EntryFn>
void ForEachConfigEntry(std::string_view text, EntryFn&& entry) {
  std::vector<std::string> fields;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t line_feed = text.find('\n', start);
    const std::size_t line_end = line_feed == std::string_view::npos ? text.size() : line_feed + 1;
    // A longer line is not dropped but cut: 300 bytes without a line feed give a piece of 254 and
    // one of 46, and the second is parsed as a line of its own.
    const std::size_t end = std::min(line_end, start + kLineReadSize - 1);
    std::string_view piece = text.substr(start, end - start);
    piece = piece.substr(0, piece.find('\0'));
    // Moves past the whole piece, including what followed a zero byte in it.
    start = end;
    ConfigStore::SplitFields(Trim(piece), ' ', fields);
    if (fields.size() != 2) continue;
    // Both views point into `fields`, which the next round overwrites, so `entry` must copy what
    // it wants to keep.
    entry(Trim(fields[0]), Trim(fields[1]));
  }
}

}  // namespace

std::string ConfigStore::CipherValueText(std::string_view stored) {
  if (stored.substr(0, kHexPrefix.size()) == kHexPrefix) {
    if (const auto bytes = FromHex(stored.substr(kHexPrefix.size()))) return DecipherText(*bytes);
  }
  return DecipherText(stored);
}

std::string ConfigStore::StoredCipherValue(std::string_view key, std::string_view plain) {
  const std::string cipher = EncipherText(plain);
  // The written format keeps the cipher bytes up to the first zero byte, raw on the line.
  const std::string raw = cipher.substr(0, cipher.find('\0'));
  // A raw value with the prefix would be decoded as hexadecimal on the way back, so it is ruled
  // out before the trial read.
  bool reads_back = raw.substr(0, kHexPrefix.size()) != kHexPrefix;
  if (reads_back) {
    int entries = 0;
    // Runs the finished line through the real reader. This catches cipher bytes that act as a
    // space, a line feed or trimmed white space, and a zero byte that cut the value short.
    ForEachConfigEntry(std::string(key) + ' ' + raw + "\r\n", [&](std::string_view read_key,
                                                                  std::string_view value) {
      ++entries;
      reads_back = reads_back && read_key == key && value == raw && CipherValueText(value) == plain;
    });
    // A line feed among the cipher bytes can split the line, leaving no entry or more than one;
    // with no entry the callback never ran and `reads_back` would still be true.
    reads_back = reads_back && entries == 1;
  }
  if (reads_back) return raw;
  // Uses the full cipher, not the part before a zero byte: the bytes 41 00 42 become "410042",
  // while raw they would end after 41.
  return std::string(kHexPrefix) + ToHex(cipher);
}

// ---- config.ini ----

bool ConfigStore::WriteConfig(const std::string& path, AppConfig& record) {
  ReplacementFile file(path, kConfigFileMode);
  // Leaving before ConfigText runs keeps the record untrimmed when the replacement cannot be
  // opened.
  if (!file.is_open()) return false;
  const std::optional<std::string> text = ConfigText(record);
  // Without a text nothing is committed, so the old file stays in place.
  return text && file.Commit(*text);
}

std::optional<std::string> ConfigStore::ConfigText(AppConfig& record) {
  // The password comes before the trimming, so a failure to protect it returns with the record
  // unchanged.
  std::string protected_password;
  if (!record.usr_passwd.empty()) {
    protected_password = ProtectPassword(record.usr_passwd);
    // Never fall back to the clear digest or drop the password: keep the old file instead.
    if (protected_password.empty()) return std::nullopt;
  }
  // Trims the caller's record, not a copy, so that it agrees with what the file will say.
  TrimInPlace(record.local_ip, kDefaultLocalIp);
  TrimInPlace(record.get_srv_date, kDefaultServerDate);
  // The file's texts are GBK; a text GBK cannot hold keeps the old file (the settings checks
  // refuse such texts before they get here).
  const std::optional<std::string> usr_name = Utf8ToGbk(record.usr_name);
  const std::optional<std::string> local_ip = Utf8ToGbk(record.local_ip);
  const std::optional<std::string> get_srv_date = Utf8ToGbk(record.get_srv_date);
  if (!usr_name || !local_ip || !get_srv_date) return std::nullopt;

  const ConfigLines lines{record.cur_server_id,
                          *usr_name,
                          protected_password,
                          record.save_usr_passwd,
                          record.local_http_port,
                          record.local_socks_port,
                          record.save_usr_info,
                          record.start_mini,
                          record.auto_login,
                          StoredCipherValue("srv_addr", DottedAddress(record.srv_addr)),
                          StoredCipherValue("srv_port", std::to_string(record.srv_port)),
                          *local_ip,
                          *get_srv_date,
                          record.auto_conn};
  return FormatConfig(lines);
}

bool ConfigStore::WriteDefaultConfig(const std::string& path) {
  // Values are given in field order and already in written form; they are plain ASCII and need no
  // GBK conversion. The empty name and password lines read as no entry.
  const ConfigLines lines{1,
                          "",
                          "",
                          0,
                          8080,
                          1080,
                          0,
                          0,
                          0,
                          StoredCipherValue("srv_addr", DottedAddress(DefaultServerAddress())),
                          StoredCipherValue("srv_port", "443"),
                          kDefaultLocalIp,
                          kDefaultServerDate,
                          1};
  ReplacementFile file(path, kConfigFileMode);
  return file.Commit(FormatConfig(lines));
}

bool ConfigStore::WriteServerListDate(const std::string& path, std::string_view date) {
  // The date goes onto the line as given, so it must hold no space: a third field would make
  // ReadConfig skip the line.
  return ReplaceEntries(path, {{"get_srv_date", std::string(date)}});
}

bool ConfigStore::WriteListServer(const std::string& path, std::uint32_t srv_addr,
                                  std::uint16_t srv_port, std::string_view date) {
  // All three values go into one replacement, so a reader never meets the new address with the old
  // port.
  return ReplaceEntries(path,
                        {{"srv_addr", StoredCipherValue("srv_addr", DottedAddress(srv_addr))},
                         {"srv_port", StoredCipherValue("srv_port", std::to_string(srv_port))},
                         {"get_srv_date", std::string(date)}});
}

// Copies the old text line by line into a new one, swapping matched entries, then appends the keys
// that never matched and replaces the file in one step.
bool ConfigStore::ReplaceEntries(
    const std::string& path, const std::vector<std::pair<std::string_view, std::string>>& entries) {
  const std::optional<std::string> read = ReadOrCreate(path);
  if (!read) return false;
  const std::string& old_text = *read;

  std::vector<bool> replaced(entries.size(), false);
  std::string new_text;
  std::vector<std::string> fields;
  for (std::size_t start = 0; start < old_text.size();) {
    // Without a further line feed, find gives npos and the minimum picks the last byte: in "a
    // 1\r\nb 2" the lines end at 5 and at 8. The text is not empty inside the loop, so size() - 1
    // cannot wrap.
    const std::size_t end = std::min(old_text.find('\n', start), old_text.size() - 1) + 1;
    const std::string_view line(old_text.data() + start, end - start);
    start = end;
    SplitFields(Trim(line), ' ', fields);  // the key as ReadConfig finds it
    // entries.size() stands for no match.
    std::size_t match = entries.size();
    if (fields.size() == 2) {
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (Trim(fields[0]) == entries[i].first) match = i;
      }
    }
    // Lines with other keys, and lines that are not two fields, are copied byte for byte.
    if (match == entries.size()) {
      new_text += line;
      continue;
    }
    // The entry changes; the white space around it and the line end stay.
    new_text += line.substr(0, line.find_first_not_of(kWhiteSpace));
    new_text += std::string(entries[match].first) + ' ' + entries[match].second;
    // Starts after the last byte that is not white space, so a line ending in "\r\n" or "\n" keeps
    // its own ending.
    new_text += line.substr(line.find_last_not_of(kWhiteSpace) + 1);
    // Does not stop the search: a key that stands on several lines is rewritten on each, which
    // matters because the last one wins when the file is read.
    replaced[match] = true;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (replaced[i]) continue;
    // Closes an unfinished last line first; otherwise "auto_conn 1" and an added "srv_port ..."
    // would run together.
    if (!new_text.empty() && new_text.back() != '\n') new_text += "\r\n";
    new_text += std::string(entries[i].first) + ' ' + entries[i].second + "\r\n";
  }
  ReplacementFile replacement(path, kConfigFileMode);
  return replacement.Commit(new_text);
}

namespace {

using ValueRule = void (*)(AppConfig&, std::string_view);

struct KeyRule {
  std::string_view key;
  ValueRule store;
};

// The keys must be spelled as FormatConfig writes them, or a saved value would not be read again.
// The order of the rows has no effect.
const KeyRule kRules[] = {
    {"cur_server_id",
     [](AppConfig& r, std::string_view v) { r.cur_server_id = Low16Bits(CTextToInt(v)); }},
    {"usr_name",
     [](AppConfig& r, std::string_view v) {
       r.usr_name = v == kNotAvailable ? std::string() : GbkToUtf8(v);
     }},
    {"usr_passwd",
     [](AppConfig& r, std::string_view v) {
       r.usr_passwd = v == kNotAvailable ? std::string() : UnprotectPassword(v);
     }},
    {"save_usr_passwd", [](AppConfig& r, std::string_view v) { StoreFlag(r.save_usr_passwd, v); }},
    {"local_http_port",
     [](AppConfig& r, std::string_view v) { r.local_http_port = CTextToInt(v); }},
    {"local_socks_port",
     [](AppConfig& r, std::string_view v) { r.local_socks_port = CTextToInt(v); }},
    {"save_usr_info", [](AppConfig& r, std::string_view v) { StoreFlag(r.save_usr_info, v); }},
    {"start_mini", [](AppConfig& r, std::string_view v) { StoreFlag(r.start_mini, v); }},
    {"auto_login", [](AppConfig& r, std::string_view v) { StoreFlag(r.auto_login, v); }},
    {"srv_addr",
     [](AppConfig& r, std::string_view v) {
       // Text that deciphers to no address stores all bits set, the same value the presets use,
       // rather than keeping the old address.
       r.srv_addr = DottedTextToAddress(ConfigStore::CipherValueText(v));
     }},
    {"srv_port",
     [](AppConfig& r, std::string_view v) {
       r.srv_port = Low16Bits(CTextToInt(ConfigStore::CipherValueText(v)));
     }},
    {"local_ip", [](AppConfig& r, std::string_view v) { r.local_ip = GbkToUtf8(v); }},
    {"get_srv_date", [](AppConfig& r, std::string_view v) { r.get_srv_date = GbkToUtf8(v); }},
    {"auto_conn", [](AppConfig& r, std::string_view v) { StoreFlag(r.auto_conn, v); }},
};

// Compares the exact, case-sensitive key; null means the key is unknown, and ReadConfigText then
// skips the line.
const KeyRule* RuleOf(std::string_view key) {
  for (const KeyRule& rule : kRules) {
    if (rule.key == key) return &rule;
  }
  return nullptr;
}

}  // namespace

void ConfigStore::ReadConfigText(std::string_view text, AppConfig& record) {
  // Values are stored in file order, so for a repeated key the last line that its rule accepts
  // decides.
  ForEachConfigEntry(text, [&record](std::string_view key, std::string_view value) {
    if (const KeyRule* rule = RuleOf(key)) rule->store(record, value);
  });
}

bool ConfigStore::ReadsAsConfig(std::string_view text) {
  bool known = false;
  ForEachConfigEntry(text, [&known](std::string_view key, std::string_view) {
    // Only the key counts, not its value: "auto_conn x" is enough to make a text read as
    // config.ini.
    known = known || RuleOf(key) != nullptr;
  });
  return known;
}

bool ConfigStore::ReadConfig(const std::string& path, AppConfig& record) {
  const std::optional<std::string> text = ReadOrCreate(path);
  if (!text) return false;
  ReadConfigText(*text, record);
  // True says that the file was read, not that it held a known key; ReadsAsConfig answers that.
  return true;
}

namespace {

// The whole file; nothing, with errno set, when it cannot be opened or read.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  std::string text;
  std::array<char, 4096> chunk{};
  std::size_t got = 0;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0) {
    text.append(chunk.data(), got);
  }
  // fread returns 0 at the end of the file and on an error alike; without this test a partly read
  // file would pass for a whole one.
  if (std::ferror(file.get()) != 0) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> ConfigStore::ReadOrCreate(const std::string& path) {
  // The errno test below depends on this call's failure, so nothing that may change errno belongs
  // between them. An empty file counts as read and is not replaced here.
  if (std::optional<std::string> text = ReadWholeFile(path)) return text;
  // Only a missing file is replaced by a fresh one; a file that exists but cannot be opened
  // right now keeps the user's settings.
  if (errno != ENOENT || !WriteDefaultConfig(path)) return std::nullopt;
  return ReadWholeFile(path);
}

std::optional<std::string> ConfigStore::SetAsideDamagedConfig(const std::string& path) {
  const std::optional<std::string> text = ReadWholeFile(path);
  // An unreadable or missing file and one with a known key both end here, before anything on disk
  // changes.
  if (!text || ReadsAsConfig(*text)) return std::nullopt;
  // A second name for the same file: config.ini is never missing.
  const std::optional<std::string> kept = LinkAsDamaged(path, kMostDamagedCopies);
  if (!kept) return std::nullopt;
  // Another program may have put a good file in place since it was read.
  if (ReadWholeFile(*kept) != text || !WriteDefaultConfig(path)) {
    ::unlink(kept->c_str());
    return std::nullopt;
  }
  // The kept name still leads to the old bytes because the fresh file replaces config.ini under
  // its name; writing into the existing file would change both names at once.
  return kept;
}

// ---- field splitting ----

void ConfigStore::SplitFields(std::string_view text, char separator,
                              std::vector<std::string>& list) {
  // Examples with a space as separator: "a b" and "a b " give "a" and "b"; "a  b" gives "a", an
  // empty field and "b", three in all, so ReadConfig skips a line with two spaces between key and
  // value.
  list.clear();
  std::size_t field_start = 0;
  std::size_t last_separator = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != separator) continue;
    list.emplace_back(text.substr(field_start, i - field_start));
    field_start = i + 1;
    last_separator = i;
  }
  // A separator at index 0 adds no rest, so " a" gives a single empty field; the callers here trim
  // the line first.
  if (last_separator != std::string_view::npos && last_separator > 0 &&
      last_separator + 1 < text.size()) {
    list.emplace_back(text.substr(field_start));
  }
}

}  // namespace halyard
