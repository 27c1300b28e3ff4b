#pragma once

#include <QLocalServer>
#include <QString>
#include <functional>
#include <string>

namespace halyard {

// A second launch of the window brings the running one forward: the running window listens on
// a local socket named after its instance lock (so per user and per folder), in the user's
// private runtime folder, and a second launch that finds the lock taken sends "show" there.
QString ShowRequestPath(const std::string& instance_key);

// The running window's side. `on_show` runs on the window's thread for every request.
class ShowRequestServer {
 public:
  ShowRequestServer(const QString& path, std::function<void()> on_show);
  ShowRequestServer(const ShowRequestServer&) = delete;
  ShowRequestServer& operator=(const ShowRequestServer&) = delete;

  bool listening() const { return server_.isListening(); }

 private:
  void Accept();

  std::function<void()> on_show_;
  QLocalServer server_;
};

// The second launch's side: true when a running window took the request.
bool RequestShow(const QString& path);

}  // namespace halyard
