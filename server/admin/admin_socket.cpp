/*
 * Runs the admin socket: one thread accepts connections and answers them one after another through
 * the handler. Start makes sure of the folder, clears a stale socket file, binds and listens, and
 * starts the thread last. Loop waits for a connection or the wake signal, and Answer checks who is
 * calling, reads the request, runs the handler and sends its text. Stop sets the flag, wakes the
 * thread and joins it before it touches the listener. The stopping_ flag and wake_ are what the
 * two threads share to end the loop.
 */
#include "server/admin/admin_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/net.h"
#include "platform/wait.h"
#include "server/admin/admin_protocol.h"

namespace halyard {

namespace {

constexpr int kBacklog = 16;
// The loop simply waits again when this runs out; the wake signal ends a wait early.
constexpr std::chrono::hours kLongWait{1};

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

bool FillAddress(const std::string& path, sockaddr_un& address) {
  address = sockaddr_un{};
  address.sun_family = AF_UNIX;
  // The last byte of sun_path stays zero to end the path, so the longest path is one byte shorter
  // than the array.
  if (path.empty() || path.size() >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

std::string FolderOf(const std::string& path) {
  // "/run/x/admin.sock" gives "/run/x", "/admin.sock" gives "/", and a bare "admin.sock" gives
  // ".".
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Empty when `folder` exists (or could be made) as a folder of this user that others cannot
// use; else why not.
std::string CheckPrivateFolder(const std::string& folder) {
  // Makes the last folder of the path only; its parent must exist. A folder that is already there
  // is not an error, but it must pass the checks below.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return SystemError("cannot make the admin socket folder " + folder);
  }
  struct stat status {};
  // lstat does not follow a symbolic link, so a link to a folder fails the S_ISDIR test.
  if (::lstat(folder.c_str(), &status) != 0) {
    return SystemError("cannot check the admin socket folder " + folder);
  }
  // The mask 077 covers all rights of group and others: mode 0755 leaves 055 and is refused, 0700
  // leaves 0.
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & 077) != 0) {
    return "the admin socket folder " + folder +
           " must be a folder of your own that nobody else can use (mode 0700)";
  }
  return {};
}

// Empty when nothing is at `path` or a stale socket was removed from it; else why the path
// cannot be used.
std::string ClearStaleSocket(const std::string& path, const sockaddr_un& address) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return {};
  if (!S_ISSOCK(status.st_mode)) return path + " exists and is not a socket";
  Socket probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // A socket file outlives the process that bound it, and bind fails while it exists. Connecting
  // tells the cases apart: where something accepts, the file is in use and must stay.
  if (probe &&
      ::connect(probe.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0) {
    return "another server answers on the admin socket " + path;
  }
  if (::unlink(path.c_str()) != 0) return SystemError("cannot remove the stale socket " + path);
  return {};
}

std::chrono::milliseconds TimeLeft(std::chrono::steady_clock::time_point deadline) {
  auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // Never below zero, so a deadline that has passed gives an empty wait, not a negative one.
  return std::max(left, std::chrono::milliseconds{0});
}

// Sends all of `text` on a non-blocking socket before `deadline`.
void SendBefore(int fd, const std::string& text, std::chrono::steady_clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    if (WaitForEvents(fd, POLLOUT, TimeLeft(deadline)) != WaitResult::kReady) return;
    long result = SendOnce(fd, text.data() + sent, text.size() - sent);
    // The socket can turn out full even after the wait; wait again under the same deadline.
    if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (result <= 0) return;
    // A send may take only part of the text, and the next round goes on from there.
    sent += static_cast<std::size_t>(result);
  }
}

}  // namespace

