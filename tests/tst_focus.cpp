#include <QWidget>
#include <QtTest>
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
  void catchUp(std::function<void(int)> answered) override { questions.push_back(answered); }

  void answer(int losses) {
    const auto answered = std::move(questions.front());
    questions.pop_front();
    answered(losses);
  }

  std::deque<std::function<void(int)>> questions;
};

}  // namespace

// The rule that closes the window when the application leaves the
// foreground, told apart from a keyboard that goes away, in the orders the
// compositor's answers can come in.
class TestFocus : public QObject {
  Q_OBJECT

 private slots:
  void departureOrKeyboardLoss_data() {
    QTest::addColumn<QString>("script");  // A: active, D: departure, digit: an answer's losses
    QTest::addColumn<bool>("closes");
    QTest::newRow("another window takes the focus") << "A0D0" << true;
    QTest::newRow("the keyboard goes away") << "A0D1" << false;
    QTest::newRow("the keyboard goes and comes back") << "A0D1A1" << false;
    QTest::newRow("a departure before the activation is answered") << "AD00" << true;
    // A keyboard that came and went at once: the activation's answer
    // already counts the loss that caused the departure.
    QTest::newRow("a keyboard arriving and leaving in one burst") << "AD11" << false;
    QTest::newRow("a compositor that does not answer") << "AD" << true;
  }
  void departureOrKeyboardLoss() {
    QFETCH(QString, script);
    QFETCH(bool, closes);
    QWidget window;
    window.show();
    ScriptedSeat seat;
    FocusLossRule rule(&window, nullptr, &seat);
    for (const QChar step : script) {
      if (step == 'A') {
        rule.follow(Qt::ApplicationActive);
      } else if (step == 'D') {
        rule.follow(Qt::ApplicationInactive);
      } else {
        seat.answer(step.digitValue());
      }
    }
    // A departure that awaits an answer closes within a tenth of a second.
    QTest::qWait(150);
    QCOMPARE(!window.isVisible(), closes);
  }
};

QTEST_MAIN(TestFocus)
#include "tst_focus.moc"
