#include <signal.h>

#include <QImage>
#include <QProcess>
#include <QtTest>

#include "fixtures.h"
#include "x_session.h"

namespace {

// A stretch [begin, end) along a row or a column of a screenshot.
struct Span {
  int begin = 0;
  int end = 0;
  int size() const { return end - begin; }
};

// What the real window shows, in device pixels, read off a screenshot.
class Shot {
 public:
  Shot() = default;
  explicit Shot(QImage taken) : image(std::move(taken)) {}

  // The first row that shows anything but the window's background; -1
  // before the window is drawn.
  int firstDrawnRow() const {
    for (int y = 0; y < image.height(); ++y) {
      if (!row(y).isEmpty()) return y;
    }
    return -1;
  }

  // Stretches that differ from the background along one row or column,
  // from a start on. A gap of a pixel or two, where a glyph's edge happens
  // to have the background's colour, does not split a stretch.
  QList<Span> row(int y, int from = 0) const {
    return spans(image.width(), from, [&](int x) { return image.pixel(x, y); });
  }
  QList<Span> column(int x, int from = 0) const {
    return spans(image.height(), from, [&](int y) { return image.pixel(x, y); });
  }

  // The dark pixels (text) inside a rectangle, and where they lie.
  QRect ink(const QRect& area, int* count) const {
    QRect box;
    *count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
      for (int x = area.left(); x <= area.right(); ++x) {
        if (qGray(image.pixel(x, y)) >= 128) continue;
        ++*count;
        box |= QRect(x, y, 1, 1);
      }
    }
    return box;
  }

 private:
  QImage image;

  template <typename Pixel>
  QList<Span> spans(int length, int from, Pixel pixel) const {
    const QRgb background = image.pixel(0, 0);
    constexpr int kGap = 3;
    QList<Span> found;
    for (int i = from; i < length; ++i) {
      if (pixel(i) == background) continue;
      if (!found.isEmpty() && i - found.last().end < kGap) {
        found.last().end = i + 1;
      } else {
        found << Span{i, i + 1};
      }
    }
    return found;
  }
};

// The parts of the window the test measures.
struct Layout {
  QSize entry;
  QSize argsEntry;
  QSize listArea;
  QRect button;  // the last one of the first row, "终端中运行"
  QRect label;   // where its text is drawn
  int labelPixels = 0;
};

// Down a column near the right end of the command entry lie the two entries
// and the list area; along the middle row of the command entry, its buttons.
Layout measure(const Shot& shot, int scale) {
  Layout layout;
  const Span entryWidth = shot.row(shot.firstDrawnRow() + 3).value(0);
  const QList<Span> rows = shot.column(entryWidth.end - 10);
  if (rows.size() < 3) return layout;
  layout.entry = QSize(entryWidth.size(), rows[0].size());
  layout.argsEntry = QSize(shot.row(rows[1].begin + 3).value(0).size(), rows[1].size());
  // Qt's Fusion style draws a scroll area's frame half a logical pixel in
  // from its edges, so at a scale of 2 the area's last device row and column
  // show the window through: the area reaches one pixel past its paint.
  const int edge = scale - 1;
  layout.listArea =
      QSize(shot.row(rows[2].begin + 10).value(0).size() + edge, rows[2].size() + edge);

  const int middle = rows[0].begin + rows[0].size() / 2;
  const QList<Span> buttons = shot.row(middle, entryWidth.end);
  if (buttons.size() != 3) return layout;
  for (const Span& height : shot.column(buttons[2].begin + 3)) {
    if (height.begin <= middle && middle < height.end) {
      layout.button = QRect(buttons[2].begin, height.begin, buttons[2].size(), height.size());
    }
  }
  layout.label = shot.ink(layout.button, &layout.labelPixels);
  return layout;
}

}  // namespace

// The real binary on a high-density screen: asked for by Qt's scale factor or
// by the X resources' font resolution, every size of the window doubles in
// device pixels and the text grows with it, drawn whole.
class TestScale : public QObject {
  Q_OBJECT

  fixture::XSession x;
  QTemporaryDir shots;

