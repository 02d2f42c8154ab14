#include <sqlite3.h>
#include <unistd.h>

#include <QtTest>
#include <chrono>
#include <thread>

#include "core/history.h"
#include "fixtures.h"
#include "stdout_capture.h"

using namespace ostrel;

namespace {

std::vector<std::string> readAll() {
  const auto handle = getConn();
  if (!handle) return {};
  return handle->readPaths().value_or(std::vector<std::string>{});
}

// access_time of path, read straight from the file.
QString accessTime(const QString& db, const std::string& path) {
  sqlite3* conn = nullptr;
  sqlite3_open(QFile::encodeName(db).constData(), &conn);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(conn, "select access_time from history where pathname=?", -1, &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, path.data(), int(path.size()), SQLITE_TRANSIENT);
  QString time;
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    time = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(conn);
  return time;
}

}  // namespace

// The table is created once per process, so the order of these tests is the
// life of one process: its first operation comes first.
class TestHistory : public QObject {
  Q_OBJECT

  QTemporaryDir home;
  QString dbFile;

 private slots:
  void initTestCase() {
    setenv("HOME", QFile::encodeName(home.path()).constData(), 1);
    dbFile = home.path() + "/.config/ostrel/history.db";
  }

  void firstOperationOnAFileThatIsNoDatabase() {
    fixture::makeFile(dbFile, 0644, QByteArray(4096, 'x'));
    const QByteArray printed = fixture::captureStdout([] { QVERIFY(getConn() == nullptr); });
    QVERIFY2(printed.startsWith("file is not a database"), printed.constData());
    QVERIFY(printed.endsWith(" create table\n"));
    saveHistory("/bin/true");  // no store: nothing recorded, nothing thrown
    QFile::remove(dbFile);
  }

  void firstStartCreatesFolderFileAndTable() {
    QVERIFY(readAll().empty());
    QVERIFY(QFile::exists(dbFile));
  }

  void newFoldersArePrivate() {
    QTemporaryDir other;
    fixture::EnvGuard env("HOME", QFile::encodeName(other.path()).constData());
    QCOMPARE(getDbPath(), other.path().toStdString() + "/.config/ostrel/history.db");
    for (const char* dir : {"/.config", "/.config/ostrel"}) {
      struct stat st;
      QCOMPARE(stat(QFile::encodeName(other.path() + dir).constData(), &st), 0);
      QCOMPARE(st.st_mode & 0777, 0700u);
    }
  }

  void recordsNewestFirstAndOneRowPerPath() {
    const QByteArray printed = fixture::captureStdout([] {
      saveHistory("/bin/a");
      saveHistory("/bin/b");
    });
    QCOMPARE(printed, QByteArray());
    const QString first = accessTime(dbFile, "/bin/a");
    QCOMPARE(first.size(), 19);  // YYYY-MM-DD HH:MM:SS
    QTest::qWait(1100);
    QCOMPARE(fixture::captureStdout([] { saveHistory("/bin/a"); }), QByteArray());
    QVERIFY(accessTime(dbFile, "/bin/a") > first);
    QCOMPARE(readAll(), (std::vector<std::string>{"/bin/a", "/bin/b"}));
  }

  void oddPathsRoundTripByteForByte() {
    const std::vector<std::string> odd = {"/opt/my tool", "/opt/it's \"quoted\"", "/opt/程序",
                                          "/opt/caf\xE9", "x'); drop table history; --"};
    for (const auto& path : odd) saveHistory(path);
    const auto all = readAll();
    for (const auto& path : odd) QVERIFY(std::count(all.begin(), all.end(), path) == 1);
  }

  void lockedDatabaseIsWaitedFor() {
    // Another connection (its own cache, as in another process) holds the
    // write lock for a while; the start waits for it and is then recorded.
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(dbFile).constData(), &other), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread release([other] {
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    });
    const QByteArray printed = fixture::captureStdout([] { saveHistory("/after/lock"); });
    release.join();
    sqlite3_close(other);
    QCOMPARE(printed, QByteArray());
    QCOMPARE(readAll().front(), std::string("/after/lock"));
  }

  void readOnlyDatabaseReportsTheUpdate() {
    if (geteuid() == 0) QSKIP("root writes every file");
    QVERIFY(QFile::setPermissions(dbFile, QFile::ReadOwner));
    const QByteArray printed = fixture::captureStdout([] { saveHistory("/read/only"); });
    QCOMPARE(printed, QByteArray("attempt to write a readonly database update\n"));
    QVERIFY(QFile::setPermissions(dbFile, QFile::ReadOwner | QFile::WriteOwner));
  }

  void homeWithUriCharactersNamesItsOwnFile() {
    QTemporaryDir other;
    const std::string path = other.path().toStdString() + "/a?b#c%41.db";
    HistoryHandle handle(connectionString(path));
    QCOMPARE(handle.exec("create table t(x);"), std::nullopt);
    QVERIFY(QFile::exists(QString::fromStdString(path)));
    QCOMPARE(connectionString("/h/x.db"),
             std::string("file:/h/x.db?cache=shared&_mutex=full&_busy_timeout=9999999"));
  }

  void homeThatIsAFileKeepsNothing() {
    fixture::makeFile(home.path() + "/plain", 0644);
    fixture::EnvGuard env("HOME", QFile::encodeName(home.path() + "/plain").constData());
    const QByteArray printed = fixture::captureStdout([] { saveHistory("/bin/x"); });
    QVERIFY2(printed.startsWith("unable to open database file: Not a directory"), printed.constData());
    QVERIFY(!getConn()->readPaths().has_value());
  }

  void readOnlyHomeKeepsNothing() {
    if (geteuid() == 0) QSKIP("root writes every folder");
    QTemporaryDir readOnly;
    QVERIFY(QFile::setPermissions(readOnly.path(), QFile::ReadOwner | QFile::ExeOwner));
    fixture::EnvGuard env("HOME", QFile::encodeName(readOnly.path()).constData());
    // The table was made once in this run, so the record is tried and fails.
    const QByteArray printed = fixture::captureStdout([] { saveHistory("/bin/x"); });
    QCOMPARE(printed, QByteArray("unable to open database file: No such file or directory update\n"));
    QVERIFY(!getConn()->readPaths().has_value());
    QVERIFY(QDir(readOnly.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    QFile::setPermissions(readOnly.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  void emptyHomeKeepsNothing() {
    fixture::EnvGuard env("HOME", "");
    QCOMPARE(getDbPath(), std::string());
    const QByteArray printed = fixture::captureStdout([] { saveHistory("/bin/x"); });
    QCOMPARE(printed, QByteArray("no such table: history update\n"));
    QVERIFY(!getConn()->readPaths().has_value());
  }

  void deletedDatabaseIsRecreatedWithoutTable() {
    QVERIFY(QFile::remove(dbFile));
    const QByteArray printed = fixture::captureStdout([] { saveHistory("/bin/x"); });
    QCOMPARE(printed, QByteArray("no such table: history update\n"));
    QVERIFY(QFile::exists(dbFile));
    QVERIFY(readAll().empty());
  }

  void unopenableFileReportsTheSystemError() {
    QVERIFY(QFile::remove(dbFile));
    QDir().mkpath(dbFile);  // a folder where the file should be
    const QByteArray printed = fixture::captureStdout([] { saveHistory("/bin/x"); });
    QVERIFY2(printed.startsWith("unable to open database file: "), printed.constData());
    QVERIFY(printed.endsWith(" update\n"));
    QDir(dbFile).removeRecursively();
  }
};

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
