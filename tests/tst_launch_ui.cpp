#include <QFileDialog>
#include <QPointer>
#include <QScopeGuard>

#include "core/settings.h"
#include "window_fixture.h"

using namespace ostrel;
using fixture::Ui;

// The argument entry and the two pickers.
class TestLaunchUi : public QObject {
  Q_OBJECT

  Ui ui;
  QTemporaryDir dir;

  // Presses a picker button and returns the dialog it opened.
  static QFileDialog* open(const char* label) {
    QTest::mouseClick(Ui::button(label), Qt::LeftButton);
    if (!QTest::qWaitFor([] { return QApplication::activeModalWidget() != nullptr; })) {
      return nullptr;
    }
    return qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
  }

  static void finish(QFileDialog* dialog, bool accept) {
    QPointer<QFileDialog> gone(dialog);
    if (accept) {
      QMetaObject::invokeMethod(dialog, "accept");
    } else {
      dialog->reject();
    }
    QTRY_VERIFY(gone.isNull());
  }

  static QString args() { return Ui::w().argsEntry->text(); }

 private slots:
  void initTestCase() {
    fixture::makeFile(dir.path() + "/My Files/a.txt", 0644, "x");
    fixture::makeDir(dir.path() + "/data/x");
    ui.build();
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
    dialog->selectFile(dir.path() + "/My Files/a.txt");
    finish(dialog, true);
    QCOMPARE(args(), dir.path() + "/My\\sFiles/a.txt");
    QCOMPARE(lastFileDir, (dir.path() + "/My Files").toStdString());
    QVERIFY(lastFolderDir.empty());
    QVERIFY(Ui::w().mainWindow->isVisible());
  }

  void nextFileDialogOpensInTheRememberedFolder() {
    QFileDialog* dialog = open("选择文件");
    QCOMPARE(dialog->directory().absolutePath(), dir.path() + "/My Files");
    finish(dialog, false);
  }

  void cancelChangesNothing() {
    const QString before = args();
    const std::string fileDir = lastFileDir;
    finish(open("选择目录"), false);
    finish(open("选择文件"), false);
    QCOMPARE(args(), before);
    QCOMPARE(lastFileDir, fileDir);
    QVERIFY(lastFolderDir.empty());
  }

  void pickingAFolderGluesToTheText() {
    Ui::w().argsEntry->setText("-f");
    QFileDialog* dialog = open("选择目录");
    QCOMPARE(dialog->fileMode(), QFileDialog::Directory);
    dialog->selectFile(dir.path() + "/data/x");
    finish(dialog, true);
    QCOMPARE(args(), "-f" + dir.path() + "/data/x");
    QCOMPARE(lastFolderDir, (dir.path() + "/data/x").toStdString());
    QCOMPARE(lastFileDir, (dir.path() + "/My Files").toStdString());
    dialog = open("选择目录");
    QCOMPARE(dialog->directory().absolutePath(), dir.path() + "/data/x");
    finish(dialog, false);
  }

  void vanishedFolderFallsBackSilently() {
    lastFileDir = (dir.path() + "/deleted").toStdString();
    QFileDialog* dialog = open("选择文件");
    QVERIFY(dialog->directory().absolutePath() != dir.path() + "/deleted");
    finish(dialog, false);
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
      dialog->selectFile(dir.path() + "/My Files/a.txt");
      finish(dialog, true);
    } else {
      entry->insert(tail);  // what a paste does
    }
    QCOMPARE(entry->text().size(), start.size() + tail.size());
    QVERIFY(entry->text().endsWith(tail));
  }
};

QTEST_MAIN(TestLaunchUi)
#include "tst_launch_ui.moc"
