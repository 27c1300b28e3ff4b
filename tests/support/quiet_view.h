#pragma once

#include <string>
#include <vector>

#include "control/state/service_view.h"

namespace halyard::test {

// A front end that shows nothing and answers no prompt; tests override what they watch.
class QuietView : public ServiceView {
 public:
  void SetStatusText(const std::string&) override {}
  void SetStartStopEnabled(bool, bool) override {}
  void SetTrayState(TrayImage, const std::string&) override {}
  void ShowMessage(const std::string&) override {}
  void ShowNotice(const std::string&, const std::string&) override {}
  void AppendRunLog(const std::string&) override {}
  void ShowAccountInfo(const std::vector<std::string>&) override {}
  LoginAnswer PromptLogin(const std::string&) override { return {}; }
  void ResetConnectionPage() override {}
};

}  // namespace halyard::test
