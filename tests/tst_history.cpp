#include <sqlite3.h>
#include <unistd.h>

#include <QtTest>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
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

// The first value the query gives on the database db, read straight from
// it; param is bound where the query has a parameter.
QString firstValue(const QString& db, const char* sql, const std::string& param = {}) {
  sqlite3* conn = nullptr;
  sqlite3_open(QFile::encodeName(db).constData(), &conn);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(conn, sql, -1, &stmt, nullptr);
  if (sqlite3_bind_parameter_count(stmt) > 0) {
    sqlite3_bind_text(stmt, 1, param.data(), int(param.size()), SQLITE_TRANSIENT);
  }
  QString value;
  if (sqlite3_step(stmt) == SQLITE_ROW) {
    value = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
  }
  sqlite3_finalize(stmt);
  sqlite3_close(conn);
  return value;
}

// access_time of path, read straight from the file.
QString accessTime(const QString& db, const std::string& path) {
  return firstValue(db, "select access_time from history where pathname=?", path);
}

// The time SQLite gives a start made now.
QString sqliteNow() { return firstValue(":memory:", "select datetime('now')"); }

// Tells when a connection of this process first waits for a lock: SQLite's
// busy handler sleeps through the file system layer, which this one wraps
// as the default for the connections opened while it lives.
class LockWaitWatch {
 public:
  LockWaitWatch() : base(sqlite3_vfs_find(nullptr)), wrapper(*base) {
    wrapper.zName = "lock-wait-watch";
    wrapper.xSleep = [](sqlite3_vfs*, int microseconds) {
      {
        const std::lock_guard lock(current->mutex);
        current->waited = true;
      }
      current->changed.notify_all();
      return current->base->xSleep(current->base, microseconds);
    };
    current = this;
    sqlite3_vfs_register(&wrapper, 1);
  }
  ~LockWaitWatch() {
    sqlite3_vfs_unregister(&wrapper);
    current = nullptr;
  }
  LockWaitWatch(const LockWaitWatch&) = delete;
  LockWaitWatch& operator=(const LockWaitWatch&) = delete;

  // Until a connection waits or over() is called; a bound keeps a fault
  // from hanging the test.
  bool waitForWaiting() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [this] { return waited || ended; });
  }
  void over() {
    {
      const std::lock_guard lock(mutex);
      ended = true;
    }
    changed.notify_all();
  }
  bool hasWaited() {
    const std::lock_guard lock(mutex);
    return waited;
  }

 private:
  static inline LockWaitWatch* current = nullptr;
  sqlite3_vfs* base;
  sqlite3_vfs wrapper;
  std::mutex mutex;
  std::condition_variable changed;
  bool waited = false;
  bool ended = false;
};

}  // namespace

enum class Breakage { HomeIsAFile, FolderInPlace, EmptyHome };
Q_DECLARE_METATYPE(Breakage)

// The table is created once per process, so the first two tests are the
// start of one process's life and come first. Each test has a HOME of its
// own and makes there the store it needs.
class TestHistory : public QObject {
  Q_OBJECT

  std::optional<fixture::TempHome> home;
  QString dbFile;

  // The store as an earlier run left it, the file with its table, and this
  // process past its first operation.
  static void makeStore() {
    HistoryHandle handle(connectionString(getDbPath()));
    QCOMPARE(handle.exec(kCreateTable), std::nullopt);
    QVERIFY(getConn() != nullptr);
  }

 private slots:
  void init() {
    home.emplace();
    dbFile = home->path() + "/.config/ostrel/history.db";
  }

  void cleanup() { home.reset(); }

  void firstOperationOnAFileThatIsNoDatabase() {
    fixture::makeFile(dbFile, 0644, QByteArray(4096, 'x'));
    const QByteArray printed = fixture::captureStdout([] { QVERIFY(getConn() == nullptr); });
    QVERIFY2(printed.startsWith("file is not a database"), printed.constData());
    QVERIFY(printed.endsWith(" create table\n"));
    saveHistory("/bin/true");  // no store: nothing recorded, nothing thrown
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
    makeStore();
    const QByteArray printed = fixture::captureStdout([] {
      saveHistory("/bin/a");
      saveHistory("/bin/b");
    });
    QCOMPARE(printed, QByteArray());
    const QString first = accessTime(dbFile, "/bin/a");
    QCOMPARE(first.size(), 19);        // YYYY-MM-DD HH:MM:SS
    QTRY_VERIFY(sqliteNow() > first);  // start times have one-second resolution
    QCOMPARE(fixture::captureStdout([] { saveHistory("/bin/a"); }), QByteArray());
    QVERIFY(accessTime(dbFile, "/bin/a") > first);
    QCOMPARE(readAll(), (std::vector<std::string>{"/bin/a", "/bin/b"}));
  }

  void oddPathsRoundTripByteForByte() {
    makeStore();
    const std::vector<std::string> odd = {"/opt/my tool", "/opt/it's \"quoted\"", "/opt/程序",
                                          "/opt/caf\xE9", "x'); drop table history; --"};
    for (const auto& path : odd) saveHistory(path);
    const auto all = readAll();
    for (const auto& path : odd) QVERIFY(std::count(all.begin(), all.end(), path) == 1);
  }

