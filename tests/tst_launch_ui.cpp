#include <QListView>
#include <QPointer>
#include <QScopeGuard>

#include "core/settings.h"
#include "ui/keys.h"
#include "ui/launch.h"
#include "window_fixture.h"

using namespace ostrel;
using fixture::Ui;

// Records every widget shown as a window of its own while it lives, and
// closes it again, so that a message box cannot hold the test up.
class StrayWindows : public QObject {
 public:
  QStringList shown;

  StrayWindows() { qApp->installEventFilter(this); }
  ~StrayWindows() override { qApp->removeEventFilter(this); }
  StrayWindows(const StrayWindows&) = delete;
  StrayWindows& operator=(const StrayWindows&) = delete;

  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show && object->isWidgetType() &&
        static_cast<QWidget*>(object)->isWindow()) {
      shown << object->metaObject()->className();
      QMetaObject::invokeMethod(object, "close", Qt::QueuedConnection);
    }
    return false;
  }
};

// The argument entry and the two pickers. Each test starts with the entry
// empty and no remembered folders, and what it leaves there goes.
class TestLaunchUi : public QObject {
  Q_OBJECT

  Ui ui;
  QTemporaryDir dir;
  MyConfig foldersBefore;

  // Presses a picker button and returns the picker it opened.
  static QWidget* open(const char* label) {
    QTest::mouseClick(Ui::button(label), Qt::LeftButton);
    for (QWidget* picker : Ui::w().mainWindow->findChildren<QWidget*>("picker")) {
      if (picker->isVisible()) return picker;
    }
    return nullptr;
  }

  static bool hasFocus(const QWidget* picker) {
    return picker->isAncestorOf(QApplication::focusWidget());
  }

  // The file picker takes a name or a path, the folder picker a folder's.
  static QLineEdit* field(const QWidget* picker) {
    auto* name = picker->findChild<QLineEdit*>("name");
    return name != nullptr ? name : picker->findChild<QLineEdit*>("location");
  }

  // The folder the picker shows, once it has been read.
  static QString shown(const QWidget* picker) {
    auto* location = picker->findChild<QLineEdit*>("location");
    if (!QTest::qWaitFor([&] { return !location->text().isEmpty(); })) return {};
    return location->text();
  }

  static QListView* list(const QWidget* picker) { return picker->findChild<QListView*>("list"); }

  // Types text into the picker's field and presses Enter.
  static void enter(const QWidget* picker, const QString& text) {
    QLineEdit* entry = field(picker);
    QVERIFY(entry != nullptr);
    entry->setText(text);
    QTest::keyClick(entry, Qt::Key_Return);
  }

  // Picks a path the way a user does, and the picker closes.
  static void choose(QWidget* picker, const QString& path) {
    QPointer<QWidget> gone(picker);
    enter(picker, path);
    QTRY_VERIFY(gone.isNull());
  }

  static QPushButton* pickerButton(const QWidget* picker, const char* label) {
    for (auto* button : picker->findChildren<QPushButton*>()) {
      if (button->text() == QString::fromUtf8(label)) return button;
    }
    return nullptr;
  }

  static void cancel(QWidget* picker) {
    QPointer<QWidget> gone(picker);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(gone.isNull());
  }

  static QString args() { return Ui::w().argsEntry->text(); }

  // The two pickers, by the label of the button that opens each.
  static void pickerRows() {
    QTest::addColumn<QString>("label");
    QTest::newRow("file picker") << QString::fromUtf8("选择文件");
    QTest::newRow("folder picker") << QString::fromUtf8("选择目录");
  }

 private slots:
  void initTestCase() {
    fixture::makeFile(dir.path() + "/My Files/a.txt", 0644, "x");
    fixture::makeDir(dir.path() + "/data/x");
    ui.build();
  }

  void init() {
    foldersBefore = {lastFileDir, lastFolderDir};
    lastFileDir.clear();
    lastFolderDir.clear();
  }

  void cleanup() {
    Ui::w().argsEntry->clear();
    lastFileDir = foldersBefore.fileDir;
    lastFolderDir = foldersBefore.folderDir;
  }

  void hintGoesAtTheFirstChangeForGood() {
    QVERIFY(!Ui::w().argsEntry->placeholderText().isEmpty());
    Ui::w().argsEntry->setFocus();
    QTest::keyClick(Ui::w().argsEntry, Qt::Key_A);
    QTest::keyClick(Ui::w().argsEntry, Qt::Key_Backspace);
    QCOMPARE(args(), QString());
    QVERIFY(Ui::w().argsEntry->placeholderText().isEmpty());
  }

