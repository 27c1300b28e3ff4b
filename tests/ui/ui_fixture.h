#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "control/client_startup.h"
#include "settings/app_config.h"
#include "support/loopback.h"
#include "ui/prompter.h"

namespace halyard::test {

// Answers the message boxes: records every text, calls `on_message` at the moment a message
// is shown (to look at the windows then), and answers questions with `answer`.
class RecordingPrompter final : public Prompter {
 public:
  void Inform(QWidget* parent, const std::string& text) override;
  bool Ask(QWidget* parent, const std::string& question) override;

  std::vector<std::string> messages;
  std::vector<std::string> questions;
  bool answer = true;
  std::function<void(const std::string&)> on_message;
};

// A fresh folder for config.ini and server.dat (and the per-user key and lock), removed at the
// end; the process-wide records are cleared for each test.
class ClientFolder {
 public:
  ClientFolder();
  const ClientFiles& files() const { return files_; }
  QString path() const { return folder_.path(); }

  // config.ini from `record` (the password digest given in clear text of the digest).
  void WriteConfig(AppConfig record) const;
  AppConfig ReadConfig() const;
  // server.dat enciphered from its plain text ("id name description ip port|...;").
  void WriteServerList(const std::string& plain_text) const;

 private:
  QTemporaryDir folder_;
  ClientFiles files_;
};

// A config record that passes every check: account alice, password remembered, ports
// 8080/1080 on 127.0.0.1, server 1.
AppConfig ValidConfig();

// The halyard-server program on loopback ports the system picks, stopped at the end.
class ReferenceServerProcess {
 public:
  // A port 0 lets the system choose it; `extra` are further options.
  explicit ReferenceServerProcess(std::uint16_t list_port = 0, const QStringList& extra = {},
                                  std::uint16_t control_port = 0);
  ~ReferenceServerProcess();
  bool started() const { return control_port_ != 0 && list_port_ != 0; }
  std::uint16_t control_port() const { return control_port_; }
  std::uint16_t list_port() const { return list_port_; }
  QString output() const { return output_; }

 private:
  QProcess process_;
  QString output_;
  std::uint16_t control_port_ = 0;
  std::uint16_t list_port_ = 0;
};

// A free loopback port that config.ini stores and reads back as its list server port.
std::uint16_t FreeListServerPort();

// Shortens the waits of the client (login, list download, logout, exit) for the tests.
void UseShortTimings();

// Texts as the test output shows them when a comparison fails.
QStringList Texts(const std::vector<std::string>& texts);

// The control of `window` with that object name.
template <typename Control>
Control* Find(QWidget& window, const QString& name) {
  return window.findChild<Control*>(name);
}

// Calls `act` with the next modal dialog of class Dialog from inside its modal loop, once it
// is open; gives up after 10 s without one.
void OnNextModalWidget(std::function<bool(QWidget&)> matches, std::function<void(QWidget&)> act);
template <typename Dialog>
void OnNextModal(std::function<void(Dialog&)> act) {
  OnNextModalWidget(
      [](QWidget& widget) { return dynamic_cast<Dialog*>(&widget) != nullptr; },
      [act = std::move(act)](QWidget& widget) { act(dynamic_cast<Dialog&>(widget)); });
}

// Replaces the text of a line edit as typing does (select all, type; Delete for none).
void TypeInto(QWidget& window, const QString& name, const QString& text);

}  // namespace halyard::test
