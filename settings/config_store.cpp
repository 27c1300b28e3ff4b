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
#include "settings/c_text_number.h"
#include "settings/config_key.h"
#include "settings/des_cipher.h"
#include "settings/protected_password.h"
#include "settings/replacement_file.h"

namespace halyard {

namespace {

constexpr mode_t kConfigFileMode = 0600;    // it holds the protected password
constexpr std::size_t kLineReadSize = 255;  // one read takes at most 254 bytes and a zero
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
constexpr std::string_view kNotAvailable = "N/A";
constexpr const char* kDefaultLocalIp = "127.0.0.1";
constexpr const char* kDefaultServerDate = "2010-01-01";

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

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
  if (number == 0 || number == 1) flag = static_cast<std::uint8_t>(number);
}

std::uint16_t Low16Bits(std::int32_t number) { return static_cast<std::uint16_t>(number); }

// The values of one file, already in their written form.
struct ConfigLines {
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
  const auto* bytes = reinterpret_cast<const char*>(cipher->CipherOutput());
  return std::string(bytes, ::strnlen(bytes, cipher->CipherLength()));
}

std::string ConfigStore::DecipherText(std::string_view cipher_bytes) {
  const auto cipher = std::make_unique<DesCipher>();
  cipher->SetKey(ConfigKey(), 0);
  if (!cipher->DecryptBytes(reinterpret_cast<const std::uint8_t*>(cipher_bytes.data()),
                            cipher_bytes.size(), 0)) {
    return {};
  }
  const auto* bytes = reinterpret_cast<const char*>(cipher->PlainOutput());
  return std::string(bytes, ::strnlen(bytes, cipher->PlainLength()));
}

// ---- config.ini ----

bool ConfigStore::WriteConfig(const std::string& path, AppConfig& record) {
  ReplacementFile file(path, kConfigFileMode);
  if (!file.is_open()) return false;

  std::string protected_password;
  if (!record.usr_passwd.empty()) {
    protected_password = ProtectPassword(record.usr_passwd);
    // Never fall back to the clear digest or drop the password: keep the old file instead.
    if (protected_password.empty()) return false;
  }
  TrimInPlace(record.local_ip, kDefaultLocalIp);
  TrimInPlace(record.get_srv_date, kDefaultServerDate);
  // The file's texts are GBK; a text GBK cannot hold keeps the old file (the settings checks
  // refuse such texts before they get here).
  const std::optional<std::string> usr_name = Utf8ToGbk(record.usr_name);
  const std::optional<std::string> local_ip = Utf8ToGbk(record.local_ip);
  const std::optional<std::string> get_srv_date = Utf8ToGbk(record.get_srv_date);
  if (!usr_name || !local_ip || !get_srv_date) return false;

  const ConfigLines lines{record.cur_server_id,
                          *usr_name,
                          protected_password,
                          record.save_usr_passwd,
                          record.local_http_port,
                          record.local_socks_port,
                          record.save_usr_info,
                          record.start_mini,
                          record.auto_login,
                          EncipherText(DottedAddress(record.srv_addr)),
                          EncipherText(std::to_string(record.srv_port)),
                          *local_ip,
                          *get_srv_date,
                          record.auto_conn};
  return file.Commit(FormatConfig(lines));
}

bool ConfigStore::WriteDefaultConfig(const std::string& path) {
  const ConfigLines lines{1,
                          "",
                          "",
                          0,
                          8080,
                          1080,
                          0,
                          0,
                          0,
                          EncipherText(DottedAddress(DefaultServerAddress())),
                          EncipherText("443"),
                          kDefaultLocalIp,
                          kDefaultServerDate,
                          1};
  ReplacementFile file(path, kConfigFileMode);
  return file.Commit(FormatConfig(lines));
}

bool ConfigStore::WriteServerListDate(const std::string& path, std::string_view date) {
  constexpr std::string_view kDateKey = "get_srv_date";
  FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file && errno == ENOENT && WriteDefaultConfig(path))
    file.reset(std::fopen(path.c_str(), "rb"));
  if (!file) return false;
  std::string old_text;
  std::array<char, 4096> chunk{};
  std::size_t got = 0;
  while ((got = std::fread(chunk.data(), 1, chunk.size(), file.get())) > 0) {
    old_text.append(chunk.data(), got);
  }
  if (std::ferror(file.get()) != 0) return false;

