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
  // The font, and Qt's own style behind one that sees every text drawn.
  void install(QApplication& app) const;
};

// The single theme of the process, built on the first call (thread-safe).
// Needs the application object.
const MyTheme& GetMyTheme();

// Sets fontconfig up with the system's rules and none of the system's fonts,
// so that start-up costs the same with a hundred fonts installed or thousands.
// Runs once, on any thread; the theme calls it before the toolkit reads a font.
void useEmbeddedFontOnly();

// Reads what fontconfig is to know of the embedded font, which the build
// took from it, so that registering the font costs little. Any thread, and
// without fontconfig's configuration; else the first registration does it.
void readEmbeddedFontPattern();

// A text drawn with a character that neither the embedded font nor a face
// found before holds sends a worker for a face of the system that has it;
// once that face is registered, every widget lays out its text again.
// Registering takes Qt's font database lock, which every text layout takes,
// so during start-up it would hold up the first frame: between these two
// calls, lookups wait. UI thread only.
void holdFaceLookups();
void releaseFaceLookups();

}  // namespace ostrel
