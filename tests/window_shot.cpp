// Saves what one X window shows, in the screen's own pixels, as a PNG:
//   window_shot WINDOW-ID FILE
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  // No scaling of its own, whatever the display asks for.
  qputenv("QT_QPA_PLATFORM", "xcb");
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  qunsetenv("QT_SCALE_FACTOR");
  QGuiApplication app(argc, argv);
  const WId window = QByteArray(argv[1]).toULongLong(nullptr, 0);
  const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(window);
  return !shot.isNull() && shot.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
