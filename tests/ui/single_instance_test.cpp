// A second copy of the desktop client on the same folder is refused with the client's own
// message while the first, a real `halyard` process, runs on.
#include <sys/stat.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "ui/halyard_application.h"
#include "ui_fixture.h"

namespace halyard::test {

namespace {

// Whether process `pid` holds a flock on the file at `path` (as /proc/locks lists it).
bool HoldsLock(qint64 pid, const QString& path) {
  struct stat file {};
  // A lock file that does not exist yet counts as not held, so callers can poll before the client
  // has created it.
  if (::stat(path.toLocal8Bit().constData(), &file) != 0) return false;
  QFile locks(QStringLiteral("/proc/locks"));
  if (!locks.open(QIODevice::ReadOnly)) return false;
  // The leading colon makes the whole inode number match: ":42" fits "08:01:42" but not
  // "08:01:142".
  const QString inode_suffix = QStringLiteral(":%1").arg(file.st_ino);
  for (const QByteArray& line : locks.readAll().split('\n')) {
    // simplified() collapses runs of spaces, which keeps the field positions fixed. The size check
    // below also covers the empty piece after the last newline. A process still waiting for a lock
    // has "->" as its second field, so it is not taken for the holder.
    const QStringList fields = QString::fromLatin1(line).simplified().split(' ');
    // "1: FLOCK ADVISORY WRITE <pid> <major>:<minor>:<inode> 0 EOF"
    if (fields.size() >= 6 && fields[1] == "FLOCK" && fields[4].toLongLong() == pid &&
        fields[5].endsWith(inode_suffix)) {
      return true;
    }
  }
  return false;
}

}  // namespace

class SingleInstanceTest : public QObject {
  Q_OBJECT

 private slots:
  void SecondCopyIsRefusedWhileTheFirstRunsOn();
};

void SingleInstanceTest::SecondCopyIsRefusedWhileTheFirstRunsOn() {
  const QByteArray program = qgetenv("HALYARD_UI_PROGRAM");
  QVERIFY2(!program.isEmpty(), "HALYARD_UI_PROGRAM names the desktop client");
  QTemporaryDir runtime;
  QTemporaryDir work;
  QVERIFY(runtime.isValid() && work.isValid());
  QFile::setPermissions(runtime.path(),
                        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // Set in this process before systemEnvironment() is read below, so the child and the second
  // client, which runs in this process, see the same folders.
  qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", runtime.path().toLocal8Bit());
  const QString lock_path = work.filePath(QStringLiteral("halyard.lock"));

  QProcess first;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  first.setProcessEnvironment(environment);
  first.start(QString::fromLocal8Bit(program), {QStringLiteral("--folder"), work.path()});
  QVERIFY(first.waitForStarted(5000));
  QDeadlineTimer deadline(10'000);
  // Ends when the lock is held, after 10 s, or as soon as the client exits, so an early crash does
  // not use up the whole wait. The check after the loop tells these cases apart and prints the
  // client's error output.
  while (!HoldsLock(first.processId(), lock_path) && !deadline.hasExpired() &&
         first.state() == QProcess::Running) {
    QTest::qWait(20);
  }
  QVERIFY2(HoldsLock(first.processId(), lock_path), first.readAllStandardError().constData());

  RecordingPrompter prompter;
  // The second client runs inside the test process, so its prompter can be inspected directly.
  HalyardApplication second(prompter, work.path().toStdString(), false);
  QCOMPARE(second.Run(), 1);
  QCOMPARE(Texts(prompter.messages),
           QStringList({QString::fromUtf8("您已经启动了代理客户端，不能同时启动多个客户端!")}));

  // Gives the first client time to react if the refused start had disturbed it; then both the
  // process and its lock are checked.
  QTest::qWait(200);
  QCOMPARE(first.state(), QProcess::Running);
  QVERIFY(HoldsLock(first.processId(), lock_path));
  first.terminate();
  if (!first.waitForFinished(5000)) {
    first.kill();
    first.waitForFinished(2000);
  }
}

}  // namespace halyard::test

QTEST_MAIN(halyard::test::SingleInstanceTest)
#include "single_instance_test.moc"
