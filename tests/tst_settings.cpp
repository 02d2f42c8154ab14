/*
 * Checks how the two remembered folders travel between the globals lastFileDir and lastFolderDir
 * and a JSON file below HOME. The codec is tested first on bytes alone, through decodeConfig and
 * encodeConfig. The later tests go through load and save with a real file, and compare both what
 * is printed and what is stored. Since the folders are process-wide, init() and cleanup() must
 * bracket each test, and a test clears them again before a load whose result it wants to see.
 */
#include <sys/stat.h>

#include <QtTest>
#include <optional>

#include "core/settings.h"
#include "fixtures.h"
#include "stdout_capture.h"
#include "ui/settings.h"

using namespace ostrel;

namespace {

// JSON written with single quotes, for readable tables.
QByteArray j(const char* text) { return QByteArray(text).replace('\'', '"'); }

// Ways to make the settings path unusable; failuresAreReportedAndChangeNothing() builds the chosen
// one after init() has made the home.
enum class Breakage { FolderInPlace, HomeIsAFile, NoHome };

}  // namespace

// Lets Breakage be a column of a test table. The macro specializes a Qt template, so it has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Breakage)

// Each test has a HOME of its own and starts without remembered folders.
class TestSettings : public QObject {
  Q_OBJECT

  std::optional<fixture::TempHome> home;
  // Fixed by init() from the temporary home. It does not follow when a test points HOME elsewhere.
  QString file;
  // The folders as they were before the test, put back by cleanup().
  MyConfig before;

  void resetFolders() {
    lastFileDir.clear();
    lastFolderDir.clear();
  }

  // As the window takes the file: what was read becomes its folders.
  static void load() {
    // With no config the globals keep their values, which the tests expecting "/kept" after a
    // failed load rely on.
    if (const auto config = loadConfig()) {
      lastFileDir = config->fileDir;
      lastFolderDir = config->folderDir;
    }
  }
  // Static like load(), so that either can be handed to captureStdout() without an object.
  static void save() { saveConfig({lastFileDir, lastFolderDir}); }

 private slots:
  // The home comes first because the path is built from it, and the folders are copied before they
  // are cleared.
  void init() {
    home.emplace();
    file = home->path() + "/.config/ostrel/config.json";
    before = {lastFileDir, lastFolderDir};
    resetFolders();
  }

  // Qt Test calls this after a failed test too, so folders set by a test that returned early do
  // not reach the next one.
  void cleanup() {
    lastFileDir = before.fileDir;
    lastFolderDir = before.folderDir;
    home.reset();
  }

