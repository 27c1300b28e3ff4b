/*
 * Sends one command over the admin socket and turns the reply into output and an exit status.
 * Exchange does the socket work: it connects, sends the encoded words, ends its sending side and
 * collects bytes until the server closes. RunAdminCommand then judges the reply by its first line
 * alone.
 */
#include "server/admin/admin_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "platform/net.h"
#include "platform/socket.h"
#include "platform/wait.h"
#include "server/admin/admin_protocol.h"

namespace halyard {

namespace {

constexpr char kProgram[] = "halyard-server: ";

// The server's answer, or nothing with `error` set.
bool Exchange(const std::string& socket_path, const std::string& request,
              std::chrono::milliseconds timeout, std::string& answer, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // An equal length is refused too, as the path needs a zero byte after it; the zeroed address
  // supplies that byte.
  if (socket_path.empty() || socket_path.size() >= sizeof(address.sun_path)) {
    error = "the admin socket path is empty or too long: " + socket_path;
    return false;
  }
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket ||
      ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    error = "cannot reach the admin socket " + socket_path + ": " + std::strerror(errno) +
            " (is the server running?)";
    return false;
  }
  // Ending the sending side is what tells the server that the request is complete; without it the
  // server would go on waiting for more.
  if (SendAll(socket.fd(), request.data(), request.size()) != static_cast<long>(request.size()) ||
      ::shutdown(socket.fd(), SHUT_WR) != 0) {
    error = "cannot send to the admin socket " + socket_path + ": " + std::strerror(errno);
    return false;
  }
  // One deadline covers the whole answer, so a server that sends it in small pieces gets no extra
  // time.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || WaitForEvents(socket.fd(), POLLIN, left) != WaitResult::kReady) {
      error = "no answer from the admin socket " + socket_path;
      return false;
    }
    long received = ReceiveOnce(socket.fd(), buffer, sizeof(buffer));
    if (received < 0) {
      error = "cannot read the admin socket " + socket_path + ": " + std::strerror(errno);
      return false;
    }
    if (received == 0) return true;
    answer.append(buffer, static_cast<std::size_t>(received));
  }
}

}  // namespace

int RunAdminCommand(const std::string& socket_path, const std::vector<std::string>& words,
                    std::ostream& out, std::ostream& err, std::chrono::milliseconds timeout) {
  std::string answer;
  std::string error;
  if (!Exchange(socket_path, EncodeAdminRequest(words), timeout, answer, error)) {
    err << kProgram << error << '\n';
    return 2;
  }
  std::string_view text = answer;
  std::string_view first_line = text.substr(0, text.find('\n'));
  // An answer without a newline is all first line and leaves no rest.
  std::string_view rest =
      first_line.size() < text.size() ? text.substr(first_line.size() + 1) : std::string_view{};
  if (first_line == kAdminOk) {
    out << rest;
    return 0;
  }
  if (first_line.substr(0, std::strlen(kAdminErrorPrefix)) == kAdminErrorPrefix) {
    err << kProgram << first_line.substr(std::strlen(kAdminErrorPrefix)) << '\n';
  } else {
    err << kProgram << "unexpected answer from the admin socket: " << first_line << '\n';
  }
  // An unexpected answer also ends here, including an empty one from a server that closed without
  // a word.
  return 1;
}

}  // namespace halyard
