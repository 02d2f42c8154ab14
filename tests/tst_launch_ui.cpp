#include <QFileDialog>
#include <QListView>
#include <QPointer>
#include <QScopeGuard>

#include "core/settings.h"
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

  // Presses a picker button and returns the dialog it opened.
  static QFileDialog* open(const char* label) {
    QTest::mouseClick(Ui::button(label), Qt::LeftButton);
    for (QFileDialog* dialog : Ui::w().mainWindow->findChildren<QFileDialog*>()) {
      if (dialog->isVisible()) return dialog;
    }
    return nullptr;
  }

  static bool hasFocus(const QWidget* dialog) {
    return dialog->isAncestorOf(QApplication::focusWidget());
  }

  static QLineEdit* nameField(const QFileDialog* dialog) {
    return dialog->findChild<QLineEdit*>("fileNameEdit");
  }

  // Types text into the picker's name field and presses Enter.
  static void enter(const QFileDialog* dialog, const QString& text) {
    QLineEdit* field = nameField(dialog);
    QVERIFY(field != nullptr);
    field->setText(text);
    QTest::keyClick(field, Qt::Key_Return);
  }

  // Picks a path the way a user does, and the picker closes.
  static void choose(QFileDialog* dialog, const QString& path) {
    QPointer<QFileDialog> gone(dialog);
    enter(dialog, path);
    QTRY_VERIFY(gone.isNull());
  }

  static void cancel(QFileDialog* dialog) {
    QPointer<QFileDialog> gone(dialog);
    dialog->reject();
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
    QFileDialog* dialog = open("选择文件");
    QVERIFY(dialog->testOption(QFileDialog::DontUseNativeDialog));
    QCOMPARE(dialog->parentWidget(), Ui::w().mainWindow);
    choose(dialog, dir.path() + "/My Files/a.txt");
    QCOMPARE(args(), dir.path() + "/My\\sFiles/a.txt");
    QCOMPARE(lastFileDir, (dir.path() + "/My Files").toStdString());
    QVERIFY(lastFolderDir.empty());
    QVERIFY(Ui::w().mainWindow->isVisible());
  }

  void nextFileDialogOpensInTheRememberedFolder() {
    QFileDialog* dialog = open("选择文件");
    QVERIFY(dialog != nullptr);
    choose(dialog, dir.path() + "/My Files/a.txt");
    dialog = open("选择文件");
    QCOMPARE(dialog->directory().absolutePath(), dir.path() + "/My Files");
    cancel(dialog);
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
    QFileDialog* dialog = open("选择目录");
    QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
    choose(dialog, dir.path() + "/data/x");
    QCOMPARE(args(), "-f" + dir.path() + "/data/x");
    QCOMPARE(lastFolderDir, (dir.path() + "/data/x").toStdString());
    QCOMPARE(lastFileDir, (dir.path() + "/My Files").toStdString());
    dialog = open("选择目录");
    QCOMPARE(dialog->directory().absolutePath(), dir.path() + "/data/x");
    cancel(dialog);
  }

  void vanishedFolderFallsBackSilently() {
    lastFileDir = (dir.path() + "/deleted").toStdString();
    QFileDialog* dialog = open("选择文件");
    QVERIFY(dialog->directory().absolutePath() != dir.path() + "/deleted");
    cancel(dialog);
    QCOMPARE(lastFileDir, (dir.path() + "/deleted").toStdString());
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
      QFileDialog* dialog = open("选择文件");
      QVERIFY(dialog != nullptr);
      choose(dialog, dir.path() + "/My Files/a.txt");
    } else {
      entry->insert(tail);  // what a paste does
    }
    QCOMPARE(entry->text().size(), start.size() + tail.size());
    QVERIFY(entry->text().endsWith(tail));
  }

  // The picker is a part of the window, not a window of its own: it covers
  // the content and follows the window's size, it holds the keyboard focus
  // and Tab never leaves it, and Escape closes it alone.
  void pickerIsDrawnInsideTheWindow_data() { pickerRows(); }
  void pickerIsDrawnInsideTheWindow() {
    QFETCH(QString, label);
    QWidget* window = Ui::w().mainWindow;
    const QSize size = window->size();
    const auto restoreSize = qScopeGuard([&] { window->resize(size); });
    QFileDialog* dialog = nullptr;
    {
      StrayWindows stray;
      dialog = open(label.toUtf8().constData());
      QVERIFY(dialog != nullptr);
      QCOMPARE(stray.shown, QStringList());
    }
    QPointer<QFileDialog> gone(dialog);
    QVERIFY(!dialog->isWindow());
    QCOMPARE(dialog->geometry(), window->rect());
    QCOMPARE(QApplication::activeWindow(), window);
    QCOMPARE(QApplication::focusWidget(), nameField(dialog));
    // More presses than the picker has widgets, both ways round.
    for (const Qt::Key key : {Qt::Key_Tab, Qt::Key_Backtab}) {
      for (int press = 0; press < 20; ++press) {
        QTest::keyClick(QApplication::focusWidget(), key);
        QVERIFY(hasFocus(dialog));
      }
    }
    QTest::mouseClick(Ui::w().cmdEntry, Qt::LeftButton);
    QVERIFY(hasFocus(dialog));
    window->resize(size + QSize(80, 40));
    QTRY_COMPARE(dialog->geometry(), window->rect());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(gone.isNull());
    QVERIFY(window->isVisible());
    QCOMPARE(QApplication::focusWidget(), window);
    QVERIFY(Ui::w().cmdEntry->isEnabled());
  }

  // A typed name that does not exist leaves the picker open without a
  // message box of its own, and picks nothing.
  void missingNameLeavesThePickerOpen_data() { pickerRows(); }
  void missingNameLeavesThePickerOpen() {
    QFETCH(QString, label);
    const QString before = args();
    QFileDialog* dialog = open(label.toUtf8().constData());
    QVERIFY(dialog != nullptr);
    StrayWindows stray;
    enter(dialog, dir.path() + "/missing");
    QCOMPARE(stray.shown, QStringList());
    QVERIFY(dialog->isVisible());
    QCOMPARE(args(), before);
    cancel(dialog);
  }

  // Nothing is deleted from a launcher's picker, and no question is asked.
  void deleteKeyInAPickerDoesNothing() {
    const QString file = dir.path() + "/My Files/a.txt";
    QFileDialog* dialog = open("选择文件");
    QVERIFY(dialog != nullptr);
    dialog->setDirectory(dir.path() + "/My Files");
    auto* list = dialog->findChild<QListView*>("listView");
    QVERIFY(list != nullptr);
    QTRY_VERIFY(list->model()->rowCount(list->rootIndex()) > 0);  // the folder has been read
    list->setFocus();
    list->setCurrentIndex(list->model()->index(0, 0, list->rootIndex()));
    QVERIFY(list->selectionModel()->hasSelection());
    StrayWindows stray;
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(stray.shown, QStringList());
    QVERIFY(QFile::exists(file));
    cancel(dialog);
  }

  // Keys and a click that reach a picker's completion list once it has
  // closed go on to the window: the keys to the focused entry, the click to
  // the entry under the pointer.
  void inputOfAClosedPopupGoesOnToTheWindow() {
    passOnInputOfClosedPopups();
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
};

QTEST_MAIN(TestLaunchUi)
#include "tst_launch_ui.moc"