  // Xft.dpi lives in the root window's resources; the test puts it there and
  // takes it away again.
  class Resources {
   public:
    Resources(const fixture::XSession& session, const QString& text)
        : session(session), set(!text.isEmpty()) {
      if (set)
        session.run("xprop",
                    {"-root", "-f", "RESOURCE_MANAGER", "8s", "-set", "RESOURCE_MANAGER", text});
    }
    ~Resources() {
      if (set) session.run("xprop", {"-root", "-remove", "RESOURCE_MANAGER"});
    }
    Resources(const Resources&) = delete;
    Resources& operator=(const Resources&) = delete;

   private:
    const fixture::XSession& session;
    bool set;
  };

  // A screenshot of the window; true once the window has been drawn, which
  // happens some time after it is mapped.
  bool shoot(const QString& windowId, Shot* shot) {
    const QString file = shots.filePath(windowId + ".png");
    QFile::remove(file);
    x.run(QString::fromUtf8(qgetenv("OSTREL_WINDOW_SHOT")), {windowId, file});
    *shot = Shot(QImage(file));
    return shot->firstDrawnRow() >= 0;
  }

 private slots:
  void initTestCase() {
    OSTREL_NEEDS(!QStandardPaths::findExecutable("Xvfb").isEmpty(), "xvfb");
    // A window manager keeps a client on the display, so the server does
    // not reset and drop the root window's resources between programs.
    const QString noDisplay = x.start(true, "2560x2048x24");
    QVERIFY2(noDisplay.isEmpty(), qPrintable(noDisplay));
  }

  void sizesDoubleInDevicePixels_data() {
    QTest::addColumn<QString>("scaleFactor");
    QTest::addColumn<QString>("resources");
    QTest::addColumn<int>("scale");
    QTest::newRow("no scaling") << QString() << QString() << 1;
    QTest::newRow("QT_SCALE_FACTOR=2") << QString("2") << QString() << 2;
    QTest::newRow("Xft.dpi: 192") << QString() << QString("Xft.dpi:\t192\n") << 2;
  }
  void sizesDoubleInDevicePixels() {
    QFETCH(QString, scaleFactor);
    QFETCH(QString, resources);
    QFETCH(int, scale);
    const Resources dpi(x, resources);
    QProcessEnvironment env = x.environment();
    for (const char* name : {"QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                             "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI"}) {
      env.remove(name);
    }
    if (!scaleFactor.isEmpty()) env.insert("QT_SCALE_FACTOR", scaleFactor);
    QProcess ostrel;
    const QString windowId = x.startOstrel(ostrel, env);
    QVERIFY2(!windowId.isEmpty(), "no Ostrel window");
    Shot shot;
    QTRY_VERIFY_WITH_TIMEOUT(shoot(windowId, &shot), 20000);
    const Layout layout = measure(shot, scale);

    QCOMPARE(layout.entry, QSize(550, 38) * scale);
    QCOMPARE(layout.argsEntry, QSize(550, 38) * scale);
    QVERIFY2(layout.listArea.width() >= 640 * scale && layout.listArea.height() >= 480 * scale,
             qPrintable(QString("list area %1 x %2")
                            .arg(layout.listArea.width())
                            .arg(layout.listArea.height())));
    // The label is drawn whole: all its strokes, clear of the button's edges,
    // at a size that grew with the entry.
    const QRect& label = layout.label;
    const QRect& button = layout.button;
    const QString where = QString("label %1,%2 %3x%4 in button %5,%6 %7x%8, %9 dark pixels")
                              .arg(label.x())
                              .arg(label.y())
                              .arg(label.width())
                              .arg(label.height())
                              .arg(button.x())
                              .arg(button.y())
                              .arg(button.width())
                              .arg(button.height())
                              .arg(layout.labelPixels);
    QVERIFY2(layout.labelPixels >= 100 * scale * scale, qPrintable(where));
    QVERIFY2(button.adjusted(4 * scale, 4 * scale, -4 * scale, -4 * scale).contains(label),
             qPrintable(where));
    QVERIFY2(label.height() * 4 >= layout.entry.height(), qPrintable(where));

    fixture::signal(ostrel, SIGTERM);
    QVERIFY(ostrel.waitForFinished(10000));
    QCOMPARE(ostrel.exitCode(), 0);
  }
};

QTEST_GUILESS_MAIN(TestScale)
#include "tst_scale.moc"
