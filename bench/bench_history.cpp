// The history list with a large history against the sqlite3 shell.
//   build/<preset>/bench/bench_history [rows]
#include <sqlite3.h>

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdlib>
#include <string>

#include "core/history.h"
#include "timing.h"
#include "ui/history.h"
#include "ui/main.h"
#include "ui/pathlist.h"

namespace {

// Fills a new history table with rows paths in one go, talking to SQLite directly, so that
// preparing the test data doesn't go through the code being timed.
void populate(const std::string& db, int rows) {
  sqlite3* conn = nullptr;
  sqlite3_open(db.c_str(), &conn);
  sqlite3_exec(conn, ostrel::kCreateTable, nullptr, nullptr, nullptr);
  // One transaction around the inserts: without it SQLite would commit each row by itself, which
  // takes far longer for 100000 rows.
  sqlite3_exec(conn, "BEGIN;", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(conn, "insert into history values (datetime('now', ?), ?);", -1, &insert,
                     nullptr);
  for (int i = 0; i < rows; ++i) {
    // Row i is i seconds old, so i = 3 binds "-3 seconds" and newest first means program-0,
    // program-1 and so on.
    const std::string age = std::to_string(-i) + " seconds";
    const std::string path = "/usr/local/bin/program-" + std::to_string(i);
    sqlite3_bind_text(insert, 1, age.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 2, path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_step(insert);
    // A stepped statement must be reset before its parameters can be bound again.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(conn, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(conn);
}

}  // namespace

int main(int argc, char** argv) {
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  constexpr int runs = 15;
  QTemporaryDir home;
  // HOME has to point to the temporary folder before getDbPath is asked, to keep the user's own
  // history out of it.
  qputenv("HOME", QFile::encodeName(home.path()));
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const std::string db = ostrel::getDbPath();
  populate(db, rows);
  std::printf("%d rows, median of %d runs\n", rows, runs);

  // This figure includes starting the sqlite3 process; its output is discarded, so no terminal
  // slows it.
  const double shell = bench::medianMs(runs, [&] {
    QProcess shell;
    shell.setStandardOutputFile(QProcess::nullDevice());
    shell.start("sqlite3", {QString::fromStdString(db),
                            "select pathname from history order by access_time desc;"});
    shell.waitForFinished();
  });
  const double query = bench::medianMs(runs, [] { ostrel::getConn()->readPaths(); });
  bench::report("history read (store only)", query, "sqlite3 shell, same SELECT", shell);

  QApplication app(argc, argv);
  ostrel::Ostrel window(argv[0]);
  ostrel::HistoryList& history = window.historyList();
  // From the request to the rows in the list: the read runs on the store's
  // thread and the rows come back through the event loop.
  const double reload = bench::medianMs(runs, [&] {
    bool shown = false;
    history.showHistory([&shown] { shown = true; });
    while (!shown) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  });
  bench::report("showHistory (read + list update)", reload, "sqlite3 shell, same SELECT", shell);
  // Checked before the saves below, which add rows.
  if (history.historyList()->paths().size() != size_t(rows)) std::printf("row count mismatch\n");

  // Counts up so that each save meets an unrecorded path: /new/0, /new/1 and on.
  int n = 0;
  const double fresh =
      bench::medianMs(runs, [&] { ostrel::saveHistory("/new/" + std::to_string(n++)); });
  // program-7 is already recorded when rows is above 7.
  const double again =
      bench::medianMs(runs, [] { ostrel::saveHistory("/usr/local/bin/program-7"); });
  std::printf("%-44s %9.3f ms\n%-44s %9.3f ms\n", "saveHistory, new path", fresh,
              "saveHistory, recorded path (update)", again);
  return 0;
}