  void pickingAFileAppendsItWithEscapedSpaces() {
    QWidget* picker = open("选择文件");
    QVERIFY(picker != nullptr);
    QCOMPARE(picker->parentWidget(), Ui::w().mainWindow);
    choose(picker, dir.path() + "/My Files/a.txt");
    QCOMPARE(args(), dir.path() + "/My\\sFiles/a.txt");
    QCOMPARE(lastFileDir, (dir.path() + "/My Files").toStdString());
    QVERIFY(lastFolderDir.empty());
    QVERIFY(Ui::w().mainWindow->isVisible());
  }

  void nextFileDialogOpensInTheRememberedFolder() {
    QWidget* picker = open("选择文件");
    QVERIFY(picker != nullptr);
    choose(picker, dir.path() + "/My Files/a.txt");
    picker = open("选择文件");
    QCOMPARE(shown(picker), dir.path() + "/My Files");
    cancel(picker);
  }

  void cancelChangesNothing() {
    Ui::w().argsEntry->setText("-v");
    lastFileDir = (dir.path() + "/My Files").toStdString();
    const QString before = args();
    const std::string fileDir = lastFileDir;
    cancel(open("选择目录"));
    cancel(open("选择文件"));
    QCOMPARE(args(), before);
    QCOMPARE(lastFileDir, fileDir);
    QVERIFY(lastFolderDir.empty());
  }

  void pickingAFolderGluesToTheText() {
    lastFileDir = (dir.path() + "/My Files").toStdString();  // from a file picked before
    Ui::w().argsEntry->setText("-f");
    QWidget* picker = open("选择目录");
    QVERIFY(picker->findChild<QLineEdit*>("name") == nullptr);
    choose(picker, dir.path() + "/data/x");
    QCOMPARE(args(), "-f" + dir.path() + "/data/x");
    QCOMPARE(lastFolderDir, (dir.path() + "/data/x").toStdString());
    QCOMPARE(lastFileDir, (dir.path() + "/My Files").toStdString());
    picker = open("选择目录");
    QCOMPARE(shown(picker), dir.path() + "/data/x");
    cancel(picker);
  }

  // What the folder picker shows is what it gives: a subfolder highlighted
  // in its list is not the choice; entering it is.
  void folderPickerGivesTheFolderItShows() {
    lastFolderDir = dir.path().toStdString();
    QWidget* picker = open("选择目录");
    QCOMPARE(shown(picker), dir.path());
    QListView* folders = list(picker);
    QTRY_COMPARE(folders->model()->rowCount(), 2);
    QCOMPARE(folders->model()->index(1, 0).data().toString(), QString("data/"));
    folders->setFocus();
    folders->setCurrentIndex(folders->model()->index(1, 0));
    QSignalSpy answered(picker, SIGNAL(answered()));
    QTest::keyClick(folders, Qt::Key_Return);  // enters data/
    QVERIFY(answered.wait());
    QCOMPARE(shown(picker), dir.path() + "/data");
    folders->setCurrentIndex(folders->model()->index(0, 0));  // x/, highlighted only
    QPointer<QWidget> gone(picker);
    QTest::mouseClick(pickerButton(picker, "选择"), Qt::LeftButton);
    QTRY_VERIFY(gone.isNull());
    QCOMPARE(args(), dir.path() + "/data");
    QCOMPARE(lastFolderDir, (dir.path() + "/data").toStdString());
  }

  void vanishedFolderFallsBackSilently() {
    lastFileDir = (dir.path() + "/deleted").toStdString();
    QWidget* picker = open("选择文件");
    QVERIFY(!shown(picker).isEmpty());
    QVERIFY(shown(picker) != dir.path() + "/deleted");
    cancel(picker);
    QCOMPARE(lastFileDir, (dir.path() + "/deleted").toStdString());
  }