  // Where ok is false the two folder columns are only fillers: decode() returns before it reads
  // them.
  void decode_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("fileDir");
    QTest::addColumn<QByteArray>("folderDir");
    QTest::newRow("as written") << j("{'filedir':'/a','folderdir':'/b'}") << true
                                << QByteArray("/a") << QByteArray("/b");
    QTest::newRow("white space around") << QByteArray(" \n{ \"filedir\" : \"/a\" }\n\t") << true
                                        << QByteArray("/a") << QByteArray();
    QTest::newRow("capitals") << j("{'FILEDIR':'/a','FOLDERDIR':'/b'}") << true << QByteArray("/a")
                              << QByteArray("/b");
    QTest::newRow("field names") << j("{'FileDir':'/a','FolderDir':'/b'}") << true
                                 << QByteArray("/a") << QByteArray("/b");
    QTest::newRow("underscore is another key")
        << j("{'file_dir':'/a','folder-dir':'/b'}") << true << QByteArray() << QByteArray();
    // Keys match whatever their case, so both write one field and the later "/b" wins, although
    // the earlier key is the exact spelling.
    QTest::newRow("last repeated key counts")
        << j("{'filedir':'/a','FileDir':'/b'}") << true << QByteArray("/b") << QByteArray();
    // The same rule in the other order: the later value wins because of its place, not its
    // spelling.
    QTest::newRow("exact key after folded")
        << j("{'FILEDIR':'/b','filedir':'/a'}") << true << QByteArray("/a") << QByteArray();
    QTest::newRow("null leaves empty")
        << j("{'filedir':null,'folderdir':'/b'}") << true << QByteArray() << QByteArray("/b");
    // A null counts as a value here: coming last, it empties the field instead of leaving "/a".
    QTest::newRow("null as last value")
        << j("{'filedir':'/a','filedir':null}") << true << QByteArray() << QByteArray();
    QTest::newRow("top-level null") << QByteArray("null") << true << QByteArray() << QByteArray();
    // The inner filedir holds a number, which would fail the file if known keys were matched below
    // the top level.
    QTest::newRow("unknown keys skipped")
        << j("{'x':{'filedir':1,'y':[1,{}]},'filedir':'/a','z':true}") << true << QByteArray("/a")
        << QByteArray();
    QTest::newRow("escapes")
        << QByteArray("{\"filedir\":\"\\u003c\\u0026\\u003e \\\"q\\\" \\\\ \\t\\u4e2d\"}") << true
        << QByteArray("<&> \"q\" \\ \t中") << QByteArray();
    QTest::newRow("invalid UTF-8 becomes U+FFFD")
        << QByteArray("{\"filedir\":\"/caf\xE9\"}") << true << QByteArray("/caf\xEF\xBF\xBD")
        << QByteArray();
    // 100000 open brackets would exhaust the stack of a decoder that used a large frame for each
    // level, even for a value it skips.
    QTest::newRow("deeply nested unknown value")
        << "{\"x\":" + QByteArray(100000, '[') + QByteArray(100000, ']') + ",\"filedir\":\"/a\"}"
        << true << QByteArray("/a") << QByteArray();
    // 1e400 is valid JSON but beyond a double, whose largest value is about 1.8e308. Under an
    // unknown key it must not cost the user the known ones.
    QTest::newRow("out-of-range number under an unknown key")
        << j("{'x':1e400,'filedir':'/tmp'}") << true << QByteArray("/tmp") << QByteArray();
    // A 1 with 400 zeros is out of range without any exponent; -1E+999 covers the sign, the
    // capital E and the plus.
    QTest::newRow("out-of-range numbers deep in an unknown value")
        << "{\"x\":[-1E+999,{\"y\":1" + QByteArray(400, '0') + "}],\"folderdir\":\"/b\"}" << true
        << QByteArray() << QByteArray("/b");
    // Digits inside a string are text. The second value starts with an escaped quote, so code that
    // took it for the string's end would see a bare 1e400.
    QTest::newRow("number-like text in strings")
        << QByteArray("{\"filedir\":\"1e400\",\"folderdir\":\"\\\"1e400\"}") << true
        << QByteArray("1e400") << QByteArray("\"1e400");
    QTest::newRow("lone surrogate under an unknown key")
        << QByteArray("{\"\\udc00\":\"\\ud800\",\"filedir\":\"/a\"}") << true << QByteArray("/a")
        << QByteArray();
    QTest::newRow("lone surrogates read as U+FFFD")
        << QByteArray("{\"filedir\":\"a\\ud800\\u0041\\ud83d\\ude00\\udc00\"}") << true
        << QByteArray(
               "a\xEF\xBF\xBD"
               "A\xF0\x9F\x98\x80\xEF\xBF\xBD")
        << QByteArray();
    // The JSON holds two backslashes, which make one, and then the plain letters ud800; no
    // surrogate is involved.
    QTest::newRow("escaped backslash before u") << QByteArray("{\"filedir\":\"\\\\ud800\"}") << true
                                                << QByteArray("\\ud800") << QByteArray();
    QTest::newRow("out-of-range number for a known key")
        << j("{'filedir':1e400}") << false << QByteArray() << QByteArray();
    // Being lenient about size does not extend to syntax: JSON wants a digit before the point,
    // even under an unknown key.
    QTest::newRow("malformed big number")
        << j("{'x':.5e400,'filedir':'/a'}") << false << QByteArray() << QByteArray();
    QTest::newRow("big number with a leading zero")
        << j("{'x':01e400,'filedir':'/a'}") << false << QByteArray() << QByteArray();
    QTest::newRow("big number glued to a word")
        << j("{'x':1e400x,'filedir':'/a'}") << false << QByteArray() << QByteArray();
    QTest::newRow("deeply nested, unclosed")
        << QByteArray(100000, '[') << false << QByteArray() << QByteArray();
    QTest::newRow("white space only") << QByteArray("\n") << false << QByteArray() << QByteArray();
    // The good folderdir comes first and is still not handed out: the result is an error in place
    // of a config.
    QTest::newRow("number fails the whole file")
        << j("{'folderdir':'/b','filedir':1}") << false << QByteArray() << QByteArray();
    QTest::newRow("object for a known key")
        << j("{'filedir':{}}") << false << QByteArray() << QByteArray();
    QTest::newRow("text after the object")
        << j("{'filedir':'/a'} x") << false << QByteArray() << QByteArray();
    QTest::newRow("top-level array") << j("['/a']") << false << QByteArray() << QByteArray();
    QTest::newRow("top-level string") << j("'/a'") << false << QByteArray() << QByteArray();
    QTest::newRow("unterminated") << j("{'filedir':'/a'") << false << QByteArray() << QByteArray();
  }
  void decode() {
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    QFETCH(QByteArray, fileDir);
    QFETCH(QByteArray, folderDir);
    const auto result = decodeConfig(json.toStdString());
    // Checked before any std::get, which throws when the variant holds the other alternative.
    QCOMPARE(std::holds_alternative<MyConfig>(result), ok);
    if (!ok) {
      QVERIFY(!std::get<std::string>(result).empty());
      return;
    }
    QCOMPARE(QByteArray::fromStdString(std::get<MyConfig>(result).fileDir), fileDir);
    QCOMPARE(QByteArray::fromStdString(std::get<MyConfig>(result).folderDir), folderDir);
  }

  void encode_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("written");
    QTest::newRow("empty") << QByteArray() << j("''");
    QTest::newRow("quote and backslash") << QByteArray("a\"b\\c") << QByteArray("\"a\\\"b\\\\c\"");
    QTest::newRow("named controls")
        << QByteArray("\b\t\n\f\r") << QByteArray("\"\\b\\t\\n\\f\\r\"");
    // Controls without a short escape take the four-digit form with lowercase hex.
    QTest::newRow("other controls")
        << QByteArray("\x01\x1f", 2) << QByteArray("\"\\u0001\\u001f\"");
    QTest::newRow("html characters")
        << QByteArray("<&>") << QByteArray("\"\\u003c\\u0026\\u003e\"");
    QTest::newRow("line separators")
        << QByteArray("\u2028\u2029") << QByteArray("\"\\u2028\\u2029\"");
    // 0xFF occurs in no UTF-8 text. It is replaced by the raw bytes of U+FFFD, not by an escape.
    QTest::newRow("invalid byte") << QByteArray("a\xFFz") << QByteArray("\"a\xEF\xBF\xBDz\"");
    QTest::newRow("chinese and slash as they are")
        << QByteArray("/文件/x y") << QByteArray("\"/文件/x y\"");
  }
  void encode() {
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, written);
    // Compares the whole output, so key order and the absence of spaces are fixed as well.
    QCOMPARE(QByteArray::fromStdString(encodeConfig({value.toStdString(), "/f"})),
             "{\"filedir\":" + written + ",\"folderdir\":\"/f\"}");
  }

  void oddNamesRoundTrip() {
    // Both values are valid UTF-8, as an exact round trip requires: an invalid byte would come
    // back as U+FFFD.
    const MyConfig config{"/a&b/<c>/\"d\"\\e\n\u2028/文", std::string("/\x7f/\x01", 4)};
    const auto back = decodeConfig(encodeConfig(config));
    QVERIFY(std::holds_alternative<MyConfig>(back));
    QVERIFY(std::get<MyConfig>(back) == config);
  }

  void firstRunPrintsOpenErrorAndSaves() {
    resetFolders();
    QByteArray printed = fixture::captureStdout(load);
    QCOMPARE(printed, "open " + file.toUtf8() + ": " + fixture::errorText(ENOENT) + "\n");
    QVERIFY(lastFileDir.empty() && lastFolderDir.empty());
    lastFileDir = "/home/u/My Files";
    printed = fixture::captureStdout(save);
    QCOMPARE(printed, "save config " + file.toUtf8() + "\n");
    QFile saved(file);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), j("{'filedir':'/home/u/My Files','folderdir':''}"));
    // Readable by all, as far as the user's umask allows.
    const mode_t umaskNow = umask(0);
    // The umask can only be read by setting it, so it is put back at once, before it can affect a
    // new file.
    umask(umaskNow);
    struct stat st;
    QCOMPARE(stat(QFile::encodeName(file).constData(), &st), 0);
    // The mask 07777 drops the file type bits. A umask of 022 leaves 0644, one of 077 leaves 0600.
    QCOMPARE(st.st_mode & 07777, 0644 & ~umaskNow);
    // Cleared so that the folder found below can only have come from the file.
    resetFolders();
    QCOMPARE(fixture::captureStdout(load), QByteArray());
    QCOMPARE(lastFileDir, std::string("/home/u/My Files"));
  }

  void loadStopsEarly_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("message");
    // A file of no bytes is passed over in silence, while a lone newline is reported as bad JSON.
    QTest::newRow("empty file, no message") << QByteArray() << false;
    QTest::newRow("one newline") << QByteArray("\n") << true;
    QTest::newRow("one bad field") << j("{'filedir':1,'folderdir':'/b'}") << true;
    // The length is given because the text starts with a zero byte, where a C string would end.
    QTest::newRow("binary garbage") << QByteArray("\x00\xff\x13{", 4) << true;
  }
  void loadStopsEarly() {
    QFETCH(QByteArray, content);
    QFETCH(bool, message);
    fixture::makeFile(file, 0644, content);
    resetFolders();
    const QByteArray printed = fixture::captureStdout(load);
    // True for exactly one finished line; empty output gives false.
    QCOMPARE(printed.endsWith('\n') && printed.count('\n') == 1, message);
    QVERIFY(lastFileDir.empty() && lastFolderDir.empty());
  }

  // The window never waits on the file: it is read and written on the
  // store's thread, which a HOME that does not answer may hold. A folder
  // picked before the file was read stays; the other comes from the file.
  void windowNeverWaitsOnTheFile() {
    fixture::makeFile(file, 0644, QByteArray::fromStdString(encodeConfig({"/files", "/folders"})));
    SerialJobs store;
    std::promise<void> answer;
    // Holds the store's thread until the promise is set, as a file system that does not answer
    // would. The future is shared because a plain one would make the lambda impossible to copy.
    store.post([held = answer.get_future().share()] { held.wait(); });
    {
      // The scope ends the SettingsFile while the store is still held, so neither catchUp() nor
      // its end may wait for the file.
      SettingsFile settings(store);
      settings.catchUp();
      QVERIFY(lastFileDir.empty());
      lastFolderDir = "/picked";
    }
    QCOMPARE(fixture::contents(file),
             QByteArray::fromStdString(encodeConfig({"/files", "/folders"})));
    // The store is released inside the capture, so that what its thread prints is caught, and
    // finish() waits for the queued work before the file is compared.
    const QByteArray printed = fixture::captureStdout([&answer, &store] {
      answer.set_value();
      QVERIFY(store.finish(std::chrono::seconds(10)));
    });
    QCOMPARE(printed, "save config " + file.toUtf8() + "\n");
    QCOMPARE(fixture::contents(file),
             QByteArray::fromStdString(encodeConfig({"/files", "/picked"})));
  }

  void saveKeepsModeAndWritesThroughLinks() {
    fixture::makeFile(home->path() + "/real.json", 0600, "old content that is longer");
    // The link's folder has to exist before the link can be made in it.
    QDir().mkpath(QFileInfo(file).path());
    fixture::makeLink(home->path() + "/real.json", file);
    lastFileDir = "/x";
    lastFolderDir = "/y";
    fixture::captureStdout(save);
    // Replacing the path with a new file would have left a plain file here and the real one
    // unchanged.
    QVERIFY(QFileInfo(file).isSymLink());
    QFile real(home->path() + "/real.json");
    QVERIFY(real.open(QIODevice::ReadOnly));
    QCOMPARE(real.readAll(), j("{'filedir':'/x','folderdir':'/y'}"));
    // Qt's permission flags take one hex digit for each class of user, hence 0x7777 and not an
    // octal mask. Mode 0600 shows up as owner and as current user, 0x6600.
    QCOMPARE(real.permissions() & 0x7777,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
  }

  void readOnlyFileIsLeftAlone() {
    QVERIFY2(geteuid() != 0, "root writes every file: ctest runs this as another user");
    fixture::makeFile(file, 0444, "{}");
    const QByteArray printed = fixture::captureStdout(save);
    // The save is announced before the file is opened, so the announcement appears even when the
    // open fails.
    QCOMPARE(printed, "save config " + file.toUtf8() + "\nopen " + file.toUtf8() + ": " +
                          fixture::errorText(EACCES) + "\n");
    QFile kept(file);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("{}"));
  }

  void hugeFileIsRead() {
    const std::string big(10 * 1024 * 1024, 'a');
    fixture::makeFile(file, 0644, QByteArray::fromStdString(encodeConfig({"/" + big, "/b"})));
    resetFolders();
    QCOMPARE(fixture::captureStdout(load), QByteArray());
    // One more than the 10485760 letters, for the leading slash.
    QCOMPARE(lastFileDir.size(), big.size() + 1);
  }

  // Whatever keeps the file from being read or written, the start and the
  // end each report the system's error in one line, and the folders stay.
  void failuresAreReportedAndChangeNothing_data() {
    QTest::addColumn<Breakage>("breakage");
    QTest::addColumn<QString>("where");  // the file's path below HOME
    QTest::addColumn<QByteArray>("atStart");
    QTest::addColumn<int>("error");
    // Qt Test runs a data function before init(), when there is no home yet, so the rows hold only
    // the part below it. This local hides the member of the same name.
    const QString file = "/.config/ostrel/config.json";
    // A folder can be opened for reading and fails only at the read, but opening it for writing
    // fails at once. That is why only the start's verb varies between rows.
    QTest::newRow("a folder in the file's place")
        << Breakage::FolderInPlace << file << QByteArray("read") << EISDIR;
    QTest::newRow("HOME is a file")
        << Breakage::HomeIsAFile << "/plain" + file << QByteArray("open") << ENOTDIR;
    QTest::newRow("no HOME") << Breakage::NoHome << QString() << QByteArray("open") << ENOENT;
  }
  void failuresAreReportedAndChangeNothing() {
    QFETCH(Breakage, breakage);
    QFETCH(QString, where);
    QFETCH(QByteArray, atStart);
    QFETCH(int, error);
    // Declared outside the switch so that the changed HOME lasts through the load and the save
    // below.
    std::optional<fixture::EnvGuard> env;
    switch (breakage) {
      case Breakage::FolderInPlace: QDir().mkpath(file); break;
      case Breakage::HomeIsAFile:
        fixture::makeFile(home->path() + "/plain", 0644);
        env.emplace("HOME", QFile::encodeName(home->path() + "/plain").constData());
        break;
      case Breakage::NoHome: env.emplace("HOME", nullptr); break;
    }
    // Without a HOME the reported path is empty, not the temporary home's, so the line reads "open
    // : " and the error.
    const QByteArray path = where.isEmpty() ? QByteArray() : (home->path() + where).toUtf8();
    const QByteArray line = ": " + fixture::errorText(error) + "\n";
    lastFileDir = "/kept";
    QCOMPARE(fixture::captureStdout(load), atStart + " " + path + line);
    QCOMPARE(fixture::captureStdout(save), "save config " + path + "\nopen " + path + line);
    QCOMPARE(lastFileDir, std::string("/kept"));
  }

  void readOnlyHomeStoresNothing() {
    QVERIFY2(geteuid() != 0, "root writes every folder: ctest runs this as another user");
    QTemporaryDir readOnly;
    // Mode 0500 lets the owner list and enter the folder but create nothing in it. Declared after
    // the folder, the guard is destroyed before it.
    const fixture::ModeGuard mode(readOnly.path(), 0500);
    QVERIFY(mode.applied());
    fixture::EnvGuard env("HOME", QFile::encodeName(readOnly.path()).constData());
    const QByteArray where = readOnly.path().toUtf8() + "/.config/ostrel/config.json";
    lastFileDir = "/kept";
    // The save reports ENOENT too: the folders could not be made, so the open finds its path
    // missing.
    const QByteArray line = ": " + fixture::errorText(ENOENT) + "\n";
    QCOMPARE(fixture::captureStdout(load), "open " + where + line);
    QCOMPARE(fixture::captureStdout(save), "save config " + where + "\nopen " + where + line);
    QCOMPARE(lastFileDir, std::string("/kept"));
    // Hidden entries are included because .config starts with a dot and would otherwise be
    // overlooked.
    QVERIFY(QDir(readOnly.path()).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
  }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
