#include <QStyleHints>
#include <future>

#include "core/history.h"
#include "ui/history.h"
#include "ui/launch.h"
#include "ui/search.h"
#include "window_fixture.h"

using namespace ostrel;
using fixture::Ui;

// Starting programs from the window and the history list below it.
class TestHistoryUi : public QObject {
  Q_OBJECT

  Ui ui;
  QTemporaryDir dir;
  QString probe;
  QString report;
  std::optional<fixture::EnvGuard> reportVar;

  static QStringList historyRows() { return Ui::rows(Ui::app()->historyList().historyList()); }

  // Runs job on the store's thread, after what the window asked of it: the
  // store takes one connection at a time.
  template <typename Job>
  static auto onStore(Job job) {
    std::packaged_task<decltype(job())()> task(job);
    auto result = task.get_future();
    Ui::app()->historyStore().post([&task] { task(); });
    return result.get();
  }

  static std::vector<std::string> storedPaths() {
    return onStore([] {
      const auto handle = getConn();
      return handle ? handle->readPaths().value_or(std::vector<std::string>{})
                    : std::vector<std::string>{};
    });
  }

  static void emptyStore() {
    const Failure failure = onStore([] { return getConn()->exec("delete from history;"); });
    QCOMPARE(failure, std::nullopt);
  }

  // Rows in the store as if started a minute apart, newest first.
  static void remember(const QStringList& newestFirst) {
    for (qsizetype i = 0; i < newestFirst.size(); ++i) {
      const std::string path = newestFirst[i].toStdString();
      const std::string minutesAgo = std::to_string(i + 1);
      const Failure failure = onStore([&] {
        return getConn()->exec(
            "insert into history values (datetime('now', '-" + minutesAgo + " minutes'), ?);",
            &path);
      });
      QCOMPARE(failure, std::nullopt);
    }
  }

  QStringList reportedArgs() const {
    return fixture::probeReport(report).filter(QRegularExpression("^arg "));
  }

  void submit(const QString& text) {
    Ui::command(text);
    QTest::keyClick(Ui::w().cmdEntry, Qt::Key_Return);
  }

  // What execProg answers for path.
  static std::optional<bool> launchAnswer(const std::string& path) {
    const auto answer = std::make_shared<std::optional<bool>>();
    Ui::app()->programLauncher().execProg(path, "",
                                          [answer](bool launched) { *answer = launched; });
    [[maybe_unused]] const bool came = QTest::qWaitFor([answer] { return answer->has_value(); });
    return *answer;
  }

 private slots:
  void initTestCase() {
    probe = dir.path() + "/probe";
    QVERIFY(QFile::copy(QString::fromUtf8(qgetenv("OSTREL_PROBE")), probe));
    report = dir.path() + "/report";
    reportVar.emplace("OSTREL_PROBE_OUT", QFile::encodeName(report).constData());
    fixture::makeFile(dir.path() + "/notes.txt", 0644);
    ui.build();
  }

  // Every test brings the rows it needs.
  void init() {
    emptyStore();
    QFile::remove(report);
  }

  void cleanup() { Ui::w().argsEntry->clear(); }

  void startsWithAnEmptyHistory() {
    QVERIFY(Ui::app()->historyList().historyList() != nullptr);
    QCOMPARE(historyRows(), QStringList());
    Ui::app()->historyList().historyList()->selectRow(0);  // nothing to select, nothing happens
    QCOMPARE(Ui::w().cmdEntry->text(), QString());
  }

  void submitStartsWithWordsAndShowsNewestFirst() {
    remember({"/older/program"});
    Ui::w().argsEntry->setText(" one\\stwo  three ");
    submit(probe);
    QTRY_COMPARE(reportedArgs(), (QStringList{"arg " + probe, "arg one two", "arg three"}));
    QTRY_COMPARE(historyRows(), (QStringList{probe, "/older/program"}));
    QCOMPARE(
        Ui::app()->historyList().historyList()->selectionModel()->selectedIndexes().value(0).row(),
        0);
    QCOMPARE(Ui::w().cmdEntry->text(), probe);
  }

  void runButtonIsEnter() {
    Ui::w().cmdEntry->setText(probe);
    QTest::mouseClick(Ui::button("运行"), Qt::LeftButton);
    QTRY_VERIFY(QFile::exists(report));
    // With an empty entry it does nothing. The launch after it has its
    // answer when the one before has come and gone.
    QTRY_COMPARE(storedPaths(), std::vector<std::string>{probe.toStdString()});
    emptyStore();
    QFile::remove(report);
    Ui::w().cmdEntry->clear();
    QTest::mouseClick(Ui::button("运行"), Qt::LeftButton);
    QCOMPARE(launchAnswer(""), std::optional(false));
    QCOMPARE(storedPaths(), std::vector<std::string>{});
    QVERIFY(!QFile::exists(report));
  }

