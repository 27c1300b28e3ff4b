/*
 * Exercises the thin layer over the operating system against the real thing: lock files in the
 * temporary directory, the local clock, character set conversion and loopback sockets. The tests
 * share no state, and the lock file used for acquiring carries the process id in its name, so
 * parallel runs do not meet. Socket tests let the kernel pick the port and read it back for the
 * same reason.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/code_page.h"
#include "platform/local_time.h"
#include "platform/net.h"
#include "platform/single_instance.h"
#include "support/loopback.h"

namespace halyard {
namespace {

std::string TempLockPath(const char* name) {
  return (std::filesystem::temp_directory_path() /
          (std::string("halyard-test-") + std::to_string(::getpid()) + "-" + name))
      .string();
}

TEST(SingleInstance, SecondAcquireFailsWhileTheFirstIsHeld) {
  const std::string path = TempLockPath("single");
  {
    auto first = SingleInstance::Acquire(path);
    ASSERT_TRUE(first.has_value());
    // Both attempts come from one process, so the lock has to conflict between two holders inside
    // a process as well as between processes.
    EXPECT_FALSE(SingleInstance::Acquire(path).has_value());
    SingleInstance moved = std::move(*first);  // the lock goes with the object
    // Destroys the moved-from object, which must not release the lock that now belongs to the
    // other one.
    first.reset();
    EXPECT_FALSE(SingleInstance::Acquire(path).has_value());
  }
  // The holder went out of scope above, so the lock is free again. The temporary gives it up at
  // the end of this statement, but the file stays, and its mode can be read next.
  EXPECT_TRUE(SingleInstance::Acquire(path).has_value());
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::filesystem::remove(path);
}

TEST(SingleInstance, RuntimeLockPathIsInAnExistingDirectory) {
  const std::string path = SingleInstance::RuntimeLockPath("Halyard");
  EXPECT_TRUE(path.ends_with("/Halyard.lock")) << path;
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(path).parent_path())) << path;
}

TEST(FormatLocalTime, GivesTheFixedWidthStampText) {
  const std::string text = FormatLocalTime("%Y-%m-%d %H:%M:%S");
  // Four digits for the year, five fields of two and five separators make 19. The assertion stops
  // the test before a shorter text is indexed.
  ASSERT_EQ(text.size(), 19u) << text;
  EXPECT_EQ(text[4], '-');
  EXPECT_EQ(text[10], ' ');
  EXPECT_EQ(text[16], ':');
  EXPECT_EQ(FormatLocalTime(""), "");
}

TEST(CodePage, GbkRoundTrip) {
  const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87 ok";  // 中文 ok
  const std::string gbk = "\xD6\xD0\xCE\xC4 ok";
  EXPECT_EQ(ConvertText(utf8, "UTF-8", "GBK"), gbk);
  EXPECT_EQ(ConvertText(gbk, "GBK", "UTF-8"), utf8);
  EXPECT_EQ(ConvertText("", "UTF-8", "GBK"), "");
  // The byte 0xFF cannot occur in UTF-8, so this is a failure and not an empty result.
  EXPECT_FALSE(ConvertText("\xFF", "UTF-8", "GBK").has_value()) << "invalid input";
  EXPECT_FALSE(ConvertText("x", "UTF-8", "NO-SUCH-CODE-SET").has_value());
  // Longer than the first output guess: the buffer grows.
  std::string long_gbk;
  std::string long_utf8;
  // 5000 characters take 10000 bytes in GBK and 15000 in UTF-8, so the output is half as long
  // again as the input.
  for (int i = 0; i < 5000; ++i) {
    long_gbk += "\xD6\xD0";
    long_utf8 += "\xE4\xB8\xAD";
  }
  EXPECT_EQ(ConvertText(long_gbk, "GBK", "UTF-8"), long_utf8);
}

TEST(Net, Ipv4TextConversions) {
  EXPECT_EQ(TextToIpv4("127.0.0.1"), htonl(INADDR_LOOPBACK));
  // Addresses are held in network byte order, hence the htonl: C0 A8 01 02 reads as 192.168.1.2.
  EXPECT_EQ(Ipv4ToText(htonl(0xC0A80102)), "192.168.1.2");
  for (const char* bad : {"", "1.2.3", "256.1.1.1", "1.2.3.4 ", "a.b.c.d"}) {
    EXPECT_FALSE(TextToIpv4(bad).has_value()) << bad;
  }
  EXPECT_NE(LocalHostAddress(), 0u);
}

TEST(Net, SendToAClosedPeerIsAnErrorNotASignal) {
  // Starts at a value that is not 0, so that the check below shows a success writes 0 here.
  int error = -1;
  // Port 0 lets the kernel choose a free port, which is read back from the socket below.
  Socket listener = ListenTcp(htonl(INADDR_LOOPBACK), 0, 4, &error);
  ASSERT_TRUE(listener.valid());
  EXPECT_EQ(error, 0);
  const std::uint16_t port = test::LocalPort(listener.fd());
  ASSERT_NE(port, 0);
  const sockaddr_in address = Ipv4SocketAddress(htonl(INADDR_LOOPBACK), port);

  // A second listener on the same port fails and says why.
  Socket taken = ListenTcp(htonl(INADDR_LOOPBACK), port, 4, &error);
  EXPECT_FALSE(taken.valid());
  EXPECT_EQ(error, EADDRINUSE);

  Socket client(::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_EQ(::connect(client.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)),
            0);
  // The accepted end is closed at once while the client stays open, so the client's later data is
  // answered with a reset.
  Socket(::accept(listener.fd(), nullptr, nullptr)).Close();

  // The first sends may still be taken; once the reset is back they fail with EPIPE or
  // ECONNRESET, and the process lives on.
  const std::string chunk(4096, 'x');
  long result = 1;
  // The reset needs a moment to come back, so up to 200 sends are made with 1 ms between them. The
  // loop ends at the first failure, which leaves that send's error as the last one.
  for (int i = 0; i < 200 && result > 0; ++i) {
    result = SendAll(client.fd(), chunk.data(), chunk.size());
    if (result > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_LT(result, 0);
  EXPECT_TRUE(LastSocketError() == EPIPE || LastSocketError() == ECONNRESET) << LastSocketError();
}

TEST(Net, SocketOptions) {
  Socket socket(::socket(AF_INET, SOCK_STREAM, 0));
  ASSERT_TRUE(socket.valid());
  EXPECT_TRUE(SetNoDelay(socket.fd(), true));
  EXPECT_TRUE(SetLinger(socket.fd(), true, 3));
  // Read back from the kernel, since a true result alone would not show that both fields arrived.
  linger value{};
  socklen_t size = sizeof(value);
  ::getsockopt(socket.fd(), SOL_SOCKET, SO_LINGER, &value, &size);
  EXPECT_EQ(value.l_onoff, 1);
  EXPECT_EQ(value.l_linger, 3);
  EXPECT_TRUE(SetBlocking(socket.fd(), false));
  EXPECT_NE(::fcntl(socket.fd(), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_TRUE(SetBlocking(socket.fd(), true));
  EXPECT_EQ(::fcntl(socket.fd(), F_GETFL) & O_NONBLOCK, 0);
  // A descriptor that is not open gives false.
  EXPECT_FALSE(SetNoDelay(-1, true));
}

}  // namespace
}  // namespace halyard
