#include <fcntl.h>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>

#include "core/search.h"
#include "core/stalls.h"
#include "core/workers.h"
#include "fixtures.h"

using namespace ostrel;

namespace {

QStringList toList(ostrel::PathList paths) {
  std::sort(paths.begin(), paths.end());
  QStringList out;
  for (const auto& p : paths) out << QString::fromStdString(p);
  return out;
}

}  // namespace

// On the example tree of fixtures.h; @ stands for its root.
class TestSearch : public QObject {
  Q_OBJECT

  fixture::TempDir root;
  fixture::TempDir workDir;  // holds none of the names above
  std::optional<fixture::WorkingDir> inWorkDir;
  QString r;

  QString at(QString text) const { return text.replace('@', r); }

 private slots:
  void initTestCase() {
    r = root.path();
    fixture::makeExampleTree(r);
    inWorkDir.emplace(workDir.path());
  }

  void cleanPath_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("clean");
    QTest::newRow("doubled and trailing slash") << "/usr//bin/"
                                                << "/usr/bin";
    QTest::newRow("dot dot resolves") << "/usr/bin/../lib"
                                      << "/usr/lib";
    QTest::newRow("dot dot at root") << "/../x"
                                     << "/x";
    QTest::newRow("leading dot") << "./a"
                                 << "a";
    QTest::newRow("root stays") << "/"
                                << "/";
    QTest::newRow("empty becomes dot") << ""
                                       << ".";
    QTest::newRow("relative dot dots stay") << "../../a"
                                            << "../../a";
    QTest::newRow("dot dot past relative start") << "a/../../b"
                                                 << "../b";
    QTest::newRow("everything cancels") << "a/.."
                                        << ".";
    QTest::newRow("dot elements inside") << "/a/./b/."
                                         << "/a/b";
  }
  void cleanPath() {
    QFETCH(QString, path);
    QFETCH(QString, clean);
    QCOMPARE(QString::fromStdString(ostrel::cleanPath(path.toStdString())), clean);
  }

  void joinPath_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("joined");
    QTest::newRow("plain") << "/usr/bin"
                           << "ls"
                           << "/usr/bin/ls";
    QTest::newRow("trailing slash") << "/usr/bin/"
                                    << "ls"
                                    << "/usr/bin/ls";
    QTest::newRow("empty first") << ""
                                 << "./ls"
                                 << "ls";
    QTest::newRow("both empty") << ""
                                << ""
                                << "";
    QTest::newRow("empty second") << "/opt/p1"
                                  << ""
                                  << "/opt/p1";
    QTest::newRow("dot dir") << "."
                             << "ls"
                             << "ls";
  }
  void joinPath() {
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, joined);
    QCOMPARE(QString::fromStdString(ostrel::joinPath(first.toStdString(), second.toStdString())),
             joined);
  }

  void parentDir_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("parent");
    QTest::newRow("partial name") << "/usr/bin/l"
                                  << "/usr/bin";
    QTest::newRow("trailing slash") << "/usr/bin/"
                                    << "/usr/bin";
    QTest::newRow("top level") << "/usr"
                               << "/";
    QTest::newRow("root") << "/"
                          << "/";
  }
  void parentDir() {
    QFETCH(QString, text);
    QFETCH(QString, parent);
    QCOMPARE(QString::fromStdString(ostrel::parentDir(text.toStdString())), parent);
  }

  void listDirOfExampleFolder() {
    QCOMPARE(toList(listDir(at("@/opt/t").toStdString())),
             at("@/opt/t/.rhidden @/opt/t/rc.d/ @/opt/t/rexe @/opt/t/run").split(' '));
    QCOMPARE(toList(listDir(at("@/opt/t/").toStdString())).size(), 4);
  }

  // The whole rule for a command text: what the text names, then the tilde,
  // directory and search rules, in display order.
  void suggest_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("pathVar");
    QTest::addColumn<int>("area");
    QTest::addColumn<QString>("expected");  // space-separated, in display order
    const QString path = "@/opt/p1::@/opt/p2:@/missing";
    const QString home = "@/home/ann";
    const int paths = int(Suggestions::Area::Paths);
    const int history = int(Suggestions::Area::History);
    const int blank = int(Suggestions::Area::Blank);
    QTest::newRow("empty text") << "" << home << path << history << "";
    QTest::newRow("directory rule prefix")
        << "@/opt/t/r" << home << path << paths << "@/opt/t/rc.d/ @/opt/t/rexe @/opt/t/run";
    QTest::newRow("folder lists all") << "@/opt/t/" << home << path << paths
                                      << "@/opt/t/.rhidden @/opt/t/rc.d/ @/opt/t/rexe @/opt/t/run";
    QTest::newRow("folder without slash lists it")
        << "@/opt/t" << home << path << paths
        << "@/opt/t/.rhidden @/opt/t/rc.d/ @/opt/t/rexe @/opt/t/run";
    QTest::newRow("empty folder is blank") << "@/opt/t/rc.d" << home << path << blank << "";
    QTest::newRow("existing file") << "@/opt/t/readme" << home << path << history << "";
    QTest::newRow("unclean text matches nothing") << "@/opt//t/r" << home << path << history << "";
    QTest::newRow("link to directory not listed") << "@/opt/t/rl" << home << path << history << "";
    QTest::newRow("prefix search in every piece")
        << "g" << home << path << paths
        << "@/opt/p1/git @/opt/p1/gitk @/opt/p1/gnome @/opt/p2/git @/opt/p2/gitx";
    QTest::newRow("exact executable stops the piece")
        << "git" << home << path << paths << "@/opt/p1/git";
    QTest::newRow("directory candidate without slash")
        << "gnome" << home << path << paths << "@/opt/p1/gnome";
    QTest::newRow("slash inside a name") << "bin/ls" << home << path << history << "";
    QTest::newRow("tilde") << "~" << home << path << paths << "@/home/ann/ @/home/anna/";
    QTest::newRow("tilde slash") << "~/" << home << path << paths << "@/home/ann/a~bc";
    QTest::newRow("only the leading tilde")
        << "~/a~b" << home << path << paths << "@/home/ann/a~bc";
    QTest::newRow("tilde without home") << "~"
                                        << "" << path << paths << "@/opt/p1 @/opt/p2";
    QTest::newRow("no PATH") << "git" << home << "" << history << "";
  }
  void suggest() {
    QFETCH(QString, text);
    QFETCH(QString, home);
    QFETCH(QString, pathVar);
    QFETCH(int, area);
    QFETCH(QString, expected);
    const Suggestions found =
        ostrel::suggest(at(text).toStdString(), at(home).toStdString(), at(pathVar).toStdString());
    QCOMPARE(int(found.area), area);
    QStringList shown;
    for (const auto& p : found.paths) shown << QString::fromStdString(p);
    QCOMPARE(shown, expected.isEmpty() ? QStringList() : at(expected).split(' '));
  }

  // A kept listing shows every change made between two keystrokes, also
  // one that leaves the folder's modification time as it was.
  void keptListingsFollowChanges_data() {
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("after");
    QTest::newRow("create") << "create" << QStringList{"a", "b", "new"};
    QTest::newRow("remove") << "remove" << QStringList{"a"};
    QTest::newRow("rename") << "rename" << QStringList{"a", "c"};
    QTest::newRow("chmod +x") << "chmod" << QStringList{"a", "b", "plain"};
    QTest::newRow("create, same mtime") << "same tick" << QStringList{"a", "b", "new"};
  }
  void keptListingsFollowChanges() {
    QFETCH(QString, change);
    QFETCH(QStringList, after);
    fixture::TempDir dir;
    const QString d = dir.path();
    for (const char* name : {"a", "b"}) fixture::makeFile(d + "/" + name, 0755);
    fixture::makeFile(d + "/plain", 0644);
    Folders folders(4, 1000);
    const Lookup kept{&folders, {}};
    const auto names = [&] {
      QStringList out;
      for (const auto& p : ostrel::suggest(d.toStdString() + "/", "", "", kept).paths)
        out << QFileInfo(QString::fromStdString(p)).fileName();
      return out;
    };
    QCOMPARE(names(), (QStringList{"a", "b"}));
    struct stat before;
    QCOMPARE(stat(QFile::encodeName(d).constData(), &before), 0);
    if (change == "create" || change == "same tick") fixture::makeFile(d + "/new", 0755);
    if (change == "remove") QVERIFY(QFile::remove(d + "/b"));
    if (change == "rename") QVERIFY(QFile::rename(d + "/b", d + "/c"));
    if (change == "chmod") QCOMPARE(chmod(QFile::encodeName(d + "/plain").constData(), 0755), 0);
    if (change == "same tick") {
      const timespec times[2] = {before.st_atim, before.st_mtim};
      QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(d).constData(), times, 0), 0);
    }
    QCOMPARE(names(), after);
  }

  // A job waiting for a worker is replaced by a newer one; a running one
  // learns that it is stale.
  void newestJobWins() {
    NewestJobs jobs(2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> firstSawStale{false};
    std::atomic<int> ran{0};
    std::promise<void> started;
    jobs.post([&](const StaleCheck& stale) {
      started.set_value();
      released.wait();
      firstSawStale = stale();
    });
    started.get_future().wait();
    jobs.post([&](const StaleCheck&) { ran += 1; });  // waits behind the first, then is replaced
    jobs.post([&](const StaleCheck&) { ran += 10; });
    release.set_value();
    QTRY_COMPARE(ran.load(), 10);
    QVERIFY(firstSawStale);
    QTRY_VERIFY(!jobs.close());
  }

  // A worker stuck in a call past its time marks that place as hung, and a
  // new worker takes the newest job; the mark goes when the call comes back.
  void stuckWorkerIsReplaced() {
    fixture::TempDir dir;
    const std::string stuckAt = dir.path().toStdString() + "/mount";
    NewestJobs jobs(2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    jobs.post([&](const StaleCheck&) {
      const WatchedCall call(stuckAt);
      started.set_value();
      released.wait();
    });
    started.get_future().wait();
    QVERIFY(QTest::qWaitFor([&] { return jobs.anyStuck(); }));
    std::atomic<bool> served{false};
    jobs.post([&](const StaleCheck&) { served = true; });
    QVERIFY(QTest::qWaitFor([&] {
      jobs.poke();
      return served.load();
    }));
    QVERIFY(pathHung(stuckAt + "/deeper"));
    QVERIFY(!pathHung(dir.path().toStdString() + "/other"));
    release.set_value();
    QTRY_VERIFY(!pathHung(stuckAt));
    QVERIFY(!jobs.anyStuck());
    QTRY_VERIFY(!jobs.close());
  }

  void sortBytes_data() {
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QStringList>("sorted");
    QTest::newRow("capitals first") << QStringList{"/a/a", "/a/B"} << QStringList{"/a/B", "/a/a"};
    QTest::newRow("prefix first") << QStringList{"/a/bc", "/a/b/", "/a/b"}
                                  << QStringList{"/a/b", "/a/b/", "/a/bc"};
    QTest::newRow("duplicates kept")
        << QStringList{"/x", "/a", "/x"} << QStringList{"/a", "/x", "/x"};
  }
  void sortBytes() {
    QFETCH(QStringList, input);
    QFETCH(QStringList, sorted);
    ostrel::PathList paths;
    for (const auto& s : input) paths.push_back(s.toStdString());
    ostrel::sortBytes(paths);
    QStringList out;
    for (const auto& p : paths) out << QString::fromStdString(p);
    QCOMPARE(out, sorted);
  }

  void highBytesSortAfterAscii() {
    ostrel::PathList paths{"/\xE9", "/z"};
    ostrel::sortBytes(paths);
    QCOMPARE(paths.front(), std::string("/z"));
  }

  void listDirKeepsOddBytesAndSkipsWhatCannotRun() {
    fixture::TempDir dir;
    const std::string base = dir.path().toStdString();
    const std::string odd = base + "/caf\xE9\nx";
    fixture::makeFile(QString::fromStdString(base + "/plain"), 0644);
    fixture::makeLink(dir.path() + "/nowhere", dir.path() + "/dangling");
    std::FILE* f = std::fopen(odd.c_str(), "w");
    QVERIFY(f != nullptr);
    std::fclose(f);
    chmod(odd.c_str(), 0755);
    QCOMPARE(listDir(base), ostrel::PathList{odd});
  }

  // A picker sees every entry, links as what they lead to; a folder that
  // cannot be read answers nothing.
  void readFolderKeepsEveryEntry() {
    const std::optional<FolderContents> t = readFolder(at("@/opt/t").toStdString());
    QVERIFY(t.has_value());
    QCOMPARE(t->folders, (ostrel::PathList{"rc.d", "rlink"}));
    QCOMPARE(t->files, (ostrel::PathList{".rhidden", "readme", "rexe", "run"}));
    QVERIFY(!readFolder(at("@/opt/missing").toStdString()).has_value());
    QVERIFY(!readFolder(at("@/opt/t/run").toStdString()).has_value());
  }

  void unreadableDirectoryListsNothing() {
    QVERIFY2(geteuid() != 0, "root reads every directory: ctest runs this as another user");
    fixture::TempDir dir;
    fixture::makeFile(dir.path() + "/sub/run", 0755);
    const fixture::ModeGuard unreadable(dir.path() + "/sub", 0300);
    QVERIFY(listDir((dir.path() + "/sub").toStdString()).empty());
  }

  void relativeListing() {
    fixture::TempDir dir;
    fixture::makeFile(dir.path() + "/bin/tool", 0755);
    const fixture::WorkingDir inDir(dir.path());
    QCOMPARE(listDir("bin"), ostrel::PathList{"bin/tool"});
    QCOMPARE(listDir("."), ostrel::PathList{"bin/"});
  }

  void hugeFolderIsListedWhole() {
    fixture::TempDir dir;
    const std::string base = dir.path().toStdString();
    constexpr int kEntries = 100000;
    for (int i = 0; i < kEntries; ++i) {
      const int fd = open((base + "/x" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0755);
      QVERIFY(fd >= 0);
      close(fd);
    }
    ostrel::PathList listed = listDir(base);
    QCOMPARE(int(listed.size()), kEntries);
    ostrel::sortBytes(listed);
    QCOMPARE(listed.front(), base + "/x0");
    QCOMPARE(int(matchInPath(base, "x9999").size()), 11);
  }

  void hostileNamesAndLengths() {
    fixture::TempDir dir;
    std::string deep = dir.path().toStdString();
    while (deep.size() < 3800) {
      deep += "/" + std::string(200, 'd');
      QVERIFY(mkdir(deep.c_str(), 0755) == 0);
    }
    for (const std::string name : {"-rf", "new\nline", "tab\tname", "\xFF\xFE"}) {
      const int fd = open((deep + "/" + name).c_str(), O_CREAT | O_WRONLY, 0755);
      QVERIFY(fd >= 0);
      close(fd);
    }
    QCOMPARE(int(listDir(deep).size()), 4);
    QCOMPARE(int(ostrel::matchCandidates(deep + "/-", "", "")->size()), 1);
    // Longer than any path the system takes: no suggestion, no failure.
    const std::string tooLong = deep + "/" + std::string(5000, 'x');
    QVERIFY(ostrel::matchCandidates(tooLong, "", "")->empty());
    QCOMPARE(ostrel::queryText(tooLong), TextKind::Missing);
    // A NUL names no file, even when the part before it exists.
    QCOMPARE(ostrel::queryText(deep + std::string(1, '\0') + "x"), TextKind::Missing);
    QVERIFY(!fileIsExec(deep + "/-rf" + std::string(1, '\0')));
  }

  // The system would see only the bytes before a NUL, so a path holding one
  // names no folder, whatever the part before it names.
  void nulNamesNoFolder_data() {
    QTest::addColumn<QByteArray>("tail");
    QTest::newRow("NUL at the end") << QByteArray("\0", 1);
    QTest::newRow("NUL before more path") << QByteArray("\0/l", 3);
  }
  void nulNamesNoFolder() {
    QFETCH(QByteArray, tail);
    const std::string dir = at("@/opt/t").toStdString() + tail.toStdString();
    QVERIFY(listDir(dir).empty());
    QVERIFY(matchInPath(dir, "").empty());
    QVERIFY(!isListableDir(dir));
  }

  void thousandPathEntries() {
    std::string pathVar;
    for (int i = 0; i < 1000; ++i) {
      const QString entries[] = {"", "relative", "/missing/" + QString::number(i), "/proc/1/root",
                                 at("@/opt/p1")};
      pathVar += entries[i % 5].toStdString() + ":";
    }
    const auto found = ostrel::matchCandidates("gitk", "", pathVar);
    QVERIFY(found.has_value());
    QCOMPARE(int(found->size()), 200);  // once per listed @/opt/p1
  }

  void queryText() {
    QCOMPARE(ostrel::queryText(at("@/opt/t").toStdString()), TextKind::Directory);
    QCOMPARE(ostrel::queryText(at("@/opt/t/rlink").toStdString()), TextKind::Directory);
    QCOMPARE(ostrel::queryText(at("@/opt/t/readme").toStdString()), TextKind::File);
    QCOMPARE(ostrel::queryText(""), TextKind::Missing);
    QCOMPARE(ostrel::queryText(at("@/opt/nothing").toStdString()), TextKind::Missing);
  }
};

QTEST_GUILESS_MAIN(TestSearch)
#include "tst_search.moc"
