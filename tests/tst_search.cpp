/*
 * Checks how paths are cleaned, joined and split, how folders are read, and which suggestions a
 * command text brings, against files made for the purpose. One file system object serves the whole
 * run, so what it keeps from one test is still there in the next. The small helpers give each call
 * a new request, and those about the command text also wrap both in a lookup. Most rules are
 * tables: a function ending in _data fills the rows, and its namesake fetches one row and
 * compares. In the tables on the example tree, @ becomes the root inside the test body.
 */
#include <fcntl.h>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "core/files.h"
#include "core/suggest.h"
#include "fixtures.h"
#include "stalled_mount.h"

using namespace ostrel;

namespace {

// Takes the paths by value, so the sort works on a copy and the caller's order stays. Sorting
// first lets a test compare a listing without relying on the order in which it arrived.
QStringList toList(ostrel::PathList paths) {
  std::sort(paths.begin(), paths.end());
  QStringList out;
  for (const auto& p : paths) out << QString::fromStdString(p);
  return out;
}

}  // namespace

// The path rules, the file system as the rules read it, and the suggestion
// rule, on the example tree of fixtures.h; @ stands for its root.
class TestSearch : public QObject {
  Q_OBJECT

  FileSystem files;

  // The predicate accepts everything, so an entry absent from the result was left out by the file
  // system object itself, not by the caller's choice.
  PathList listDir(const std::string& dir) {
    Request request;
    return files.programsAndFolders(
        dir, [](const std::string&) { return true; }, request);
  }
  PathList matchInPath(const std::string& dir, const std::string& prefix) {
    Request request;
    return files.namesBeginning(dir, prefix, request);
  }
  std::optional<FolderContents> readFolder(const std::string& dir) {
    Request request;
    return files.readFolder(dir, request);
  }
  // Inside the class the bare name finds this member first, so the ostrel:: prefix is needed to
  // reach the function under test; matchCandidates() and queryText() below need it for the same
  // reason. The request is declared before the lookup that is built on it and so outlives it.
  Suggestions suggest(const std::string& text, const std::string& home, const std::string& path) {
    Request request;
    SystemLookup lookup(files, request);
    return ostrel::suggest(text, home, path, lookup);
  }
  std::optional<PathList> matchCandidates(const std::string& text, const std::string& home,
                                          const std::string& path) {
    Request request;
    SystemLookup lookup(files, request);
    return ostrel::matchCandidates(text, home, path, lookup);
  }
  TextKind queryText(const std::string& text) {
    Request request;
    SystemLookup lookup(files, request);
    return ostrel::queryText(text, lookup);
  }

  fixture::TempDir root;
  fixture::TempDir workDir;  // holds none of the names above
  // Optional because the folder is entered in initTestCase(), not on construction. Declared after
  // workDir, so it is destroyed before the folder it stands in.
  std::optional<fixture::WorkingDir> inWorkDir;
  // Empty until initTestCase() sets it; before that, at() would turn "@/opt" into "/opt".
  QString r;

  // Replaces each @ in its own copy of the text, so a whole PATH value or a space-separated list
  // of paths can be converted in one call.
  QString at(QString text) const { return text.replace('@', r); }

 private slots:
  // QtTest runs this before the first test. Entering the work folder gives relative texts and
  // empty PATH pieces a known place to be read against; otherwise the results would depend on
  // where the test was started.
  void initTestCase() {
    r = root.path();
    fixture::makeExampleTree(r);
    inWorkDir.emplace(workDir.path());
  }

  // Absolute and relative paths differ when ".." has nothing left to cancel: at the root it is
  // dropped, at a relative start it is kept. In "a/../../b" the first ".." cancels a, the second
  // stays, and the result is "../b".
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

  // An empty part is skipped instead of adding a slash, and the joined text is cleaned, so "" and
  // "./ls" give "ls". Two empty parts stay empty, although cleanPath() turns an empty path into
  // ".".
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

  // The parent is what stands before the last slash, not the folder above the one named:
  // "/usr/bin/" has an empty last part and so yields "/usr/bin", just as "/usr/bin/l" does.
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

