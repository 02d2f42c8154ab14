#include <QImage>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QStyle>
#include <QtTest>
#include <optional>

#include "fixtures.h"
#include "ui/main.h"

namespace {

// Where a key at a popup that has closed goes: into the entry with the
// focus, if something passes it on.
QString keyAtAClosedPopupReaches(QLineEdit* entry) {
  entry->clear();
  entry->setFocus();
  QListView completions;
  completions.setWindowFlags(Qt::Popup);
  completions.show();
  completions.hide();
  QTest::keyClick(completions.windowHandle(), 'a');
  return entry->text();
}

}  // namespace

// The application object as the program makes it, in a HOME of the test's
// own.
class TestMain : public QObject {
  Q_OBJECT

  fixture::TempHome home;

  static bool make(std::optional<ostrel::Ostrel>& ostrel) {
    ostrel.emplace(qApp->arguments().value(0).toLocal8Bit().data());
    ostrel->show();
    QWidget* window = ostrel->mainWindow().mainWindow;
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
  }

 private slots:
  // What it sets up on the toolkit's application object goes with it, so
  // that one made again in the same process is the first one's equal: once
  // it is gone, nothing passes on a key at a closed popup, and the style
  // draws a text that the embedded font lacks without asking its faces.
  void goesWholeAndComesAgain() {
    std::optional<ostrel::Ostrel> ostrel;
    QVERIFY(make(ostrel));
    QCOMPARE(keyAtAClosedPopupReaches(ostrel->mainWindow().argsEntry), QString("a"));
    ostrel.reset();
    QWidget window;
    auto* entry = new QLineEdit(&window);
    window.show();
    window.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&window));
    QCOMPARE(keyAtAClosedPopupReaches(entry), QString());
    QImage image(200, 40, QImage::Format_RGB32);
    QPainter painter(&image);
    QApplication::style()->drawItemText(&painter, image.rect(), 0, window.palette(), true,
                                        QString::fromUtf8("नमस्ते"));
    painter.end();
    QVERIFY(make(ostrel));
    QCOMPARE(keyAtAClosedPopupReaches(ostrel->mainWindow().argsEntry), QString("a"));
  }
};

QTEST_MAIN(TestMain)
#include "tst_main.moc"
