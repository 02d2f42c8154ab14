#pragma once
#include <QByteArray>
#include <QFont>
#include <QString>

class QApplication;

namespace ostrel {

// A named in-memory font file.
struct FontResource {
  QString name;
  QByteArray content;
};

// The application theme: every text in every style is drawn with the font
// compiled into the program. Colours, icons and metrics are not touched, so
// they stay those of Qt's default style and palette.
class MyTheme {
 public:
  explicit MyTheme(FontResource res);

  const FontResource res;
  const QString family;  // empty when the font could not be registered

  // The same font for every style: bold, italic and fixed text included.
  QFont font() const;
  void install(QApplication& app) const;
};

// The single theme of the process, built on the first call (thread-safe).
// Needs the application object.
const MyTheme& GetMyTheme();

}  // namespace ostrel