  // Names that are not UTF-8 (GBK, from an archive made elsewhere) are
  // picked as their bytes: into the argument text, the remembered folders
  // and a started program's argv. The settings file, which is UTF-8, holds
  // a replacement character for each such byte.
  void namesAreBytes() {
    const std::string root = QFile::encodeName(dir.path()).toStdString();
    const std::string gbk = "\xc4\xe3\xba\xc3";  // 你好
    const std::string folder = root + "/" + gbk + " dir";
    const std::string file = folder + "/" + gbk + ".txt";
    QCOMPARE(mkdir(folder.c_str(), 0755), 0);
    QCOMPARE(close(creat(file.c_str(), 0644)), 0);
    const auto removeBoth = qScopeGuard([&] {
      unlink(file.c_str());
      rmdir(folder.c_str());
    });

    lastFileDir = folder;
    QWidget* picker = open("选择文件");
    QCOMPARE(fromQ(shown(picker)), folder);
    QTRY_COMPARE(list(picker)->model()->rowCount(), 1);
    list(picker)->setCurrentIndex(list(picker)->model()->index(0, 0));
    QPointer<QWidget> gone(picker);
    QTest::mouseClick(pickerButton(picker, "打开"), Qt::LeftButton);
    QTRY_VERIFY(gone.isNull());
    QCOMPARE(fromQ(args()), root + "/" + gbk + "\\sdir/" + gbk + ".txt");
    QCOMPARE(lastFileDir, folder);

    Ui::w().argsEntry->insert(" ");
    lastFolderDir = root;
    picker = open("选择目录");
    choose(picker, toQ(folder));
    QCOMPARE(lastFolderDir, folder);

    const QString out = dir.filePath("argv");
    const QString script = dir.filePath("print-args");
    fixture::makeFile(script, 0755, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out.toUtf8() + "'\n");
    Ui::app()->programLauncher().execProg(QFile::encodeName(script).toStdString(),
                                          fromQ(Ui::w().argsEntry->text()));
    QTRY_VERIFY(QFile::exists(out) && fixture::contents(out).endsWith('\n'));
    QCOMPARE(fixture::contents(out).toStdString(), file + "\n" + folder + "\n");

    saveConfig({lastFileDir, lastFolderDir});
    const std::string replaced = "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd";
    QVERIFY(fixture::contents(QString::fromStdString(getConfigPath()))
                .toStdString()
                .find("\"" + root + "/" + replaced + " dir\"") != std::string::npos);
  }

  // A long text stays whole, however the rest comes in.
  void entriesHoldAnyLength_data() {
    QTest::addColumn<bool>("command");
    QTest::addColumn<bool>("picked");
    QTest::newRow("pasted into the command entry") << true << false;
    QTest::newRow("pasted into the argument entry") << false << false;
    QTest::newRow("picked into the argument entry") << false << true;
  }
  void entriesHoldAnyLength() {
    QFETCH(bool, command);
    QFETCH(bool, picked);
    QLineEdit* entry = command ? Ui::w().cmdEntry : Ui::w().argsEntry;
    const auto restore = qScopeGuard([entry, before = entry->text(), fileDir = lastFileDir] {
      entry->setText(before);
      lastFileDir = fileDir;
    });
    const QString start(32760, 'x');
    const QString tail = picked ? dir.path() + "/My\\sFiles/a.txt" : QString(10000, 'y');
    entry->setText(start);
    if (picked) {
      QWidget* picker = open("选择文件");
      QVERIFY(picker != nullptr);
      choose(picker, dir.path() + "/My Files/a.txt");
    } else {
      entry->insert(tail);  // what a paste does
    }
    QCOMPARE(entry->text().size(), start.size() + tail.size());
    QVERIFY(entry->text().endsWith(tail));
  }

