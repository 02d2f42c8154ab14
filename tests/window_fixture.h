#pragma once
// Builds the real window once per test program, with HOME in a temporary
// folder so the history store starts empty there.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QtTest>
#include <optional>

#include "fixtures.h"
#include "ui/main.h"
#include "ui/pathlist.h"
#include "ui/qtbytes.h"

namespace fixture {

// Records every widget shown as a window of its own.
class WindowsShown : public QObject {
 public:
  QList<const QObject*> widgets;

  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show && object->isWidgetType() &&
        static_cast<QWidget*>(object)->isWindow()) {
      widgets << object;
    }
    return false;
  }
};

// Counts the events of one type that reach the objects it filters.
class EventCount : public QObject {
 public:
  explicit EventCount(QEvent::Type type) : type(type) {}
  int count = 0;

  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == type) ++count;
    return false;
  }

 private:
  QEvent::Type type;
};

// Delivers the events posted so far and those that their handling posts,
// until a round delivers none: what a change left queued (layouts, the
// paints they ask for, queued calls) is then done. Timers are not run.
inline void deliverPostedEvents() {
  class Delivered : public QObject {
   public:
    bool any = false;
    bool eventFilter(QObject*, QEvent*) override {
      any = true;
      return false;
    }
  } delivered;
  qApp->installEventFilter(&delivered);
  do {
    delivered.any = false;
    QCoreApplication::sendPostedEvents();
  } while (delivered.any);
  qApp->removeEventFilter(&delivered);
}

class Ui {
 public:
  QTemporaryDir home;
  // The windows that start-up showed, in order.
  WindowsShown startWindows;

  // The application object, made as the program makes it, in a HOME of
  // the test's own; the window shown and active.
  void build() {
    homeVar.emplace("HOME", QFile::encodeName(home.path()).constData());
    qApp->installEventFilter(&startWindows);
    made.emplace(qApp->arguments().value(0).toLocal8Bit().data());
    app() = &*made;
    QObject::connect(&app()->commandSearch(), &ostrel::CommandSearch::shown,
                     [](const QString& text) { answered() = text; });
    app()->show();
    qApp->removeEventFilter(&startWindows);
    w().mainWindow->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w().mainWindow));
  }

  static ostrel::Ostrel*& app() {
    static ostrel::Ostrel* built = nullptr;
    return built;
  }
  static ostrel::Window& w() { return app()->mainWindow(); }

  static QPushButton* button(const char* label) {
    for (auto* b : w().mainWindow->findChildren<QPushButton*>()) {
      if (b->text() == QString::fromUtf8(label)) return b;
    }
    return nullptr;
  }

  static QStringList rows(const ostrel::PathListView* list) {
    QStringList out;
    for (const std::string& path : list->paths()) out << ostrel::toQ(path);
    return out;
  }

  // A primary-button click in the middle of a row.
  static void tapRow(ostrel::PathListView* list, int row) {
    const QRect rect = list->visualRect(list->model()->index(row, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
  }

  // The command text whose suggestions were shown last; forget() it before
  // the text changes, then waitForAnswer().
  static QString& answered() {
    static QString text;
    return text;
  }
  static void forget() { answered() = QString::fromUtf8("\x01unanswered"); }
  static void waitForAnswer(const QString& text) { QTRY_COMPARE(answered(), text); }

  // Sets the command text and waits until its suggestions are shown; the
  // text it holds already has them.
  static void command(const QString& text) {
    if (w().cmdEntry->text() == text) return;
    forget();
    w().cmdEntry->setText(text);
    waitForAnswer(text);
  }

  // Reloads the history list and waits for its rows.
  static void reloadHistory() {
    bool reloaded = false;
    app()->historyList().showHistory([&reloaded] { reloaded = true; });
    QTRY_VERIFY(reloaded);
  }

 private:
  std::optional<EnvGuard> homeVar;
  std::optional<ostrel::Ostrel> made;
};

}  // namespace fixture