  void fileWithoutExecuteBitStartsNothing() {
    remember({probe});
    Ui::reloadHistory();
    const QStringList before = historyRows();
    submit(dir.path() + "/notes.txt");
    // The reload selects row 0, which replaces the submitted text.
    QTRY_COMPARE(Ui::w().cmdEntry->text(), before.first());
    QCOMPARE(historyRows(), before);
  }

  void folderOrMissingPathDoesNothing() {
    QCOMPARE(launchAnswer(dir.path().toStdString()), std::optional(false));
    QCOMPARE(launchAnswer(dir.path().toStdString() + "/missing"), std::optional(false));
    QCOMPARE(launchAnswer(dir.path().toStdString() + "/notes.txt"), std::optional(true));
  }

  // A start that did not happen is no success, and leaves no row: a file
  // with execute bits that is no program or whose interpreter is missing, a
  // terminal start without the terminal.
  void startThatFailsIsNotRecorded_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("inTerminal");
    QTest::newRow("no program") << QByteArray("not a program\n") << false;
    QTest::newRow("interpreter missing") << QByteArray("#!/nonexistent/sh\n") << false;
    QTest::newRow("terminal not installed") << QByteArray("#!/bin/sh\n") << true;
  }
  void startThatFailsIsNotRecorded() {
    QFETCH(QByteArray, content);
    QFETCH(bool, inTerminal);
    const QString program = dir.path() + "/cannot-start";
    fixture::makeFile(program, 0755, content);
    const auto remove = qScopeGuard([program] { QFile::remove(program); });
    QTemporaryDir emptyBin;
    fixture::EnvGuard path("PATH", QFile::encodeName(emptyBin.path()).constData());
    Ui::w().cmdEntry->setText(program);
    if (inTerminal) {
      QTest::mouseClick(Ui::button("终端中运行"), Qt::LeftButton);
    } else {
      QCOMPARE(launchAnswer(program.toStdString()), std::optional(false));
    }
    // A start that succeeds after it has its row once the store is through.
    submit(probe);
    QTRY_COMPARE(storedPaths(), std::vector<std::string>{probe.toStdString()});
    QCOMPARE(Ui::w().cmdEntry->text(), probe);
  }

  // The history is shown again, not put in place of the suggestions: those
  // go when the command text says so.
  void showingTheHistoryLeavesTheSuggestions() {
    const auto clearCommand = qScopeGuard([] { Ui::command(QString()); });
    Ui::command(dir.path() + "/");
    QVERIFY(Ui::w().maybeScroll->isVisible());
    QVERIFY(!Ui::w().historyScroll->isVisible());
    Ui::reloadHistory();
    QVERIFY(Ui::w().historyScroll->isVisible());
    QVERIFY(Ui::w().maybeScroll->isVisible());
  }

  // Another process holds the store's write lock: a start waits for it on
  // the store's thread, the window goes on, and the row comes with the lock.
  void lockedStoreHoldsUpNothing() {
    Ui::reloadHistory();
    QProcess holder;
    holder.start("sqlite3", {QString::fromStdString(getDbPath())});
    QVERIFY(holder.waitForStarted());
    const auto release = qScopeGuard([&holder] {
      holder.closeWriteChannel();
      holder.waitForFinished();
    });
    // The shell's output waits in its buffer; a file it makes does not.
    const QString locked = dir.path() + "/locked";
    holder.write("BEGIN EXCLUSIVE;\n.system touch " + locked.toUtf8() + "\n");
    QTRY_VERIFY(QFile::exists(locked));
    submit(probe);
    QTRY_VERIFY(QFile::exists(report));
    Ui::command(dir.path() + "/");  // typing is answered meanwhile
    QCOMPARE(Ui::rows(Ui::app()->commandSearch().maybeList()), QStringList{probe});
    QVERIFY(!historyRows().contains(probe));
    holder.write("COMMIT;\n");
    QVERIFY(holder.waitForBytesWritten());
    QTRY_VERIFY(storedPaths() == std::vector<std::string>{probe.toStdString()});
    Ui::reloadHistory();
    QCOMPARE(historyRows(), QStringList{probe});
  }

  // The window gaining the focus repaints the rows only where the focus
  // changes their colours.
  void activationRepaintsRowsOnlyForOtherColours() {
    remember({"/bin/true"});
    Ui::reloadHistory();
    fixture::EventCount paints(QEvent::Paint);
    Ui::app()->historyList().historyList()->viewport()->installEventFilter(&paints);
    // The new rows are laid out and painted before the count starts.
    const auto activateAfterRepaints = [&paints] {
      Ui::app()->historyList().historyList()->doItemsLayout();
      fixture::deliverPostedEvents();
      paints.count = 0;
      QEvent activate(QEvent::WindowActivate);
      QCoreApplication::sendEvent(Ui::w().mainWindow, &activate);
    };
    activateAfterRepaints();
    // A repaint that the activation asked for would be posted.
    fixture::deliverPostedEvents();
    QCOMPARE(paints.count, 0);

    const auto restorePalette =
        qScopeGuard([] { Ui::app()->historyList().historyList()->setPalette(QPalette()); });
    QPalette inactiveRed = Ui::app()->historyList().historyList()->palette();
    inactiveRed.setColor(QPalette::Inactive, QPalette::Highlight, Qt::red);
    Ui::app()->historyList().historyList()->setPalette(inactiveRed);
    activateAfterRepaints();
    QTRY_VERIFY(paints.count > 0);
  }

  void tapCopiesAfterTheDoubleTapWait() {
    remember({probe, "/older/program"});
    Ui::reloadHistory();
    Ui::w().cmdEntry->setText("edited");
    Ui::w().cmdEntry->setFocus();
    Ui::tapRow(Ui::app()->historyList().historyList(), 1);
    QCOMPARE(Ui::w().cmdEntry->text(), QString("edited"));
    QTRY_COMPARE(Ui::w().cmdEntry->text(), QString("/older/program"));
    QVERIFY(Ui::w().cmdEntry->hasFocus());
    // Tapping the selected row again does nothing.
    QSignalSpy tapped(Ui::app()->historyList().historyList(), &PathListView::tapped);
    Ui::w().cmdEntry->setText("edited");
    Ui::tapRow(Ui::app()->historyList().historyList(), 1);
    QVERIFY(tapped.wait());
    QCOMPARE(Ui::w().cmdEntry->text(), QString("edited"));
  }

  void doubleTapStartsWithoutSelecting() {
    remember({probe});
    Ui::reloadHistory();
    Ui::w().cmdEntry->setText("kept");
    const QStringList before = historyRows();
    QSignalSpy tapped(Ui::app()->historyList().historyList(), &PathListView::tapped);
    // What the window system delivers for a double click.
    QWidget* rows = Ui::app()->historyList().historyList()->viewport();
    const QPoint at = Ui::app()
                          ->historyList()
                          .historyList()
                          ->visualRect(Ui::app()->historyList().historyList()->model()->index(0, 0))
                          .center();
    QTest::mouseClick(rows, Qt::LeftButton, {}, at);
    QTest::mouseDClick(rows, Qt::LeftButton, {}, at);
    QTest::mouseRelease(rows, Qt::LeftButton, {}, at);
    QTRY_VERIFY(QFile::exists(report));
    // Here the time is the rule: a tap is reported one double-click time
    // after its release, and the double tap leaves none to come.
    QVERIFY(!tapped.wait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 100));
    QCOMPARE(tapped.count(), 0);  // nor one before the wait
    QCOMPARE(Ui::w().cmdEntry->text(), QString("kept"));
    QVERIFY(Ui::app()->historyList().historyList()->selectionModel()->selectedIndexes().isEmpty());
    QCOMPARE(historyRows(), before);
  }

  void terminalButtonRecordsWithoutReload() {
    QTemporaryDir bin;
    fixture::makeLink(probe, bin.path() + "/mate-terminal");
    fixture::EnvGuard path("PATH", QFile::encodeName(bin.path()).constData());
    const QString program = dir.path() + "/term-target";
    fixture::makeFile(program, 0755);
    remember({probe});
    Ui::reloadHistory();
    Ui::w().cmdEntry->setText(program);
    Ui::w().argsEntry->setText("a\\sb");
    const QStringList before = historyRows();
    QTest::mouseClick(Ui::button("终端中运行"), Qt::LeftButton);
    QTRY_COMPARE(reportedArgs().value(4), "arg " + program + " a\\sb");
    QCOMPARE(historyRows(), before);
    QVERIFY(!before.contains(program));
    Ui::reloadHistory();
    QVERIFY(historyRows().contains(program));
  }
};

QTEST_MAIN(TestHistoryUi)
#include "tst_history_ui.moc"
