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
#include <string>

#include "core/search.h"
#include "timing.h"
#include "ui/main.h"
#include "ui/observable.h"
#include "ui/pathlist.h"
#include "ui/search.h"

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
  const double prefix = bench::medianMs(runs, [&] { ostrel::matchCandidates("f0", "", pathVar); });
  bench::report("search rule, prefix f0 over PATH", prefix, "readdir of every folder", floorPath);

  const double floorStat = bench::medianMs(runs, [&] { statFloor(big); });
  const double list = bench::medianMs(runs, [&] { ostrel::listDir(big); });
  bench::report("listDir of one folder", list, "readdir + fstatat", floorStat);
  const double dirRule =
      bench::medianMs(runs, [&] { ostrel::matchCandidates(big + "/f0", "", ""); });
  bench::report("directory rule, prefix in one folder", dirRule, "readdir + fstatat", floorStat);

  // As the window reads folders: a first visit keeps the listing, later ones
  // read only the status of what the text matches.
  const double firstVisit = bench::medianMs(runs, [&] {
    ostrel::Folders folders(64, 500000);
    ostrel::listDir(big, {&folders, {}});
  });
  bench::report("listDir, first visit of a kept folder", firstVisit, "readdir + fstatat",
                floorStat);
  ostrel::Folders kept(64, 500000);
  const ostrel::Lookup keptLookup{&kept, {}};
  ostrel::listDir(big, keptLookup);
  const double keptPrefix =
      bench::medianMs(runs, [&] { ostrel::matchCandidates(big + "/f0123", "", "", keptLookup); });
  bench::report("directory rule f0123, folder kept", keptPrefix, "readdir + fstatat", floorStat);

  // From a change of the command text to the suggestion list's rows.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  qputenv("HOME", QByteArray::fromStdString(root));
  qputenv("PATH", QByteArray::fromStdString(pathVar));
  QApplication app(argc, argv);
  ostrel::buildMainWindow();
  ostrel::setNotificationsQueued(true);
  QLineEdit* entry = ostrel::window().cmdEntry;
  // The rows come from a worker; the feed tells when those of a text are shown.
  QString shown;
  QObject::connect(&ostrel::suggestionFeed(), &ostrel::SuggestionFeed::shown,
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
      if (ostrel::maybeList()->paths().size() != size_t(rows)) std::abort();
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  const int matching = int(ostrel::matchCandidates("f0", "", pathVar)->size());
  const double typePrefix = keystroke("f00", "f0", matching);
  bench::report("keystroke to rows, prefix over PATH", typePrefix, "readdir of every folder",
                floorPath);
  const double typeList =
      keystroke(QString::fromStdString(big + "/f00"), QString::fromStdString(big + "/"), entries);
  bench::report("keystroke to rows, listing", typeList, "readdir + fstatat", floorStat);
  return 0;
}
