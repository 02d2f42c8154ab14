// Path matching on large directories against the cost of reading them.
//   build/<preset>/bench/bench_search [entries-per-dir] [dirs]
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QTemporaryDir>
#include <cstdlib>
#include <optional>
#include <string>

#include "core/files.h"
#include "core/suggest.h"
#include "timing.h"
#include "ui/main.h"
#include "ui/pathlist.h"

namespace {

// A folder of executables named f00000, f00001, ...
void fill(const std::string& dir, int count) {
  mkdir(dir.c_str(), 0755);
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%05d", i);
    const int fd = open((dir + name).c_str(), O_CREAT | O_WRONLY, 0755);
    close(fd);
  }
}

size_t readdirFloor(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  size_t n = 0;
  while (const dirent* e = readdir(d)) n += e->d_name[0] != 0;
  closedir(d);
  return n;
}

size_t statFloor(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  size_t n = 0;
  struct stat st;
  while (const dirent* e = readdir(d)) n += fstatat(dirfd(d), e->d_name, &st, 0) == 0;
  closedir(d);
  return n;
}

ostrel::PathList listDir(ostrel::FileSystem& files, const std::string& dir) {
  ostrel::Request request;
  return files.programsAndFolders(
      dir, [](const std::string&) { return true; }, request);
}

std::optional<ostrel::PathList> matchCandidates(ostrel::FileSystem& files, const std::string& text,
                                                const std::string& pathVar) {
  ostrel::Request request;
  ostrel::SystemLookup lookup(files, request);
  return ostrel::matchCandidates(text, "", pathVar, lookup);
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int dirs = argc > 2 ? std::atoi(argv[2]) : 4;
  constexpr int runs = 31;
  QTemporaryDir tmp;
  const std::string root = tmp.path().toStdString();
  std::string pathVar;
  for (int i = 0; i < dirs; ++i) {
    const std::string dir = root + "/p" + std::to_string(i);
    fill(dir, entries);
    pathVar += (i ? ":" : "") + dir;
  }
  const std::string big = root + "/p0";
  std::printf("%d entries per folder, %d folders in PATH, median of %d runs\n", entries, dirs,
              runs);

  const double floorPath = bench::medianMs(runs, [&] {
    for (int i = 0; i < dirs; ++i) readdirFloor(root + "/p" + std::to_string(i));
  });
  // A file system of its own for each run: no listing kept from the last
  // (its making reads the mount table, some tens of microseconds).
  const double prefix = bench::medianMs(runs, [&] {
    ostrel::FileSystem fresh;
    matchCandidates(fresh, "f0", pathVar);
  });
  bench::report("search rule, prefix f0 over PATH", prefix, "readdir of every folder", floorPath);

  const double floorStat = bench::medianMs(runs, [&] { statFloor(big); });
  const double list = bench::medianMs(runs, [&] {
    ostrel::FileSystem fresh;
    listDir(fresh, big);
  });
  bench::report("listDir of one folder", list, "readdir + fstatat", floorStat);
  const double dirRule = bench::medianMs(runs, [&] {
    ostrel::FileSystem fresh;
    matchCandidates(fresh, big + "/f0", "");
  });
  bench::report("directory rule, prefix in one folder", dirRule, "readdir + fstatat", floorStat);

  // As the window reads folders: a first visit keeps the listing, later ones
  // read only the status of what the text matches (where the file system's
  // times allow keeping it).
  ostrel::FileSystem kept;
  listDir(kept, big);
  const double keptPrefix =
      bench::medianMs(runs, [&] { matchCandidates(kept, big + "/f0123", ""); });
  bench::report("directory rule f0123, folder kept", keptPrefix, "readdir + fstatat", floorStat);

  // From a change of the command text to the suggestion list's rows.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("HOME", QByteArray::fromStdString(root));
  qputenv("PATH", QByteArray::fromStdString(pathVar));
  QApplication app(argc, argv);
  ostrel::Ostrel window(argv[0]);
  window.show();
  QLineEdit* entry = window.mainWindow().cmdEntry;
  // The rows come from a worker; the search tells when those of a text are shown.
  QString shown;
  QObject::connect(&window.commandSearch(), &ostrel::CommandSearch::shown,
                   [&shown](const QString& text) { shown = text; });
  const auto showRows = [&](const QString& text) {
    shown.clear();
    entry->setText(text);
    while (shown != text) QCoreApplication::processEvents();
  };
  const auto keystroke = [&](const QString& before, const QString& after, int rows) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
      showRows(before);
      times.push_back(bench::medianMs(1, [&] { showRows(after); }));
      if (window.commandSearch().maybeList()->paths().size() != size_t(rows)) std::abort();
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  const int matching = int(matchCandidates(kept, "f0", pathVar)->size());
  const double typePrefix = keystroke("f00", "f0", matching);
  bench::report("keystroke to rows, prefix over PATH", typePrefix, "readdir of every folder",
                floorPath);
  const double typeList =
      keystroke(QString::fromStdString(big + "/f00"), QString::fromStdString(big + "/"), entries);
  bench::report("keystroke to rows, listing", typeList, "readdir + fstatat", floorStat);
  return 0;
}
