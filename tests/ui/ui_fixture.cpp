/*
 * Supports the window tests with recorded prompts, temporary client files, a server process and
 * simulated input. A ClientFolder is constructed before the windows that use it, because its
 * constructor points XDG_CONFIG_HOME at the folder and clears the process-wide config records.
 * Message boxes end up in RecordingPrompter's lists, while real modal dialogs are driven by a
 * polling timer that has to be armed before the dialog opens. The server helper learns its ports
 * by reading the program's output.
 */
#include "ui_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <memory>

#include "platform/net.h"
#include "platform/socket.h"
#include "settings/config_store.h"
#include "settings/md5_digest.h"
#include "settings/server_file.h"
#include "tunnel/timings.h"

namespace halyard::test {

void RecordingPrompter::Inform(QWidget*, const std::string& text) {
  // Stored before the callback runs, so `on_message` already finds the new text in `messages`.
  messages.push_back(text);
  if (on_message) on_message(text);
}

bool RecordingPrompter::Ask(QWidget*, const std::string& question) {
  questions.push_back(question);
  return answer;
}

ClientFolder::ClientFolder() {
  files_ = ClientFilesIn(folder_.path().toStdString());
  // The key of the protected password lives in the test's own folder.
  qputenv("XDG_CONFIG_HOME", folder_.path().toUtf8());
  // Both records outlive a single test, so values left by an earlier one would otherwise carry
  // over.
  RunningConfig() = AppConfig{};
  SetupConfig() = AppConfig{};
}

void ClientFolder::WriteConfig(AppConfig record) const {
  // On failure QVERIFY marks the test failed but returns only from this helper; the calling test
  // goes on.
  QVERIFY(ConfigStore().WriteConfig(files_.config_path, record));
}

AppConfig ClientFolder::ReadConfig() const {
  AppConfig record;
  // The record is prepared before the file is read into it, the same start ValidConfig() uses.
  PrepareRunningConfig(record);
  ConfigStore().ReadConfig(files_.config_path, record);
  return record;
}

void ClientFolder::WriteServerList(const std::string& plain_text) const {
  QVERIFY(ServerFile().WriteListText(files_.server_path, plain_text));
}

AppConfig ValidConfig() {
  AppConfig record;
  PrepareRunningConfig(record);
  record.cur_server_id = 1;
  // The address is kept in network byte order, while the port below is a plain host-order number.
  record.srv_addr = htonl(INADDR_LOOPBACK);
  record.srv_port = 443;
  record.usr_name = "alice";
  record.usr_passwd = Md5Digest::Hex("secret");
  record.save_usr_passwd = 1;
  record.local_http_port = 8080;
  record.local_socks_port = 1080;
  record.local_ip = "127.0.0.1";
  record.auto_conn = 1;
  record.get_srv_date = "2010-01-01";
  return record;
}

ReferenceServerProcess::ReferenceServerProcess(std::uint16_t list_port, const QStringList& extra,
                                               std::uint16_t control_port) {
  const QByteArray program = qgetenv("HALYARD_SERVER_PROGRAM");
  // Returning early leaves both ports at 0, so started() stays false and the caller's check
  // reports it.
  if (program.isEmpty()) return;
  process_.setProcessChannelMode(QProcess::MergedChannels);
  process_.start(QString::fromLocal8Bit(program),
                 QStringList{"--control-port", QString::number(control_port), "--list-port",
                             QString::number(list_port), "--no-admin"} +
                     extra);
  if (!process_.waitForStarted(5000)) return;
  static const QRegularExpression control(QStringLiteral("control port [0-9.]+:(\\d+)"));
  static const QRegularExpression list(QStringLiteral("list port [0-9.]+:(\\d+)"));
  QElapsedTimer waited;
  waited.start();
  // Output is accumulated and searched again as a whole, so a line split across two reads is still
  // matched. Each wait lasts at most 200 ms, which lets the loop notice the 30 s limit or an
  // exited program; in both cases a missing port stays 0.
  while (!started() && waited.elapsed() < 30'000 && process_.state() == QProcess::Running) {
    process_.waitForReadyRead(200);
    output_ += QString::fromUtf8(process_.readAll());
    if (auto match = control.match(output_); match.hasMatch()) {
      control_port_ = static_cast<std::uint16_t>(match.captured(1).toUInt());
    }
    if (auto match = list.match(output_); match.hasMatch()) {
      list_port_ = static_cast<std::uint16_t>(match.captured(1).toUInt());
    }
  }
}

ReferenceServerProcess::~ReferenceServerProcess() {
  if (process_.state() == QProcess::NotRunning) return;
  process_.terminate();
  if (!process_.waitForFinished(5000)) {
    process_.kill();
    process_.waitForFinished(2000);
  }
}

std::uint16_t FreeListServerPort() {
  QTemporaryDir folder;
  const std::string path = folder.filePath(QStringLiteral("config.ini")).toStdString();
  // Each candidate port is written to a scratch config.ini and read back, and only one that comes
  // back unchanged is returned. After 200 failed attempts the result is 0, which callers can tell
  // from a real port.
  for (int attempt = 0; attempt < 200; ++attempt) {
    const std::uint16_t port = test::FreeLoopbackPort();
    AppConfig written;
    written.srv_port = port;
    AppConfig read;
    if (port != 0 && ConfigStore().WriteConfig(path, written) &&
        ConfigStore().ReadConfig(path, read) && read.srv_port == port) {
      return port;
    }
  }
  return 0;
}

void UseShortTimings() {
  using namespace std::chrono_literals;
  Timings timings;
  timings.login_delay = 20ms;
  timings.logout_delay = 20ms;
  timings.list_delay = 20ms;
  timings.exit_delay = 100ms;
  SetTimings(timings);
}

QStringList Texts(const std::vector<std::string>& texts) {
  QStringList list;
  for (const std::string& text : texts) list << QString::fromStdString(text);
  return list;
}

void OnNextModalWidget(std::function<bool(QWidget&)> matches, std::function<void(QWidget&)> act) {
  // Opening a modal dialog blocks the caller in a nested event loop, so the work is left to a
  // timer that fires inside that loop. Call this before the action that opens the dialog.
  auto* poll = new QTimer(qApp);  // NOLINT: owned by the application until it stops itself
  auto deadline = std::make_shared<QDeadlineTimer>(10'000);
  QObject::connect(poll, &QTimer::timeout,
                   [poll, deadline, matches = std::move(matches), act = std::move(act)] {
                     QWidget* modal = QApplication::activeModalWidget();
                     const bool found = modal != nullptr && matches(*modal);
                     // Another modal widget, or none, means trying again 20 ms later. Once the
                     // deadline passes, the timer stops and `act` is never called.
                     if (!found && !deadline->hasExpired()) return;
                     // Stopped first: `act` may run event loops of its own.
                     poll->stop();
                     // Deferred because this lambda is running from the timer's own signal;
                     // deleting the timer here would destroy it in the middle of that call.
                     poll->deleteLater();
                     if (found) act(*modal);
                   });
  poll->start(20);
}

void TypeInto(QWidget& window, const QString& name, const QString& text) {
  QLineEdit* edit = Find<QLineEdit>(window, name);
  QVERIFY2(edit != nullptr, qPrintable(QStringLiteral("no edit %1").arg(name)));
  edit->setFocus();
  // With the old text selected, the first key typed replaces it; an empty `text` has no such key,
  // so Delete clears the selection instead.
  edit->selectAll();
  if (text.isEmpty()) {
    QTest::keyClick(edit, Qt::Key_Delete);
    return;
  }
  for (const QChar character : text) {
    if (character.unicode() < 0x80) {
      QTest::keyClick(edit, character.toLatin1());
    } else {  // a character an input method would give: a key event that carries it
      QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(character), Qt::NoModifier);
    }
  }
}

}  // namespace halyard::test
