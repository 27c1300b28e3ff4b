/*
 * Turns a decoded login answer into the eight labelled lines of the account page. The account type
 * decides both the type name and whether the last line shows remaining time or an expiry date.
 */
#include "tunnel/account_info.h"

#include <cstdint>

namespace halyard {

namespace {

// An unknown type gives an empty string, so its line shows the label alone.
const char* AccountTypeText(std::uint8_t type) {
  switch (type) {
    case 0:
      return "计时用户";
    case 1:
      return "包周用户";
    case 2:
      return "包月用户";
    case 3:
      return "包季度用户";
    case 4:
      return "包年用户";
    case 5:
      return "每日限时使用用户";
    default:
      return "";
  }
}

// Rounds down to whole minutes: 3725 seconds give 1 hour and 2 minutes, and the last 5 seconds are
// dropped.
std::string RemainingTimeText(std::uint32_t seconds) {
  return std::to_string(seconds / 3600) + "小时" + std::to_string(seconds % 3600 / 60) + "分";
}

// Types 0 and 5 are measured in seconds; the others, unknown ones included, show the expiry date.
std::string TimeLine(const StatusRecord& answer) {
  switch (answer.account_type) {
    case 0:
      return "本次登录后帐户剩余时间： " + RemainingTimeText(answer.remaining_seconds);
    case 5:
      return "本次登录后本日帐户剩余时间： " + RemainingTimeText(answer.remaining_seconds);
    default:
      return "包时(年月季度)帐户到期日期： " + answer.ExpiryDateText();
  }
}

}  // namespace

std::vector<std::string> BuildAccountInfo(const StatusRecord& answer, std::string_view user_name,
                                          std::string_view server_name,
                                          std::string_view login_time) {
  // The total is the product of a 16-bit and a 32-bit count; it is computed wide so that it
  // never wraps.
  const std::uint64_t total_bandwidth =
      std::uint64_t{answer.max_connections} * std::uint64_t{answer.bandwidth};
  // Callers get the lines in this fixed order.
  return {
      "帐户名：" + std::string(user_name),
      std::string("帐户类型：") + AccountTypeText(answer.account_type),
      "登录的服务器：" + std::string(server_name),
      "登录时间：" + std::string(login_time),
      "帐户最大连接数：" + std::to_string(answer.max_connections),
      "帐户可使用总带宽：" + std::to_string(total_bandwidth) + " kb",
      "每连接可使用带宽：" + std::to_string(answer.bandwidth) + " kb",
      TimeLine(answer),
  };
}

}  // namespace halyard
