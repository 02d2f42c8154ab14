/*
 * Drives the command entry of the real window with keys and taps, and checks when the suggestion
 * list, the history or neither is shown. The window is built once and shared, so a test that
 * depends on the text first sets it, mostly through type(). Suggestions arrive after the change
 * that asks for them: the tests call Ui::forget() before a change and Ui::waitForAnswer() with the
 * new text after it. A check placed between the two sees the window before the answer.
 */
#include <QMenu>
#include <QScopeGuard>

#include "ui/frames.h"
#include "ui/qtbytes.h"
#include "ui/search.h"
#include "ui/window.h"
#include "window_fixture.h"

using namespace ostrel;
using fixture::Ui;

// The window on the example tree of fixtures.h (@ is its root), with
// @/opt/p1 as PATH.
class TestSearchUi : public QObject {
  Q_OBJECT

  Ui ui;
  fixture::TempDir root;
  // Optional because its value contains the root's path, and set before the window is built, so
  // the window starts with this PATH.
  std::optional<fixture::EnvGuard> pathVar;
  QString r;

  QString at(QString text) const { return text.replace('@', r); }

  // Empties the entry first, so that the keys build exactly this text whatever the last test left.
  // For an empty text it stops there: no key would be sent, so there would be no further answer to
  // wait for.
  void type(const QString& text) {
    Ui::w().cmdEntry->setFocus();
    Ui::command(QString());
    if (text.isEmpty()) return;
    Ui::forget();
    QTest::keyClicks(Ui::w().cmdEntry, text);
    Ui::waitForAnswer(text);
  }

  // Taps a suggestion; waitForAnswer() then waits for what its text shows.
  static void choose(int row) {
    Ui::forget();
    Ui::tapRow(Ui::app()->commandSearch().maybeList(), row);
  }

  static bool maybeShown() { return Ui::w().maybeScroll->isVisible(); }
  static bool historyShown() { return Ui::w().historyScroll->isVisible(); }

  // Each child of a row takes the row's full height, which the 38-high
  // entries set: the buttons that stand lower or higher, with their height.
  static QStringList buttonsOffTheRowHeight() {
    QStringList off;
    for (const char* label : {"清除", "运行", "终端中运行", "选择文件", "选择目录"}) {
      const QPushButton* button = Ui::button(label);
      // A button that is not found counts as height 0, so it is named in the list instead of
      // crashing the test. An empty list means that each of the five is 38 high.
      const int height = button != nullptr ? button->height() : 0;
      if (height != 38) off << QString::fromUtf8(label) + " " + QString::number(height);
    }
    return off;
  }

 private slots:
  // The order matters: the tree and PATH have to exist before the window that reads them.
  void initTestCase() {
    r = root.path();
    fixture::makeExampleTree(r);
    pathVar.emplace("PATH", QFile::encodeName(r + "/opt/p1").constData());
    ui.build();
  }

  // QtTest runs the slots in the order they are declared, so this one has to stay first: type()
  // moves the focus into the command entry, and the untouched start could no longer be seen.
  void startsWithHistoryAndNoFocusedEntry() {
    // Nothing else flashes up as a window of its own on the way.
    QCOMPARE(ui.startWindows.widgets, QList<const QObject*>{Ui::w().mainWindow});
    QVERIFY(!maybeShown());
    QVERIFY(historyShown());
    QVERIFY(!Ui::w().cmdEntry->hasFocus());
    QVERIFY(!Ui::w().argsEntry->hasFocus());
  }

