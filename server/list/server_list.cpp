/*
 * Prepares the server list and sends it to clients. The text comes from a file or from a single
 * generated record; BuildListAnswer checks it, converts it to GBK, enciphers it and wraps it in a
 * packet, which ServeListConnection then sends. Loading and building report failure as text in
 * their result, so callers check ok() before using it.
 */
#include "server/list/server_list.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <optional>

#include "platform/code_page.h"
#include "platform/net.h"
#include "server/io/async_ops.h"
#include "settings/des_cipher.h"
#include "tunnel/packet_writer.h"

namespace halyard {

LoadedServerList LoadServerListFile(const std::string& path) {
  LoadedServerList result;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    result.error = "cannot read server list file " + path + ": " + std::strerror(errno);
    return result;
  }
  std::ostringstream contents;
  contents << file.rdbuf();
  for (char c : contents.str()) {
    if (c != '\n' && c != '\r') result.text.push_back(c);
  }
  return result;
}

std::string SingleServerList(std::uint32_t ipv4_net, std::uint16_t port) {
  return "1 halyard-server reference-service " + Ipv4ToText(ipv4_net) + " " + std::to_string(port) +
         "|;";
}

ListAnswer BuildListAnswer(std::string_view text, std::string_view config_key) {
  ListAnswer answer;
  if (text.empty()) {
    answer.error = "the server list is empty";
    return answer;
  }
  if (text.find('\0') != std::string_view::npos) {
    answer.error = "the server list holds a zero byte";
    return answer;
  }
  const std::optional<std::string> gbk = Utf8ToGbk(text);
  if (!gbk) {
    // The conversion fails alike for both causes, so the text is checked again to choose the
    // message.
    answer.error = IsValidUtf8(text)
                       ? "the server list holds a character GBK cannot hold (clients read the "
                         "list as GBK): write names and descriptions without it"
                       : "the server list is not UTF-8 text";
    return answer;
  }
  DesCipher cipher;
  cipher.SetKey(config_key, 0);
  // DES output comes in 8-byte blocks, so at most 511 blocks (4088 bytes) fit within 4095. The
  // length is read only once enciphering has succeeded.
  if (!cipher.EncryptBytes(reinterpret_cast<const std::uint8_t*>(gbk->data()), gbk->size(), 0) ||
      cipher.CipherLength() > kMaxListCipherBytes) {
    answer.error = "the server list is too long (" + std::to_string(gbk->size()) +
                   " bytes as GBK; clients take at most 4087)";
    return answer;
  }
  PacketWriter writer(/*from_client=*/false, /*complemented=*/false);
  writer.Append(CommandBlock{}, cipher.CipherOutput(), cipher.CipherLength());
  answer.packet = writer.CopyBytes();
  return answer;
}

asio::awaitable<void> ServeListConnection(asio::ip::tcp::socket socket,
                                          std::shared_ptr<const std::vector<std::uint8_t>> packet,
                                          std::chrono::milliseconds send_wait,
                                          std::chrono::milliseconds grace) {
  // The coroutine's own shared pointer keeps these bytes alive while the send waits.
  const std::span<const std::uint8_t> bytes(*packet);
  const IoClock::time_point until = IoClock::now() + send_wait;
  const bool sent = co_await SendAll(socket, bytes, until);
  // After a failed or late send there is nothing to linger for; the socket closes as the coroutine
  // lets go of it.
  if (sent) co_await LingerAndClose(socket, grace);
}

}  // namespace halyard
