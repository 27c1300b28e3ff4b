/*
 * Follows the listener settings of a configuration record to what other programs are told: first
 * to an address with ports, then to the desktop's proxy setting, and last to the export lines for
 * a shell. Along the way addresses that cannot be used are dropped and ports out of range are
 * turned off. An empty host with both ports at 0 stands for no proxy at all. All three functions
 * are checked on plain values, so no desktop or shell is involved.
 */
#include <gtest/gtest.h>

#include <string>

#include "control/desktop/proxy_target.h"
#include "settings/app_config.h"

namespace halyard {
namespace {

TEST(ProxyTarget, TheRecordsAddressAndPortsAsOtherProgramsReachThem) {
  struct Case {
    const char* what;
    std::string local_ip;
    std::int32_t socks_port;
    std::int32_t http_port;
    ProxyTarget want;
  };
  const Case cases[] = {
      {"both ports", "127.0.0.1", 1080, 8080, {"127.0.0.1", 1080, 8080, ""}},
      {"white space around the address", " 192.168.1.5 ", 1080, 0, {"192.168.1.5", 1080, 0, ""}},
      {"every local address", "0.0.0.0", 1, 65535, {"127.0.0.1", 1, 65535, ""}},
      {"ports off or outside 1..65535", "127.0.0.1", -1, 65536, {"127.0.0.1", 0, 0, ""}},
      {"an address no listener can use", "localhost", 1080, 8080, {"", 0, 0, ""}},
      {"a text that would run in a shell", "1.2.3.4;id", 1080, 8080, {"", 0, 0, ""}},
  };
  for (const Case& c : cases) {
    AppConfig record;
    record.local_ip = c.local_ip;
    record.local_socks_port = c.socks_port;
    record.local_http_port = c.http_port;
    const ProxyTarget target = ProxyTargetOf(record);
    EXPECT_EQ(target.host, c.want.host) << c.what;
    EXPECT_EQ(target.socks_port, c.want.socks_port) << c.what;
    EXPECT_EQ(target.http_port, c.want.http_port) << c.what;
  }
}

TEST(ProxyTarget, TheDesktopIsPointedAtThePortsOrTheScriptBySetting) {
  struct Case {
    const char* what;
    std::uint8_t system_proxy;
    std::int32_t http_port;
    ProxyTarget want;
  };
  // In the automatic mode both ports are 0 and only the script's address is given. That script is
  // served on the HTTP port, so with this port off there is nothing to point the desktop at and
  // the target is empty.
  const Case cases[] = {
      {"off", kSystemProxyOff, 8080, {"", 0, 0, ""}},
      {"manual", kSystemProxyManual, 8080, {"127.0.0.1", 1080, 8080, ""}},
      {"auto", kSystemProxyAuto, 8080, {"127.0.0.1", 0, 0, "http://127.0.0.1:8080/proxy.pac"}},
      {"auto without the HTTP port", kSystemProxyAuto, 0, {"", 0, 0, ""}},
  };
  for (const Case& c : cases) {
    AppConfig record;
    record.local_ip = "0.0.0.0";
    record.local_socks_port = 1080;
    record.local_http_port = c.http_port;
    record.system_proxy = c.system_proxy;
    const ProxyTarget target = DesktopProxyTargetOf(record);
    EXPECT_EQ(target.host, c.want.host) << c.what;
    EXPECT_EQ(target.socks_port, c.want.socks_port) << c.what;
    EXPECT_EQ(target.http_port, c.want.http_port) << c.what;
    EXPECT_EQ(target.pac_url, c.want.pac_url) << c.what;
    EXPECT_EQ(target.any(), c.want.any()) << c.what;
  }
}

TEST(ProxyTarget, ShellExportsNameOnlyThePortsThatAreOn) {
  // Programs differ in whether they read the lower or the upper case name, so both are set. The h
  // in socks5h leaves name lookups to the proxy. HTTPS goes through the HTTP port as well, hence
  // the http scheme in its value.
  EXPECT_EQ(ShellExports({"127.0.0.1", 1080, 8080, ""}),
            "export all_proxy=socks5h://127.0.0.1:1080\n"
            "export ALL_PROXY=socks5h://127.0.0.1:1080\n"
            "export http_proxy=http://127.0.0.1:8080\n"
            "export HTTP_PROXY=http://127.0.0.1:8080\n"
            "export https_proxy=http://127.0.0.1:8080\n"
            "export HTTPS_PROXY=http://127.0.0.1:8080\n"
            "export no_proxy=localhost,127.0.0.1,::1\n"
            "export NO_PROXY=localhost,127.0.0.1,::1\n");
  // With the SOCKS port off, the all_proxy lines are left out and not written with port 0.
  EXPECT_EQ(ShellExports({"10.0.0.2", 0, 3128, ""}),
            "export http_proxy=http://10.0.0.2:3128\n"
            "export HTTP_PROXY=http://10.0.0.2:3128\n"
            "export https_proxy=http://10.0.0.2:3128\n"
            "export HTTPS_PROXY=http://10.0.0.2:3128\n"
            "export no_proxy=localhost,127.0.0.1,::1\n"
            "export NO_PROXY=localhost,127.0.0.1,::1\n");
  // Without a target even the no_proxy lines are missing.
  EXPECT_EQ(ShellExports({"", 0, 0, ""}), "");
}

}  // namespace
}  // namespace halyard
