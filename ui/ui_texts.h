#pragma once

namespace halyard {

// The tip of every account field.
inline constexpr char kAccountFieldTip[] = "请输入您的账号名（账号区分大小写）";

// The system proxy's three states, by kSystemProxyOff, kSystemProxyManual, kSystemProxyAuto:
// the same on the settings page and in the tray menu.
inline constexpr const char* kSystemProxyTexts[] = {"关闭", "手动", "自动 (PAC)"};
// The routing modes, by kRouteGlobal and kRouteRules.
inline constexpr const char* kRouteModeTexts[] = {"全局代理", "规则分流"};

}  // namespace halyard
