#include <QTimer>
#include <QWidget>
#include <QtTest>
#include <algorithm>
#include <deque>
#include <functional>

#include "ui/focus.h"
#include "ui/seat.h"

using namespace ostrel;

Q_DECLARE_METATYPE(std::function<void()>)

namespace {

// A seat whose compositor answers when the test says, with the losses the
// test says: events that reach the window in one burst are followed before
// any answer comes.
class ScriptedSeat : public KeyboardWatch {
 public:
  void catchUp(std::function<void(Keyboards)> answered) override { questions.push_back(answered); }

  void answer(Keyboards keyboards) {
    const auto answered = std::move(questions.front());
    questions.pop_front();
    answered(keyboards);
  }

  std::deque<std::function<void(Keyboards)>> questions;
};

}  // namespace

// The rule that closes the window when the application leaves the
// foreground, told apart from a keyboard that goes away, in the orders the
// compositor's answers can come in.
class TestFocus : public QObject {
  Q_OBJECT

 private slots:
  // A: active; D: departure; a digit: an answer with so many keyboards
  // lost, and one present, unless "-" follows.
  void departureOrKeyboardLoss_data() {
    QTest::addColumn<QString>("script");
    QTest::addColumn<bool>("closes");
    QTest::newRow("another window takes the focus") << "A0D0" << true;
    QTest::newRow("the keyboard goes away") << "A0D1-" << false;
    QTest::newRow("the keyboard goes and comes back") << "A0D1-A1" << false;
    QTest::newRow("a keyboard back, then another window") << "A0D1-A1D1" << true;
    QTest::newRow("a departure before the activation is answered") << "AD00" << true;
    QTest::newRow("no keyboard at all, another window") << "A0-D0-" << true;
    // A keyboard that came and went at once: the activation's answer
    // already counts the loss that caused the departure, which Qt delivers
    // before that answer or after it.
    QTest::newRow("a keyboard arriving and leaving, departure first") << "AD1-1-" << false;
    QTest::newRow("a keyboard arriving and leaving, answer first") << "A1-D1-" << false;
    QTest::newRow("a compositor that does not answer") << "AD" << true;
  }
  void departureOrKeyboardLoss() {
    QFETCH(QString, script);
    QFETCH(bool, closes);
    QWidget window;
    window.show();
    ScriptedSeat seat;
    FocusLossRule rule(&window, nullptr, &seat);
    for (qsizetype i = 0; i < script.size(); ++i) {
      if (script[i] == 'A') {
        rule.follow(Qt::ApplicationActive);
      } else if (script[i] == 'D') {
        rule.follow(Qt::ApplicationInactive);
      } else if (script[i].isDigit()) {
        const bool present = i + 1 >= script.size() || script[i + 1] != '-';
        seat.answer({script[i].digitValue(), present});
      }
    }
    if (closes) QTRY_VERIFY(!window.isVisible());
    // Nothing is left to decide: no answer is awaited that could close it.
    const QList<QTimer*> waits = rule.findChildren<QTimer*>();
    QVERIFY(!waits.isEmpty());
    QVERIFY(
        std::none_of(waits.begin(), waits.end(), [](QTimer* wait) { return wait->isActive(); }));
    QCOMPARE(!window.isVisible(), closes);
  }
};

QTEST_MAIN(TestFocus)
#include "tst_focus.moc"
