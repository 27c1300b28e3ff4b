#pragma once

#include <QObject>
#include <QString>
#include <functional>

namespace halyard {

// Shows a desktop notification through the desktop's notification service
// (org.freedesktop.Notifications on the session bus). Without that service, or when it
// refuses, `fallback` shows it instead (the tray icon's own balloon).
class DesktopNotifier final : public QObject {
 public:
  using Fallback = std::function<void(const QString& title, const QString& body)>;
  explicit DesktopNotifier(Fallback fallback) : fallback_(std::move(fallback)) {}

  // Returns at once: the service is asked without waiting for its answer.
  void Show(const QString& title, const QString& body);

 private:
  Fallback fallback_;
};

}  // namespace halyard
