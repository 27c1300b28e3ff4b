#include "ui/show_requests.h"

#include <QCryptographicHash>
#include <QLocalSocket>
#include <utility>

#include "platform/single_instance.h"

namespace halyard {

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show\n");
constexpr int kRequestWaitMilliseconds = 1000;

}  // namespace

QString ShowRequestPath(const std::string& instance_key) {
  // A digest keeps the name short: a local socket's path is limited to about 100 bytes.
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(instance_key), QCryptographicHash::Sha256)
          .toHex()
          .left(16);
  QString path = QString::fromStdString(
      SingleInstance::RuntimeLockPath("halyard-show-" + digest.toStdString()));
  path.replace(path.size() - 5, 5, QStringLiteral(".sock"));  // in place of ".lock"
  return path;
}

ShowRequestServer::ShowRequestServer(const QString& path, std::function<void()> on_show)
    : on_show_(std::move(on_show)) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  // The instance lock is ours, so a socket left at the path is a crashed run's.
  QLocalServer::removeServer(path);
  server_.listen(path);
  QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] { Accept(); });
}

void ShowRequestServer::Accept() {
  while (QLocalSocket* connection = server_.nextPendingConnection()) {
    QObject::connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
    QObject::connect(connection, &QLocalSocket::readyRead, connection, [this, connection] {
      // One short request per connection; anything else ends it.
      if (connection->bytesAvailable() < kShowRequest.size()) return;
      const bool show = connection->read(kShowRequest.size()) == kShowRequest;
      connection->disconnectFromServer();
      if (show && on_show_) on_show_();
    });
  }
}

bool RequestShow(const QString& path) {
  QLocalSocket socket;
  socket.connectToServer(path);
  if (!socket.waitForConnected(kRequestWaitMilliseconds)) return false;
  socket.write(kShowRequest);
  const bool sent = socket.waitForBytesWritten(kRequestWaitMilliseconds);
  socket.disconnectFromServer();
  return sent;
}

}  // namespace halyard