  // The folder also holds readme and rlink, which readFolderKeepsEveryEntry() sees. They are
  // missing here because a listing for commands leaves out files that cannot run and links to
  // folders. A real folder is marked by a trailing slash, and a slash after the folder's own name
  // must not change the count.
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
    // The empty piece between the two colons and the folder that does not exist must add nothing
    // to any row below.
    const QString path = "@/opt/p1::@/opt/p2:@/missing";
    const QString home = "@/home/ann";
    // The areas travel through the table as int, which a QtTest column takes without the enum
    // being declared as a meta type.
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
    // Suggestions are cleaned paths, so none of them begins with a text that holds a double slash,
    // although "@/opt/t/r" finds three.
    QTest::newRow("unclean text matches nothing") << "@/opt//t/r" << home << path << history << "";
    QTest::newRow("link to directory not listed") << "@/opt/t/rl" << home << path << history << "";
    QTest::newRow("prefix search in every piece")
        << "g" << home << path << paths
        << "@/opt/p1/git @/opt/p1/gitk @/opt/p1/gnome @/opt/p2/git @/opt/p2/gitx";
    // "g" is answered from both PATH folders, but the full name of a program leaves one row:
    // neither gitk beside it nor the git and gitx of p2 are offered.
    QTest::newRow("exact executable stops the piece")
        << "git" << home << path << paths << "@/opt/p1/git";
    // A folder found through PATH comes without the slash that the directory rule adds, as in
    // "@/opt/t/rc.d/".
    QTest::newRow("directory candidate without slash")
        << "gnome" << home << path << paths << "@/opt/p1/gnome";
    QTest::newRow("slash inside a name") << "bin/ls" << home << path << history << "";
    // The tilde becomes the home path, which then acts as a prefix: "@/home/ann" begins both ann
    // and anna. With the slash of the next row, the content of ann is listed instead.
    QTest::newRow("tilde") << "~" << home << path << paths << "@/home/ann/ @/home/anna/";
    QTest::newRow("tilde slash") << "~/" << home << path << paths << "@/home/ann/a~bc";
    QTest::newRow("only the leading tilde")
        << "~/a~b" << home << path << paths << "@/home/ann/a~bc";
    // The PATH folders themselves are expected, in line with the "empty second" row of
    // joinPath_data(): a folder joined with an empty name is that folder.
    QTest::newRow("tilde without home") << "~"
                                        << "" << path << paths << "@/opt/p1 @/opt/p2";
    QTest::newRow("no PATH") << "git" << home << "" << history << "";
  }
  // The slot without parameters is what QtTest runs; the call inside picks the helper of the same
  // name by its three arguments.
  void suggest() {
    QFETCH(QString, text);
    QFETCH(QString, home);
    QFETCH(QString, pathVar);
    QFETCH(int, area);
    QFETCH(QString, expected);
    const Suggestions found =
        suggest(at(text).toStdString(), at(home).toStdString(), at(pathVar).toStdString());
    QCOMPARE(int(found.area), area);
    QStringList shown;
    for (const auto& p : found.paths) shown << QString::fromStdString(p);
    // Splitting an empty string yields a list with one empty element, so a row that expects
    // nothing needs an empty list of its own. The order is compared as it came, without sorting,
    // because display order is part of the rule.
    QCOMPARE(shown, expected.isEmpty() ? QStringList() : at(expected).split(' '));
  }

  // A kept listing shows every change made between two keystrokes, also
  // one that leaves the folder's modification time as it was; whether the
  // file system here is one whose listings are kept or not.
  void keptListingsFollowChanges_data() {
    // The first column selects the branch in the test body, so a new row needs a matching branch
    // there. The chmod row changes a file and not the folder's entries, which leaves the folder's
    // own modification time alone.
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
    // The trailing slash makes the text list the folder, and the empty home and PATH keep other
    // rules from adding rows. File names alone are compared, since the folder differs on each run.
    const auto names = [&] {
      QStringList out;
      for (const auto& p : suggest(d.toStdString() + "/", "", "").paths)
        out << QFileInfo(QString::fromStdString(p)).fileName();
      return out;
    };
    // This first reading has to come before the change: it gives the file system object a listing
    // to keep, without which the second reading would prove nothing about kept ones.
    QCOMPARE(names(), (QStringList{"a", "b"}));
    // Taken before the change, so that the "same tick" row can put the old times back afterwards.
    struct stat before;
    QCOMPARE(stat(QFile::encodeName(d).constData(), &before), 0);
    if (change == "create" || change == "same tick") fixture::makeFile(d + "/new", 0755);
    if (change == "remove") QVERIFY(QFile::remove(d + "/b"));
    if (change == "rename") QVERIFY(QFile::rename(d + "/b", d + "/c"));
    if (change == "chmod") QCOMPARE(chmod(QFile::encodeName(d + "/plain").constData(), 0755), 0);
    // Sets the folder's access and modification times back to what they were before the new file,
    // so a comparison of modification times alone would miss it.
    if (change == "same tick") {
      const timespec times[2] = {before.st_atim, before.st_mtim};
      QCOMPARE(utimensat(AT_FDCWD, QFile::encodeName(d).constData(), times, 0), 0);
    }
    QCOMPARE(names(), after);
  }

  void sortBytes_data() {
    QTest::addColumn<QStringList>("input");
    QTest::addColumn<QStringList>("sorted");
    // Byte values decide, not the alphabet: B is 0x42 and a is 0x61. In the next row the slash,
    // 0x2F, puts "/a/b/" before "/a/bc", and the shorter "/a/b" comes before both.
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

  // Bytes must compare as unsigned: 0xE9 is 233 and follows z, which is 122. Read as a signed char
  // it would be -23 and come first.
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
    // Opened by its raw bytes, because a lone 0xE9 is not valid UTF-8 and would not survive the
    // way through QString. The chmod below is needed since fopen() creates files without execute
    // permission.
    std::FILE* f = std::fopen(odd.c_str(), "w");
    QVERIFY(f != nullptr);
    std::fclose(f);
    chmod(odd.c_str(), 0755);
    QCOMPARE(listDir(base), ostrel::PathList{odd});
  }

  // A picker sees every entry, links as what they lead to; a folder that
  // cannot be read answers nothing.
  void readFolderKeepsEveryEntry() {
    // The names come without their folder and are compared unsorted, so readFolder() itself has to
    // deliver both lists in byte order. A path that names a file, as in the last check, counts as
    // a folder that cannot be read.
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
    // Mode 0300 leaves write and search permission but takes away reading: the folder can be
    // entered, yet its names cannot be listed.
    const fixture::ModeGuard unreadable(dir.path() + "/sub", 0300);
    QVERIFY(listDir((dir.path() + "/sub").toStdString()).empty());
  }

  // The resolver walks a path itself, one component at a time; it answers
  // what stat() answers, for the user running it, "." and ".." included.
  // Run as a user other than root, whom no search permission stops.
  void resolverAnswersAsStat_data() {
    QTest::addColumn<QString>("path");  // below the fixture's folder
    for (const char* path : {"file",
                             "file/.",
                             "file/..",
                             "file/",
                             "dir/.",
                             "dir/..",
                             "dir/./inner/.",
                             "unsearchable",
                             "unsearchable/",
                             "unsearchable/.",
                             "unsearchable/..",
                             "unsearchable/inner",
                             "lnk/..",
                             "lnk/../onlyThere",
                             "lnk/../file",
                             "dangling",
                             "dangling/..",
                             "loop/.",
                             "/..",
                             "/."}) {
      QTest::newRow(path) << QString(path);
    }
  }
  // The expected answer is taken from stat() on the same tree, not written down. lnk leads to
  // other/sub, so "lnk/../onlyThere" exists and "lnk/../file" does not; cutting "lnk/.." out of
  // the text first would give the opposite.
  void resolverAnswersAsStat() {
    QFETCH(QString, path);
    fixture::TempDir dir;
    const QString d = dir.path();
    fixture::makeFile(d + "/file", 0755);
    fixture::makeFile(d + "/dir/inner/x", 0755);
    fixture::makeFile(d + "/unsearchable/inner", 0755);
    fixture::makeFile(d + "/other/onlyThere", 0755);
    fixture::makeDir(d + "/other/sub");
    fixture::makeLink(d + "/other/sub", d + "/lnk");
    fixture::makeLink("missing", d + "/dangling");
    fixture::makeLink("loop", d + "/loop");
    // Without search permission the folder itself can still be looked up, but nothing through it,
    // not even "." or "..".
    const fixture::ModeGuard unsearchable(d + "/unsearchable", 0644);
    // The rows "/.." and "/." are used as they stand, to test the root of the system; the others
    // are placed below the temporary folder.
    const std::string full =
        path.startsWith('/') ? path.toStdString() : (d + "/" + path).toStdString();
    struct stat expected;
    const bool exists = ::stat(full.c_str(), &expected) == 0;
    Request request;
    const std::optional<struct stat> resolved = files.status(full, request);
    QCOMPARE(resolved.has_value(), exists);
    if (exists) {
      // An inode number is unique only within one device, so both numbers together show that the
      // same file was reached.
      QCOMPARE(resolved->st_ino, expected.st_ino);
      QCOMPARE(resolved->st_dev, expected.st_dev);
    }
  }

  // Suggestions are joined paths, cleaned, so a folder is listed as they
  // name it: "lnk/.." lists the folder that holds lnk, whose names they are.
  void linkThenDotDotListsTheFolderHoldingTheLink() {
    fixture::TempDir dir;
    const std::string d = dir.path().toStdString();
    fixture::makeFile(dir.path() + "/here/tool", 0755);
    fixture::makeFile(dir.path() + "/other/onlyThere", 0755);
    fixture::makeDir(dir.path() + "/other/sub");
    fixture::makeLink(dir.path() + "/other/sub", dir.path() + "/here/lnk");
    // The text is cleaned to "here" before the folder is read. lnk itself is a link to a folder
    // and is not listed, which leaves tool. The prefix "o" below would find onlyThere if the
    // system had followed the link first.
    QCOMPARE(listDir(d + "/here/lnk/.."), PathList{d + "/here/tool"});
    QCOMPARE(matchInPath(d + "/here/lnk/..", "o"), PathList{});
  }

  // Results stay relative to the working directory, and listing "." puts no "./" before the names:
  // "bin/", not "./bin/".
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
      // Each file is closed at once, since the loop would otherwise run out of descriptors long
      // before its end.
      const int fd = open((base + "/x" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0755);
      QVERIFY(fd >= 0);
      close(fd);
    }
    ostrel::PathList listed = listDir(base);
    QCOMPARE(int(listed.size()), kEntries);
    ostrel::sortBytes(listed);
    QCOMPARE(listed.front(), base + "/x0");
    // x9999 itself and the ten names x99990 to x99999 make 11.
    QCOMPARE(int(matchInPath(base, "x9999").size()), 11);
  }

  void hostileNamesAndLengths() {
    fixture::TempDir dir;
    std::string deep = dir.path().toStdString();
    // Each round adds 201 bytes, so the path ends between 3800 and 4000 bytes: close to Linux's
    // limit of 4096, with room for the short names below. Each part stays under the usual 255
    // bytes for a name.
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
    QCOMPARE(int(matchCandidates(deep + "/-", "", "")->size()), 1);
    // Longer than any path the system takes: no suggestion, no failure.
    const std::string tooLong = deep + "/" + std::string(5000, 'x');
    QVERIFY(matchCandidates(tooLong, "", "")->empty());
    QCOMPARE(queryText(tooLong), TextKind::Missing);
    // A NUL names no file, even when the part before it exists.
    QCOMPARE(queryText(deep + std::string(1, '\0') + "x"), TextKind::Missing);
    Request request;
    // The NUL is appended as a std::string of length one, because a string literal would end at
    // it. The part before it is a file made above, so an answer here would mean the path had been
    // cut short.
    QVERIFY(!files.status(deep + "/-rf" + std::string(1, '\0'), request));
  }

  // The system would see only the bytes before a NUL, so a path holding one
  // names no folder, whatever the part before it names.
  void nulNamesNoFolder_data() {
    // The length is given with each row, since a QByteArray made from a plain literal stops at the
    // first NUL. "\0/l" is three bytes: NUL, slash, l.
    QTest::addColumn<QByteArray>("tail");
    QTest::newRow("NUL at the end") << QByteArray("\0", 1);
    QTest::newRow("NUL before more path") << QByteArray("\0/l", 3);
  }
  void nulNamesNoFolder() {
    QFETCH(QByteArray, tail);
    // Without the tail this is a folder with four listed entries, so a path cut at the NUL would
    // show itself in each of the three checks.
    const std::string dir = at("@/opt/t").toStdString() + tail.toStdString();
    QVERIFY(listDir(dir).empty());
    QVERIFY(matchInPath(dir, "").empty());
    QVERIFY(!readFolder(dir));
  }

  // Five kinds of entry take turns, so each occurs 200 times, and a folder that is named again is
  // searched and reported again. The empty and the relative entries fall into the work folder,
  // which holds no gitk.
  void thousandPathEntries() {
    std::string pathVar;
    for (int i = 0; i < 1000; ++i) {
      const QString entries[] = {"", "relative", "/missing/" + QString::number(i), "/proc/1/root",
                                 at("@/opt/p1")};
      pathVar += entries[i % 5].toStdString() + ":";
    }
    const auto found = matchCandidates("gitk", "", pathVar);
    QVERIFY(found.has_value());
    QCOMPARE(int(found->size()), 200);  // once per listed @/opt/p1
  }

  // A call is charged to the mount that answers it. With the mount of /proc
  // stalled (a call into it unanswered), a path through a link into it
  // fails at once and names that mount; the folder that holds the link,
  // and every other path, still answer. Once the call comes back, so does
  // the link.
  void linkIntoAStalledMountIsChargedThere() {
    fixture::TempDir dir;
    fixture::makeLink("/proc/self", dir.path() + "/into");
    fixture::makeFile(dir.path() + "/tool", 0755);
    const std::string d = dir.path().toStdString();
    const MountId proc = files.mounts().mountOf("/proc");
    // The test needs two separate mounts: if the temporary folder lay on the stalled one, nothing
    // beside the link could answer.
    QVERIFY(proc != files.mounts().mountOf(d));
    fixture::StalledMount stalled(files.mounts(), proc);
    Request through;
    QVERIFY(!files.status(d + "/into/status", through));
    QCOMPARE(through.met(), std::set<MountId>{proc});
    // The link would be absent from the listing even without the stall, because it leads to a
    // folder. What shows that the listing ran into the stalled mount is the set it reports, while
    // tool is still found.
    Request listing;
    QCOMPARE(files.programsAndFolders(
                 d, [](const std::string&) { return true; }, listing),
             PathList{d + "/tool"});
    QCOMPARE(listing.met(), std::set<MountId>{proc});
    Request beside;
    QVERIFY(files.status(d + "/tool", beside).has_value());
    QVERIFY(beside.met().empty());
    stalled.letGo();
    // A new request, so that nothing the earlier ones met while the mount was stalled can affect
    // this answer.
    Request after;
    QVERIFY(files.status(d + "/into/status", after).has_value());
  }

  void whatTheTextNames() {
    // A link counts as what it leads to, so rlink is a directory here although the listing rule
    // does not offer it. An empty text names nothing, even though cleanPath() would turn it into
    // ".".
    QCOMPARE(queryText(at("@/opt/t").toStdString()), TextKind::Directory);
    QCOMPARE(queryText(at("@/opt/t/rlink").toStdString()), TextKind::Directory);
    QCOMPARE(queryText(at("@/opt/t/readme").toStdString()), TextKind::File);
    QCOMPARE(queryText(""), TextKind::Missing);
    QCOMPARE(queryText(at("@/opt/nothing").toStdString()), TextKind::Missing);
  }
};

// Runs with a QCoreApplication, so no display is needed. The class stands in a source file, so the
// output of moc is included below it; without that the Q_OBJECT class would not link.
QTEST_GUILESS_MAIN(TestSearch)
#include "tst_search.moc"