  const std::string date_entry = std::string(kDateKey) + ' ' + std::string(date);
  std::string new_text;
  bool replaced = false;
  std::vector<std::string> fields;
  for (std::size_t start = 0; start < old_text.size();) {
    const std::size_t end = std::min(old_text.find('\n', start), old_text.size() - 1) + 1;
    const std::string_view line(old_text.data() + start, end - start);
    SplitFields(Trim(line), ' ', fields);  // the key as ReadConfig finds it
    if (fields.size() == 2 && Trim(fields[0]) == kDateKey) {
      // The entry changes; the white space around it and the line end stay.
      new_text += line.substr(0, line.find_first_not_of(kWhiteSpace));
      new_text += date_entry;
      new_text += line.substr(line.find_last_not_of(kWhiteSpace) + 1);
      replaced = true;
    } else {
      new_text += line;
    }
    start = end;
  }
  if (!replaced) {
    if (!new_text.empty() && new_text.back() != '\n') new_text += "\r\n";
    new_text += date_entry + "\r\n";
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

}  // namespace

bool ConfigStore::ReadConfig(const std::string& path, AppConfig& record) {
  FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    // Only a missing file is replaced by a fresh one; a file that exists but cannot be
    // opened right now keeps the user's settings.
    if (errno != ENOENT || !WriteDefaultConfig(path)) return false;
    file.reset(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
  }

  static const KeyRule kRules[] = {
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
      {"save_usr_passwd",
       [](AppConfig& r, std::string_view v) { StoreFlag(r.save_usr_passwd, v); }},
      {"local_http_port",
       [](AppConfig& r, std::string_view v) { r.local_http_port = CTextToInt(v); }},
      {"local_socks_port",
       [](AppConfig& r, std::string_view v) { r.local_socks_port = CTextToInt(v); }},
      {"save_usr_info", [](AppConfig& r, std::string_view v) { StoreFlag(r.save_usr_info, v); }},
      {"start_mini", [](AppConfig& r, std::string_view v) { StoreFlag(r.start_mini, v); }},
      {"auto_login", [](AppConfig& r, std::string_view v) { StoreFlag(r.auto_login, v); }},
      {"srv_addr",
       [](AppConfig& r, std::string_view v) { r.srv_addr = DottedTextToAddress(DecipherText(v)); }},
      {"srv_port", [](AppConfig& r,
                      std::string_view v) { r.srv_port = Low16Bits(CTextToInt(DecipherText(v))); }},
      {"local_ip", [](AppConfig& r, std::string_view v) { r.local_ip = GbkToUtf8(v); }},
      {"get_srv_date", [](AppConfig& r, std::string_view v) { r.get_srv_date = GbkToUtf8(v); }},
      {"auto_conn", [](AppConfig& r, std::string_view v) { StoreFlag(r.auto_conn, v); }},
  };

  std::array<char, kLineReadSize> buffer{};
  std::vector<std::string> fields;
  while (std::fgets(buffer.data(), static_cast<int>(buffer.size()), file.get()) != nullptr) {
    const std::string_view line = Trim(std::string_view(buffer.data()));  // up to the first zero
    SplitFields(line, ' ', fields);
    if (fields.size() != 2) continue;
    const std::string_view key = Trim(fields[0]);
    const std::string_view value = Trim(fields[1]);
    for (const KeyRule& rule : kRules) {
      if (rule.key == key) {
        rule.store(record, value);
        break;
      }
    }
  }
  return true;
}

// ---- field splitting ----

void ConfigStore::SplitFields(std::string_view text, char separator,
                              std::vector<std::string>& list) {
  list.clear();
  std::size_t field_start = 0;
  std::size_t last_separator = std::string_view::npos;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != separator) continue;
    list.emplace_back(text.substr(field_start, i - field_start));
    field_start = i + 1;
    last_separator = i;
  }
  if (last_separator != std::string_view::npos && last_separator > 0 &&
      last_separator + 1 < text.size()) {
    list.emplace_back(text.substr(field_start));
  }
}

}  // namespace halyard