bool AdminServer::Start(const std::string& path, Handler handler,
                        std::chrono::milliseconds io_timeout, std::string& error) {
  // A joinable thread is what counts as running, here and in Stop.
  if (thread_.joinable()) {
    error = "the admin socket is already open";
    return false;
  }
  sockaddr_un address{};
  if (!FillAddress(path, address)) {
    error = "the admin socket path must have 1 to " + std::to_string(sizeof(address.sun_path) - 1) +
            " bytes: " + path;
    return false;
  }
  if (!wake_.valid()) {
    error = "no descriptor left for the stop signal";
    return false;
  }
  error = CheckPrivateFolder(FolderOf(path));
  // Kept apart from the error text, so a bad folder can be told from the other reasons to fail.
  folder_unusable_ = !error.empty();
  // Runs only once the folder has passed, since it may delete the file at the path.
  if (error.empty()) error = ClearStaleSocket(path, address);
  if (!error.empty()) return false;

  Socket listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!listener) {
    error = SystemError("cannot make the admin socket");
    return false;
  }
  if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    error = SystemError("cannot bind the admin socket " + path);
    return false;
  }
  struct stat status {};
  // The mode is narrowed before listen, so no client can connect while the file still has the mode
  // bind gave it. The lstat is for Stop, which needs the file's identity.
  if (::chmod(path.c_str(), 0600) != 0 || ::lstat(path.c_str(), &status) != 0 ||
      ::listen(listener.fd(), kBacklog) != 0 || !SetBlocking(listener.fd(), false)) {
    // The message is built before the unlink, which could overwrite errno.
    error = SystemError("cannot set up the admin socket " + path);
    ::unlink(path.c_str());
    return false;
  }
  // The members from here on change only when all the steps above have worked.
  socket_device_ = status.st_dev;
  socket_inode_ = status.st_ino;
  path_ = path;
  handler_ = std::move(handler);
  io_timeout_ = io_timeout;
  listener_ = std::move(listener);
  stopping_ = false;
  // Clears a signal left from an earlier Stop; this and the flag must be reset before the thread
  // starts.
  wake_.Clear();
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void AdminServer::Stop() {
  if (!thread_.joinable()) return;
  // The flag goes first, so that the woken thread sees it. The listener is closed after the join
  // because Loop uses its descriptor until then.
  stopping_ = true;
  wake_.Notify();
  thread_.join();
  listener_.Close();
  // Only our own socket file: another server may have taken the path since.
  struct stat status {};
  // Device and inode together identify the file, which its path alone cannot do.
  if (::lstat(path_.c_str(), &status) == 0 && status.st_dev == socket_device_ &&
      status.st_ino == socket_inode_) {
    ::unlink(path_.c_str());
  }
}

void AdminServer::Loop() {
  while (!stopping_) {
    InputWait wait = WaitForInputOrWake(listener_.fd(), wake_, kLongWait);
    // The flag is read again after the wait, since Stop may have set it in the meantime.
    if (stopping_ || wait == InputWait::kError) return;
    if (wait != InputWait::kInput) continue;
    int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // Answered on this thread, so the next client waits until this one is done.
    if (fd >= 0) Answer(Socket(fd));
  }
}

void AdminServer::Answer(Socket connection) {
  // Reading and sending share this one deadline, and the handler's time counts against it too.
  const auto deadline = std::chrono::steady_clock::now() + io_timeout_;
  ucred peer{};
  socklen_t peer_size = sizeof(peer);
  // The kernel supplies these credentials, not the peer. The server's own user and root may go on.
  if (::getsockopt(connection.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
      (peer.uid != ::geteuid() && peer.uid != 0)) {
    SendBefore(connection.fd(), std::string(kAdminErrorPrefix) + "permission denied\n", deadline);
    return;
  }
  bool complete = false;
  std::string request = ReadRequest(connection.fd(), deadline, complete);
  if (!complete) return;  // the peer went away, took too long, or the server stops
  std::string answer;
  // Tested before decoding, because a request over the limit was cut off in the middle.
  if (request.size() > kMaxAdminRequest) {
    answer = std::string(kAdminErrorPrefix) + "request too long\n";
  } else if (auto words = DecodeAdminRequest(request)) {
    answer = handler_(*words);
  } else {
    answer = std::string(kAdminErrorPrefix) + "malformed request\n";
  }
  SendBefore(connection.fd(), answer, deadline);
}

std::string AdminServer::ReadRequest(int fd, std::chrono::steady_clock::time_point deadline,
                                     bool& complete) {
  std::string request;
  char buffer[4096];
  complete = false;
  // A request of exactly the limit is still read to its end. One read past it stops the loop, so
  // at most 16384 + 4096 bytes are held.
  while (request.size() <= kMaxAdminRequest) {
    // Watching wake_ here too lets Stop end the wait for a slow client at once.
    InputWait wait = WaitForInputOrWake(fd, wake_, TimeLeft(deadline));
    if (wait != InputWait::kInput) return request;
    long received = ReceiveOnce(fd, buffer, sizeof(buffer));
    if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (received < 0) return request;
    // The client has ended its sending side, which marks the end of the request.
    if (received == 0) break;
    request.append(buffer, static_cast<std::size_t>(received));
  }
  complete = true;  // the whole request, or enough to know it is too long
  return request;
}

}  // namespace halyard
