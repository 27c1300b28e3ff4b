#pragma once

namespace halyard {

// The tip of every account field.
inline constexpr char kAccountFieldTip[] = "请输入您的账号名（账号区分大小写）";

}  // namespace halyard
