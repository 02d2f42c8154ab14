/*
 * Stores the paths that were started, with their times, in an SQLite database. getConn gives every
 * operation a handle of its own and has the table created through a guard shared by the whole
 * process; the handle connects inside exec or readPaths, so callers never open it themselves.
 * saveHistory writes through such a handle, while historyStamp goes round SQLite and reads the
 * file directly.
 */
#include "core/history.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "core/configdir.h"
#include "core/once.h"

namespace ostrel {
namespace {

// The values go by position, so their order must follow the columns in kCreateTable.
constexpr auto kInsert = "insert into history values (datetime('now'), ?);";
constexpr auto kUpdate = "update history set access_time=datetime('now') where pathname=?;";
// datetime('now') writes year first and seconds last, so sorting the text sorts by time.
constexpr auto kSelect = "select pathname from history order by access_time desc;";
// About 2 hours 46 minutes: a statement that finds the database locked by another process waits
// instead of failing soon.
constexpr int kBusyTimeoutMs = 9999999;

std::string errorText(sqlite3* db) {
  std::string text = sqlite3_errmsg(db);
  const int code = sqlite3_extended_errcode(db);
  // The low byte of an extended code is its primary code: SQLITE_IOERR_READ, 266, gives 10,
  // SQLITE_IOERR. The system's error is added for file trouble only, so the out-of-memory variant
  // is left out.
  const int primary = code & 0xFF;
  if (primary == SQLITE_CANTOPEN || (primary == SQLITE_IOERR && code != SQLITE_IOERR_NOMEM)) {
    text += ": ";
    text += std::strerror(sqlite3_system_errno(db));
  }
  return text;
}

// Statements must be finalized before their connection closes, since sqlite3_close refuses while
// one is open.
struct StatementCloser {
  void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementCloser>;

// The result code is dropped: on an error the statement is null, and the caller takes the reason
// from the connection.
Statement prepare(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, sql.c_str(), int(sql.size()), &stmt, nullptr);
  return Statement(stmt);
}

}  // namespace

HistoryHandle::HistoryHandle(std::string connection) : uri(std::move(connection)) {}

HistoryHandle::~HistoryHandle() { sqlite3_close(db); }

Failure HistoryHandle::connect() {
  if (db != nullptr) return std::nullopt;
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_FULLMUTEX;
  if (sqlite3_open_v2(uri.c_str(), &db, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the message and has to be closed;
    // it is null only when memory ran out.
    std::string error = db != nullptr ? errorText(db) : "out of memory";
    sqlite3_close(db);
    db = nullptr;
    return error;
  }
  const std::string settings[] = {
      "PRAGMA busy_timeout = " + std::to_string(kBusyTimeoutMs) + ";",
      "PRAGMA locking_mode = NORMAL;",
      "PRAGMA synchronous = NORMAL;",
  };
  // One failed setting drops the whole connection, so a non-null db is always a configured one.
  // Resetting it to null lets the next call try again and keeps the destructor from closing it
  // twice.
  for (const std::string& sql : settings) {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::string error = errorText(db);
      sqlite3_close(db);
      db = nullptr;
      return error;
    }
  }
  return std::nullopt;
}

Failure HistoryHandle::exec(const std::string& sql, const std::string* param) {
  if (auto error = connect()) return error;
  const Statement stmt = prepare(db, sql);
  if (!stmt) return errorText(db);
  if (param != nullptr) {
    sqlite3_bind_text(stmt.get(), 1, param->data(), int(param->size()), SQLITE_TRANSIENT);
  }
  int rc;
  // Rows are passed over; the statement has to be stepped to its end to take effect. A broken
  // unique constraint shows up here, and saveHistory relies on that error.
  while ((rc = sqlite3_step(stmt.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) return errorText(db);
  return std::nullopt;
}

std::optional<std::vector<std::string>> HistoryHandle::readPaths() {
  // The error text is dropped. Callers can tell a failure, nullopt, from an empty history, an
  // empty vector.
  if (connect()) return std::nullopt;
  const Statement stmt = prepare(db, kSelect);
  if (!stmt) return std::nullopt;
  std::vector<std::string> paths;
  // A fetch error ends the read; the rows fetched so far are the result.
  while (sqlite3_step(stmt.get()) == SQLITE_ROW) {
    // The text belongs to SQLite and lasts until the next step, so it is copied. A NULL column
    // becomes an empty string, which keeps its place in the list.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt.get(), 0));
    paths.emplace_back(text != nullptr
                           ? std::string(text, size_t(sqlite3_column_bytes(stmt.get(), 0)))
                           : std::string());
  }
  return paths;
}

std::string getDbPath() { return configFilePath("history.db"); }

std::string connectionString(const std::string& dbPath) {
  std::string escaped;
  for (const char c : dbPath) {
    // "?" would start the URI's parameters, "#" its fragment and "%" an escape: "/a?b" becomes
    // "/a%3Fb".
    if (c == '?' || c == '#' || c == '%') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      escaped += hex;
    } else {
      escaped += c;
    }
  }
  return "file:" + escaped +
         "?cache=shared&_mutex=full&_busy_timeout=" + std::to_string(kBusyTimeoutMs);
}

std::unique_ptr<HistoryHandle> getConn() {
  static Once tableOnce;
  auto handle = std::make_unique<HistoryHandle>(connectionString(getDbPath()));
  // Without the table there is no store: nothing is recorded or shown, and
  // the next operation tries again.
  const bool table = tableOnce.run([&handle] {
    const Failure failure = handle->exec(kCreateTable);
    if (failure) report(*failure + " create table");
    return !failure;
  });
  return table ? std::move(handle) : nullptr;
}

void saveHistory(const std::string& path) {
  const auto handle = getConn();
  if (!handle) return;
  // A path started before is already a row, so the insert fails on the
  // unique column; then its time is brought up to date instead.
  if (!handle->exec(kInsert, &path)) return;
  // Only this failure is reported; the insert's is the normal sign of a path seen before.
  if (const Failure failure = handle->exec(kUpdate, &path)) report(*failure + " update");
}

namespace {

std::string fileStamp(const std::string& path) {
  struct stat st;
  // A missing file has a stamp too, so a log that appears or goes away changes the result of
  // historyStamp.
  if (stat(path.c_str(), &st) != 0) return "-";
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" +
         std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

}  // namespace

std::string historyStamp(const std::string& dbPath) {
  constexpr off_t kChangeCounter = 24;
  const int fd = open(dbPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return {};
  unsigned char counter[4] = {};
  // A file too short to hold the counter, such as a new empty one, counts as unreadable.
  const bool read = pread(fd, counter, sizeof counter, kChangeCounter) == sizeof counter;
  close(fd);
  if (!read) return {};
  // In write-ahead mode new rows can sit in the "-wal" file while the database itself stays
  // unchanged, so both files are stamped.
  return fileStamp(dbPath) + "/" + std::to_string(counter[0]) + "." + std::to_string(counter[1]) +
         "." + std::to_string(counter[2]) + "." + std::to_string(counter[3]) + "/" +
         fileStamp(dbPath + "-wal");
}

}  // namespace ostrel