  // X reports a newly mapped window exposed twice over; each expose that
  // reaches the window copies all of it to the screen again.
  void exposesOfOneBurstReachTheWindowOnce() {
    {
      QWidget window;  // one of its own, which the main window's merger does not see
      window.resize(100, 100);
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      QWindow* handle = window.windowHandle();
      fixture::EventCount exposes(QEvent::Expose);
      // Qt calls the event filter installed last first. The counter goes in before mergeExposes(),
      // so a filter added by that call sees each event earlier, and the counter sees what is let
      // through.
      handle->installEventFilter(&exposes);
      mergeExposes(&window);
      const auto expose = [handle] {
        QExposeEvent event(QRegion(0, 0, 10, 10));
        QCoreApplication::sendEvent(handle, &event);
      };
      expose();
      expose();
      // Nothing may get through at once; the two exposes arrive later as a single one. The third,
      // sent after that delivery, must bring one of its own, so merging does not swallow later
      // bursts.
      QCOMPARE(exposes.count, 0);
      QTRY_COMPARE(exposes.count, 1);
      // A second delivery would be queued by now.
      fixture::deliverPostedEvents();
      QCOMPARE(exposes.count, 1);
      expose();
      QTRY_COMPARE(exposes.count, 2);
    }
    // The extra window took the activation. The tests below type into the main window and check
    // its focus, so it has to be active again before they run.
    Ui::w().mainWindow->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(Ui::w().mainWindow));
  }

  void layoutSizes() {
    QCOMPARE(Ui::w().cmdEntry->size(), QSize(550, 38));
    QCOMPARE(Ui::w().argsEntry->size(), QSize(550, 38));
    QCOMPARE(buttonsOffTheRowHeight(), QStringList());
    QCOMPARE(Ui::w().historyScroll->height(), 480);
    QVERIFY(Ui::w().historyScroll->width() >= 640);
    QWidget* window = Ui::w().mainWindow;
    // A failed QCOMPARE returns from the function at once; the guard restores the size on that way
    // out too. The size is copied here, before the first resize.
    const auto restoreSize = qScopeGuard([window, size = window->size()] { window->resize(size); });
    window->resize(window->width() + 300, window->height() + 200);
    // The history takes up the extra width, at least 640 + 300 = 940, while the entries, buttons
    // and the history's height stay fixed. The layout may follow the resize later, hence the
    // retry.
    QTRY_VERIFY(Ui::w().historyScroll->width() >= 940);
    QCOMPARE(Ui::w().cmdEntry->size(), QSize(550, 38));
    QCOMPARE(buttonsOffTheRowHeight(), QStringList());
    QCOMPARE(Ui::w().historyScroll->height(), 480);
    // Asks for less than the content needs: the window must stop at its minimum, which is more
    // than 480 high because the history keeps that height.
    window->resize(100, 100);
    QTRY_VERIFY(window->width() >= window->minimumSizeHint().width());
    QVERIFY(window->height() > 480);
  }

  void visibility_data() {
    QTest::addColumn<QString>("text");
    // Two flags instead of one, because an empty directory shows neither the suggestions nor the
    // history.
    QTest::addColumn<bool>("suggestions");
    QTest::addColumn<bool>("history");
    QTest::addColumn<QString>("rows");  // space-separated, in display order
    QTest::newRow("empty text") << "" << false << true << "";
    QTest::newRow("prefix in byte order")
        << "@/opt/t/r" << true << false << "@/opt/t/rc.d/ @/opt/t/rexe @/opt/t/run";
    QTest::newRow("directory without slash lists it")
        << "@/opt/t" << true << false << "@/opt/t/.rhidden @/opt/t/rc.d/ @/opt/t/rexe @/opt/t/run";
    QTest::newRow("existing file") << "@/opt/t/readme" << false << true << "";
    QTest::newRow("empty directory is blank") << "@/opt/t/rc.d" << false << false << "";
    QTest::newRow("nothing matches") << "@/opt/none" << false << true << "";
    QTest::newRow("search rule") << "g" << true << false
                                 << "@/opt/p1/git @/opt/p1/gitk @/opt/p1/gnome";
  }
  void visibility() {
    QFETCH(QString, text);
    QFETCH(bool, suggestions);
    QFETCH(bool, history);
    QFETCH(QString, rows);
    type(at(text));
    QCOMPARE(maybeShown(), suggestions);
    QCOMPARE(historyShown(), history);
    // Rows are compared only when the list is shown; for the other cases the table gives no rows
    // to expect.
    if (suggestions)
      QCOMPARE(Ui::rows(Ui::app()->commandSearch().maybeList()), at(rows).split(' '));
  }

  // The text grows from "@/opt/t/r" to "@/opt/t/run", but the cursor stays behind the r instead of
  // jumping to the end. The tapped row must not remain selected. The new text names an existing
  // file, so the answer brings the history back.
  void choosingAFileKeepsTheCursorColumn() {
    type(at("@/opt/t/r"));
    const int column = Ui::w().cmdEntry->cursorPosition();
    PathListView* list = Ui::app()->commandSearch().maybeList();
    choose(2);  // @/opt/t/run
    QCOMPARE(Ui::w().cmdEntry->text(), at("@/opt/t/run"));
    QCOMPARE(Ui::w().cmdEntry->cursorPosition(), column);
    QVERIFY(Ui::w().cmdEntry->hasFocus());
    QVERIFY(list->selectionModel()->selectedIndexes().isEmpty());
    Ui::waitForAnswer(at("@/opt/t/run"));
    QVERIFY(!maybeShown());
    QVERIFY(historyShown());
  }

  // Listed by the directory rule, gnome/ carries its slash, so choosing it gives a text that lists
  // the folder's content straight away. Rows count from 0, which makes it row 2.
  void choosingADirectoryWalksIntoIt() {
    type(at("@/opt/p1/"));
    QCOMPARE(Ui::rows(Ui::app()->commandSearch().maybeList()),
             at("@/opt/p1/git @/opt/p1/gitk @/opt/p1/gnome/").split(' '));
    choose(2);
    QVERIFY(maybeShown());  // the list stays until the answer comes
    Ui::waitForAnswer(at("@/opt/p1/gnome/"));
    QCOMPARE(Ui::rows(Ui::app()->commandSearch().maybeList()),
             QStringList{at("@/opt/p1/gnome/tool")});
    QVERIFY(maybeShown());
    // The same row can be chosen again after the list reloaded.
    Ui::tapRow(Ui::app()->commandSearch().maybeList(), 0);
    QCOMPARE(Ui::w().cmdEntry->text(), at("@/opt/p1/gnome/tool"));
  }

  void directoryWithoutSlashShowsHistoryThenListing() {
    type("gno");
    QCOMPARE(Ui::rows(Ui::app()->commandSearch().maybeList()), QStringList{at("@/opt/p1/gnome")});
    choose(0);
    // Checked right after the tap, before the answer is waited for. The chosen path has no slash,
    // so the window falls back to the history until the answer shows that it names a folder; in
    // choosingADirectoryWalksIntoIt() the list stays instead.
    QVERIFY(historyShown());
    QVERIFY(!maybeShown());
    Ui::waitForAnswer(at("@/opt/p1/gnome"));
    QVERIFY(maybeShown());
    QVERIFY(!historyShown());
    QCOMPARE(Ui::rows(Ui::app()->commandSearch().maybeList()),
             QStringList{at("@/opt/p1/gnome/tool")});
  }

  void spaceChoosesTheHighlightedRow() {
    type(at("@/opt/t/r"));
    PathListView* list = Ui::app()->commandSearch().maybeList();
    list->setFocus();
    // Starts on row 0, so one press of Down reaches row 1, rexe. The highlight is the current
    // index alone: the selection stays empty, and Space has to go by the current row.
    list->setCurrentIndex(list->model()->index(0, 0));
    QTest::keyClick(list, Qt::Key_Down);
    QVERIFY(list->selectionModel()->selectedIndexes().isEmpty());
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(Ui::w().cmdEntry->text(), at("@/opt/t/rexe"));
  }

  void clearEmptiesOnlyTheCommand() {
    type(at("@/opt/t/r"));
    // Something for the clear button to leave alone. The text stays in the entry after this test;
    // the later ones do not read it.
    Ui::w().argsEntry->setText("-v");
    Ui::forget();
    QTest::mouseClick(Ui::button("清除"), Qt::LeftButton);
    QCOMPARE(Ui::w().cmdEntry->text(), QString());
    QCOMPARE(Ui::w().argsEntry->text(), QString("-v"));
    Ui::waitForAnswer(QString());
    QVERIFY(historyShown());
    QVERIFY(!maybeShown());
    QVERIFY(!Ui::w().cmdEntry->hasFocus());
    QVERIFY(!Ui::w().argsEntry->hasFocus());
    // Typed keys go nowhere until an entry has the focus again.
    QTest::keyClicks(QApplication::focusWidget(), "abc");
    QCOMPARE(Ui::w().cmdEntry->text(), QString());
    QCOMPARE(Ui::w().argsEntry->text(), QString("-v"));
  }

  void quickChangesSettleOnTheLastText() {
    Ui::forget();
    // Both texts are set without returning to the event loop. Nothing begins with "@/opt/t/x",
    // while "@/opt/t/r" has three matches, so the count shows which text the list settled on.
    Ui::w().cmdEntry->setText(at("@/opt/t/x"));
    Ui::w().cmdEntry->setText(at("@/opt/t/r"));
    QCOMPARE(fromQ(Ui::w().cmdEntry->text()), at("@/opt/t/r").toStdString());
    Ui::waitForAnswer(at("@/opt/t/r"));
    QCOMPARE(Ui::rows(Ui::app()->commandSearch().maybeList()).size(), 3);
  }

  void nonUtf8NameIsOfferedAndChosenExactly() {
    const std::string dir = root.path().toStdString() + "/odd";
    const std::string name = dir + "/caf\xE9";
    // Goes first because makeFile() also creates the folder, which fopen() would not do. The file
    // cannot run, so it must not be offered, and one row is left.
    fixture::makeFile(QString::fromStdString(dir + "/x"), 0644);
    std::FILE* f = std::fopen(name.c_str(), "w");
    QVERIFY(f != nullptr);
    std::fclose(f);
    chmod(name.c_str(), 0755);
    type(toQ(dir + "/"));
    QCOMPARE(Ui::rows(Ui::app()->commandSearch().maybeList()).size(), 1);
    Ui::tapRow(Ui::app()->commandSearch().maybeList(), 0);
    // Compared as bytes: the lone 0xE9 is not valid UTF-8 and has to come back from the entry
    // unchanged for the chosen path to name the file.
    QCOMPARE(fromQ(Ui::w().cmdEntry->text()), name);
  }

  // The entry's right-click menu is Chinese from the first click, although
  // Qt's translation is not loaded at start.
  void contextMenuIsChineseFromTheFirstClick() {
    // translate() returns the source text when no translation is loaded, so this confirms the
    // starting point; without it the test could pass for the wrong reason.
    QCOMPARE(QCoreApplication::translate("QLineEdit", "&Paste"), QString("&Paste"));
    QLineEdit* entry = Ui::w().cmdEntry;
    // Through the window, which turns the press into a context menu event.
    QTest::mouseClick(entry->window()->windowHandle(), Qt::RightButton, {},
                      entry->mapTo(entry->window(), entry->rect().center()));
    QTRY_VERIFY(qobject_cast<QMenu*>(QApplication::activePopupWidget()) != nullptr);
    QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QStringList texts;
    // The texts are collected and the menu closed before they are checked, so a missing word does
    // not leave a popup open. Each word is searched for in the joined text, because an entry may
    // hold more than the word.
    for (const QAction* action : menu->actions()) texts << action->text();
    menu->close();
    for (const char* word : {"撤消", "重做", "剪切", "复制", "粘贴", "删除", "全选"}) {
      QVERIFY2(texts.join(' ').contains(QString::fromUtf8(word)), qPrintable(texts.join(' ')));
    }
  }
};

// Creates a QApplication before the test object, as widgets require, so unlike the tests without a
// window this program needs a platform to draw on.
QTEST_MAIN(TestSearchUi)
#include "tst_search_ui.moc"
