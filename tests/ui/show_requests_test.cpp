// The channel a second launch uses to bring the running window forward.
#include <QLocalSocket>
#include <QTest>
#include <string>

#include "support/temp_folder.h"
#include "ui/show_requests.h"

namespace halyard::test {

class ShowRequestsTest : public QObject {
  Q_OBJECT

 private slots:
  void RequestReachesTheRunningWindow();
  void OtherBytesShowNothing();
  void NoRunningWindowIsReported();
  void PathIsPerLockAndShort();
};

void ShowRequestsTest::RequestReachesTheRunningWindow() {
  TempFolder folder;
  const QString path = QString::fromStdString((folder.path() / "show.sock").string());
  int shown = 0;
  // The lambda captures `shown` by reference, so the counter is declared before the server and
  // outlives it.
  ShowRequestServer server(path, [&] { ++shown; });
  QVERIFY(server.listening());
  QVERIFY(RequestShow(path));
  // The count changes when the server handles the connection, which may be after RequestShow has
  // returned; the retrying compare keeps the event loop running until then.
  QTRY_COMPARE_WITH_TIMEOUT(shown, 1, 5'000);
  // A second request on the same server proves that it goes on listening after serving one.
  QVERIFY(RequestShow(path));
  QTRY_COMPARE_WITH_TIMEOUT(shown, 2, 5'000);
}

void ShowRequestsTest::OtherBytesShowNothing() {
  TempFolder folder;
  const QString path = QString::fromStdString((folder.path() / "show.sock").string());
  int shown = 0;
  ShowRequestServer server(path, [&] { ++shown; });
  QLocalSocket peer;
  peer.connectToServer(path);
  QVERIFY(peer.waitForConnected(2'000));
  peer.write("quit!\n");
  QVERIFY(peer.waitForBytesWritten(2'000));
  // The server ends the connection after one request's worth of bytes.
  QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QLocalSocket::UnconnectedState, 5'000);
  // Checked only after the disconnect: a zero read earlier could just mean that the bytes had not
  // been handled yet.
  QCOMPARE(shown, 0);
}

void ShowRequestsTest::NoRunningWindowIsReported() {
  TempFolder folder;
  QVERIFY(!RequestShow(QString::fromStdString((folder.path() / "nobody.sock").string())));
}

void ShowRequestsTest::PathIsPerLockAndShort() {
  const QString first = ShowRequestPath("/home/a/.config/halyard/halyard.lock");
  const QString second = ShowRequestPath("/srv/other folder/halyard.lock");
  QVERIFY(first != second);
  // Two launches compute the path separately, so the same lock must give the same path each time.
  QCOMPARE(first, ShowRequestPath("/home/a/.config/halyard/halyard.lock"));
  QVERIFY(first.endsWith(QStringLiteral(".sock")));
  // Measured in UTF-8 bytes, not characters, because Linux limits the address to 108 bytes.
  QVERIFY(first.toUtf8().size() < 100);  // fits a local socket's address
}

}  // namespace halyard::test

QTEST_MAIN(halyard::test::ShowRequestsTest)
#include "show_requests_test.moc"
