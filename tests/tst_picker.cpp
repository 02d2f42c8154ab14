#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <optional>

#include "core/files.h"
#include "core/workers.h"
#include "fixtures.h"
#include "ui/inbox.h"
#include "ui/picker.h"
#include "ui/qtbytes.h"

using namespace ostrel;

// The picker on its own, over a window of the test's own: what its location
// line names is what it picks.
class TestPicker : public QObject {
  Q_OBJECT

  fixture::TempDir dir;
  QWidget window;
  Inbox inbox = Inbox::open();
  std::shared_ptr<FileSystem> files = std::make_shared<FileSystem>();
  Pool reads{2};
  std::optional<std::string> picked;

  // Opens a picker at folder and waits until it lists it.
  Picker* openAt(PickerKind kind, const QString& folder) {
    picked.reset();
    auto* picker = new Picker(&window, kind, inbox, files, reads,
                              [this](const std::string& path) { picked = path; });
    QSignalSpy answered(picker, &Picker::answered);
    picker->open({folder.toStdString()});
    if (!answered.wait()) return nullptr;
    return picker;
  }

  static QLineEdit* line(Picker* picker, const char* name) {
    return picker->findChild<QLineEdit*>(name);
  }
  static QPushButton* button(Picker* picker, const char* label) {
    for (auto* b : picker->findChildren<QPushButton*>()) {
      if (b->text() == QString::fromUtf8(label)) return b;
    }
    return nullptr;
  }

 private slots:
  void initTestCase() {
    fixture::makeDir(dir.path() + "/a/inner");
    fixture::makeDir(dir.path() + "/b");
    fixture::makeFile(dir.path() + "/a/file.txt", 0644, "x");
    window.resize(640, 480);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    inbox.startQueueing();
  }

  void cleanupTestCase() { inbox.close(); }

  // "选择" picks the folder the location line names, one typed there and
  // not yet entered included; a location that cannot be listed picks
  // nothing, and the line names the folder listed again.
  void folderPickerPicksWhatItsLocationNames_data() {
    QTest::addColumn<QString>("typed");  // below the temporary folder; empty: as listed
    QTest::addColumn<bool>("byEnter");   // else by "选择"
    QTest::addColumn<QString>("pickedBelow");
    QTest::newRow("as listed") << "" << false << "/a";
    QTest::newRow("another folder typed") << "/b" << false << "/b";
    QTest::newRow("a relative folder typed") << "inner" << false << "/a/inner";
    QTest::newRow("a folder typed, Enter") << "/b" << true << "/b";
    QTest::newRow("a missing folder typed") << "/missing" << false << "";
    QTest::newRow("a file typed, Enter") << "/a/file.txt" << true << "";
  }
  void folderPickerPicksWhatItsLocationNames() {
    QFETCH(QString, typed);
    QFETCH(bool, byEnter);
    QFETCH(QString, pickedBelow);
    Picker* picker = openAt(PickerKind::Folder, dir.path() + "/a");
    QVERIFY(picker != nullptr);
    QLineEdit* location = line(picker, "location");
    QCOMPARE(location->text(), dir.path() + "/a");
    QSignalSpy answered(picker, &Picker::answered);
    if (!typed.isEmpty()) {
      location->setText(typed.startsWith('/') ? dir.path() + typed : typed);
    }
    if (byEnter) {
      location->setFocus();
      QTest::keyClick(location, Qt::Key_Return);
    } else {
      button(picker, "选择")->click();
    }
    if (pickedBelow.isEmpty()) {
      QVERIFY(answered.wait());
      QCOMPARE(picked, std::nullopt);
      QCOMPARE(location->text(), dir.path() + "/a");
      button(picker, "取消")->click();
      return;
    }
    QTRY_COMPARE(picked, std::optional((dir.path() + pickedBelow).toStdString()));
  }

  // A name typed into the file picker while it reads its first folder is
  // for the picker: the folder's coming leaves it.
  void nameTypedBeforeTheFirstFolderStays() {
    picked.reset();
    auto* picker = new Picker(&window, PickerKind::File, inbox, files, reads,
                              [this](const std::string& path) { picked = path; });
    QSignalSpy answered(picker, &Picker::answered);
    picker->open({(dir.path() + "/a").toStdString()});
    line(picker, "name")->setText("file.txt");
    QVERIFY(answered.wait());
    QCOMPARE(line(picker, "name")->text(), QString("file.txt"));
    button(picker, "打开")->click();
    QTRY_COMPARE(picked, std::optional((dir.path() + "/a/file.txt").toStdString()));
  }
};

QTEST_MAIN(TestPicker)
#include "tst_picker.moc"
