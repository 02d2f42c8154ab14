#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/report.h"

struct sqlite3;

namespace ostrel {

// One store operation's database handle. The connection opens on the first
// statement and closes with the handle.
class HistoryHandle {
 public:
  explicit HistoryHandle(std::string uri);
  ~HistoryHandle();
  HistoryHandle(const HistoryHandle&) = delete;
  HistoryHandle& operator=(const HistoryHandle&) = delete;

  // Runs one statement, with param bound as text when given.
  Failure exec(const std::string& sql, const std::string* param = nullptr);

  // The paths of the history, newest first; nullopt when the query fails.
  std::optional<std::vector<std::string>> readPaths();

 private:
  Failure connect();

  std::string uri;
  sqlite3* db = nullptr;
};

// The one table of the store, made on the first handle of a process.
inline constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS history(access_time timestamp, pathname text unique);";

std::string getDbPath();
// The SQLite URI of the database path; "?", "#" and "%" are escaped so the
// path always names the file it says.
std::string connectionString(const std::string& dbPath);

// A handle on the history database, or nullptr when no store can be had.
std::unique_ptr<HistoryHandle> getConn();

// Records one start of path; prints one line when the record cannot be made.
void saveHistory(const std::string& path);

// What tells one state of the history's file from another without opening
// it as a database: the file's identity, size and time, and the change
// counter that SQLite keeps in its header and bumps at every write (a log
// of writes beside it counts too). Empty when the file cannot be read.
std::string historyStamp(const std::string& dbPath);

}  // namespace ostrel
