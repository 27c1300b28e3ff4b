#pragma once

#include <QObject>
#include <functional>

namespace halyard {

// Tells when the machine has woken from suspend, from the login manager's PrepareForSleep
// signal on the system bus (DBUS_SYSTEM_BUS_ADDRESS names another bus). Only the signal of the
// bus name org.freedesktop.login1 counts. Without a system bus it watches nothing; the clock
// comparison of service control still sees the resume.
class SleepWatch : public QObject {
  Q_OBJECT

 public:
  explicit SleepWatch(std::function<void()> resumed);

  bool watching() const { return watching_; }

 private slots:
  void OnPrepareForSleep(bool going_to_sleep);

 private:
  std::function<void()> resumed_;
  bool watching_ = false;
};

}  // namespace halyard