  void lockedDatabaseIsWaitedFor() {
    // Another connection (its own cache, as in another process) holds the
    // write lock until the start waits for it; the start is then recorded.
    makeStore();
    sqlite3* other = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(dbFile).constData(), &other), SQLITE_OK);
    QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
    LockWaitWatch watch;
    std::thread release([other, &watch] {
      watch.waitForWaiting();
      sqlite3_exec(other, "COMMIT;", nullptr, nullptr, nullptr);
    });
    const QByteArray printed = fixture::captureStdout([] { saveHistory("/after/lock"); });
    watch.over();
    release.join();
    sqlite3_close(other);
    QCOMPARE(printed, QByteArray());
    QCOMPARE(readAll().front(), std::string("/after/lock"));
    QVERIFY(watch.hasWaited());
  }

  void readOnlyDatabaseReportsTheUpdate() {
    QVERIFY2(geteuid() != 0, "root writes every file: ctest runs this as another user");
    makeStore();
    const fixture::ModeGuard readOnly(dbFile, 0400);
    QVERIFY(readOnly.applied());
    const QByteArray printed = fixture::captureStdout([] { saveHistory("/read/only"); });
    QCOMPARE(printed, QByteArray("attempt to write a readonly database update\n"));
  }

  // The store is made where HOME says, whatever a URI would make of the
  // marks in its name, and nowhere else.
  void storeIsInHomeWhateverItsName_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("percent escape") << "a%41b";
    QTest::newRow("question mark") << "a?b";
    QTest::newRow("hash") << "a#b";
  }
  void storeIsInHomeWhateverItsName() {
    QFETCH(QString, name);
    QTemporaryDir parent;
    const QString odd = parent.filePath(name);
    QVERIFY(QDir().mkpath(odd));
    fixture::EnvGuard env("HOME", QFile::encodeName(odd).constData());
    makeStore();
    QCOMPARE(fixture::captureStdout([] { saveHistory("/bin/x"); }), QByteArray());
    QCOMPARE(firstValue(odd + "/.config/ostrel/history.db", "select pathname from history"),
             QString("/bin/x"));
    QCOMPARE(QDir(parent.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{name});
  }

  // A store that cannot be reached at the path records nothing and shows
  // nothing; the record reports why in one line.
  void unreachableStoreKeepsNothing_data() {
    QTest::addColumn<Breakage>("breakage");
    QTest::addColumn<QByteArray>("printed");
    const QByteArray unopenable = "unable to open database file: ";
    QTest::newRow("HOME is a file")
        << Breakage::HomeIsAFile << unopenable + fixture::errorText(ENOTDIR) + " update\n";
    QTest::newRow("a folder in the file's place")
        << Breakage::FolderInPlace << unopenable + fixture::errorText(EISDIR) + " update\n";
    QTest::newRow("empty HOME: no file, so no table")
        << Breakage::EmptyHome << QByteArray("no such table: history update\n");
  }
  void unreachableStoreKeepsNothing() {
    QFETCH(Breakage, breakage);
    QFETCH(QByteArray, printed);
    makeStore();
    std::optional<fixture::EnvGuard> env;
    switch (breakage) {
      case Breakage::HomeIsAFile:
        fixture::makeFile(home->path() + "/plain", 0644);
        env.emplace("HOME", QFile::encodeName(home->path() + "/plain").constData());
        break;
      case Breakage::FolderInPlace:
        QVERIFY(QFile::remove(dbFile));
        QDir().mkpath(dbFile);
        break;
      case Breakage::EmptyHome:
        env.emplace("HOME", "");
        QCOMPARE(getDbPath(), std::string());
        break;
    }
    QCOMPARE(fixture::captureStdout([] { saveHistory("/bin/x"); }), printed);
    QVERIFY(!getConn()->readPaths().has_value());
  }

  void readOnlyHomeKeepsNothing() {
    QVERIFY2(geteuid() != 0, "root writes every folder: ctest runs this as another user");
    makeStore();
    QTemporaryDir readOnly;
    const fixture::ModeGuard mode(readOnly.path(), 0500);
    QVERIFY(mode.applied());
    fixture::EnvGuard env("HOME", QFile::encodeName(readOnly.path()).constData());
    // The table was made once in this run, so the record is tried and fails.
    const QByteArray printed = fixture::captureStdout([] { saveHistory("/bin/x"); });
    QCOMPARE(printed, "unable to open database file: " + fixture::errorText(ENOENT) + " update\n");
    QVERIFY(!getConn()->readPaths().has_value());
    QVERIFY(QDir(readOnly.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
  }

  void deletedDatabaseIsRecreatedWithoutTable() {
    makeStore();
    QVERIFY(QFile::remove(dbFile));
    const QByteArray printed = fixture::captureStdout([] { saveHistory("/bin/x"); });
    QCOMPARE(printed, QByteArray("no such table: history update\n"));
    QVERIFY(QFile::exists(dbFile));
    QVERIFY(readAll().empty());
  }
};

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