  // The picker is a part of the window, not a window of its own: it covers
  // the content and follows the window's size, it holds the keyboard focus
  // and Tab never leaves it, and Escape closes it alone, held down or not.
  void pickerIsDrawnInsideTheWindow_data() { pickerRows(); }
  void pickerIsDrawnInsideTheWindow() {
    QFETCH(QString, label);
    QWidget* window = Ui::w().mainWindow;
    const QSize size = window->size();
    const auto restoreSize = qScopeGuard([&] { window->resize(size); });
    QWidget* picker = nullptr;
    {
      StrayWindows stray;
      picker = open(label.toUtf8().constData());
      QVERIFY(picker != nullptr);
      QCOMPARE(stray.shown, QStringList());
    }
    QPointer<QWidget> gone(picker);
    QVERIFY(!picker->isWindow());
    QCOMPARE(picker->geometry(), window->rect());
    QCOMPARE(QApplication::activeWindow(), window);
    QCOMPARE(QApplication::focusWidget(), field(picker));
    // More presses than the picker has widgets, both ways round.
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
      for (int press = 0; press < 20; ++press) {
        QTest::keyClick(QApplication::focusWidget(), key);
        QVERIFY(hasFocus(picker));
      }
    }
    QTest::mouseClick(Ui::w().cmdEntry, Qt::LeftButton);
    QVERIFY(hasFocus(picker));
    window->resize(size + QSize(80, 40));
    QTRY_COMPARE(picker->geometry(), window->rect());
    // A held key: one press, then the repeats.
    QTest::keyPress(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(gone.isNull());
    QCOMPARE(QApplication::focusWidget(), window);
    QVERIFY(Ui::w().cmdEntry->isEnabled());
    for (int repeat = 0; repeat < 5; ++repeat) {
      QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier, QString(), true);
      QApplication::sendEvent(window, &press);
    }
    QTest::keyRelease(window, Qt::Key_Escape);
    QVERIFY(window->isVisible());
  }

  // A typed name that does not exist leaves the picker open without a
  // message box of its own, and picks nothing.
  void missingNameLeavesThePickerOpen_data() { pickerRows(); }
  void missingNameLeavesThePickerOpen() {
    QFETCH(QString, label);
    const QString before = args();
    QWidget* picker = open(label.toUtf8().constData());
    QVERIFY(picker != nullptr);
    QVERIFY(!shown(picker).isEmpty());
    StrayWindows stray;
    QSignalSpy answered(picker, SIGNAL(answered()));
    enter(picker, dir.path() + "/missing");
    QVERIFY(answered.wait());
    QCOMPARE(stray.shown, QStringList());
    QVERIFY(picker->isVisible());
    QCOMPARE(args(), before);
    cancel(picker);
  }

  // Nothing is deleted from a launcher's picker, and no question is asked.
  void deleteKeyInAPickerDoesNothing() {
    const QString file = dir.path() + "/My Files/a.txt";
    lastFileDir = (dir.path() + "/My Files").toStdString();
    QWidget* picker = open("选择文件");
    QVERIFY(picker != nullptr);
    QListView* files = list(picker);
    QTRY_VERIFY(files->model()->rowCount() > 0);  // the folder has been read
    files->setFocus();
    files->setCurrentIndex(files->model()->index(0, 0));
    StrayWindows stray;
    QTest::keyClick(files, Qt::Key_Delete);
    QCOMPARE(stray.shown, QStringList());
    QVERIFY(QFile::exists(file));
    cancel(picker);
  }

  // Keys and a click that reach a popup (a completion list, a context menu)
  // once it has closed go on to the window: the keys to the focused entry, the click to
  // the entry under the pointer.
  void inputOfAClosedPopupGoesOnToTheWindow() {
    QLineEdit* args = Ui::w().argsEntry;
    args->setFocus();
    QListView completions;
    completions.setWindowFlags(Qt::Popup);
    completions.show();
    completions.hide();
    QWindow* closed = completions.windowHandle();
    for (const char key : std::string("a.txt")) QTest::keyClick(closed, key);
    QCOMPARE(args->text(), QString("a.txt"));
    QLineEdit* command = Ui::w().cmdEntry;
    const QPoint overCommand = command->mapToGlobal(command->rect().center());
    QTest::mouseClick(closed, Qt::LeftButton, {}, closed->mapFromGlobal(overCommand));
    QTRY_VERIFY(command->hasFocus());
  }

  // A held Escape repeats. The press closes a picker; its repeats must not
  // end the window behind it, nor be passed on by a closed popup. A new
  // press does end the window.
  void onlyANewEscapeEndsTheWindow_data() {
    QTest::addColumn<bool>("atClosedPopup");
    QTest::addColumn<bool>("repeated");
    QTest::addColumn<int>("reachingTheEntry");
    QTest::newRow("held, at the window") << false << true << 3;
    QTest::newRow("held, at a closed popup") << true << true << 0;
    QTest::newRow("new press, at the window") << false << false << 1;
    QTest::newRow("new press, at a closed popup") << true << false << 1;
  }
  void onlyANewEscapeEndsTheWindow() {
    QFETCH(bool, atClosedPopup);
    QFETCH(bool, repeated);
    QFETCH(int, reachingTheEntry);
    const auto reactivateMain = qScopeGuard([] {
      Ui::w().mainWindow->activateWindow();
      QVERIFY(QTest::qWaitForWindowActive(Ui::w().mainWindow));
    });
    QWidget window;
    const HeldKeys keys;
    closeOnEscape(&window, keys);
    auto* entry = new QLineEdit(&window);
    fixture::EventCount presses(QEvent::KeyPress);
    entry->installEventFilter(&presses);
    auto* completions = new QListView(&window);
    completions->setWindowFlags(Qt::Popup);
    window.show();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    entry->setFocus();
    completions->show();
    completions->hide();
    QWindow* target = atClosedPopup ? completions->windowHandle() : window.windowHandle();
    // A held key comes as a train of repeats; a new press comes once.
    for (int press = 0; press < (repeated ? 3 : 1); ++press) {
      QTest::simulateEvent(target, true, Qt::Key_Escape, {}, {}, repeated);
      QTest::simulateEvent(target, false, Qt::Key_Escape, {}, {}, repeated);
    }
    QCOMPARE(presses.count, reachingTheEntry);
    QCOMPARE(window.isVisible(), repeated);
  }
};

QTEST_MAIN(TestLaunchUi)
#include "tst_launch_ui.moc"
