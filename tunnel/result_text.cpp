/*
 * Turns one-byte result codes into the Chinese messages shown to the user. ResultText picks the
 * table by kind, and each table has a default text, so an unlisted code still gives a message.
 */
#include "tunnel/result_text.h"

namespace halyard {

namespace {

// Code 0 is the success text. 33 says the update is required before use, while 34 only urges it.
const char* LoginResultText(unsigned char code) {
  switch (code) {
    case 0:
      return "服务已启动!";
    case 2:
      return "账户名或密码为空!";
    case 3:
      return "账户名不存在!";
    case 4:
      return "用户口令错误!";
    case 5:
      return "用户服务时间不足!";
    case 6:
    case 7:
      return "该用户已经登录，不能重复登录!";
    case 8:
      return "该服务器只允许会员登录使用!";
    case 9:
      return "国内用户不允许登录此服务器!";
    case 20:
    case 23:
      return "服务器主动关闭用户连接!";
    case 25:
      return "当前服务器用户数满，请选择别的服务器登录!";
    case 32:
      return "服务器检修期间，暂时不能登录!";
    case 33:
      return "本软件有新版本，需要升级到最新版本才能使用，请尽快更新至最新版本!";
    case 34:
      return "本软件有新版本，为了让您更好的使用，请尽快更新至最新版本!";
    default:
      return "登录服务器失败， 请稍后登录或选择别的服务器登录!";
  }
}

// 170 has a text of its own, slightly different from the default, which also covers 0.
const char* DisconnectReasonText(unsigned char reason) {
  switch (reason) {
    case 1:
    case 2:
      return "用户服务时间已到期，导致用户下线!";
    case 3:
      return "用户资料已修改，请重新登录!";
    case 4:
      return "用户资料已被删除，导致用户下线!";
    case 5:
      return "服务器检修期间，用户被服务器主动关闭!";
    case 6:
      return "用户被服务器主动关闭连接!";
    case 170:
      return "与服务器连接异常断开 !";
    default:
      return "与服务器网络连接异常断开 !";
  }
}

}  // namespace

std::string ResultText(int kind, int code) {
  // Only the low eight bits count: 261 reads as 5, and -1 becomes 255 and gets the default text.
  const auto byte = static_cast<unsigned char>(code);
  switch (kind) {
    case kLoginResultText:
      return LoginResultText(byte);
    case kDisconnectReasonText:
      return DisconnectReasonText(byte);
    default:
      return {};
  }
}

}  // namespace halyard
