#pragma once
#include <QByteArray>
#include <QFont>
#include <QString>
#include <string>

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

// Sets fontconfig up with the system's rules and none of the system's fonts,
// so that start-up costs the same with a hundred fonts installed or thousands.
// Runs once, on any thread; the theme calls it before the toolkit reads a font.
void useEmbeddedFontOnly();

// Reads what fontconfig is to know of the embedded font, which the build
// took from it, so that registering the font costs little. Any thread, and
// without fontconfig's configuration; else the first registration does it.
void readEmbeddedFontPattern();

// Reading the system's fonts locks Qt's font database for its whole length,
// so a read during start-up holds up the first frame. Between these two
// calls, a list row that needs the fonts leaves its read for later. UI
// thread only.
void holdFontReads();
void releaseFontReads();

// The user has begun to enter text, and file names will follow: the system's
// fonts are read ahead on a worker thread. UI thread only.
void prefetchSystemFonts();

// The first time a text holds a character the embedded font lacks, the
// system's fonts join (waiting for them if need be), so that a fallback face
// draws it. UI thread only. Text already shown, as an entry's after a change:
void coverText(const QString& text);
// Text about to be shown, as a list's paths, does not wait: it may show a
// box until the fonts are there, and is laid out again then.
void coverText(const std::string& bytes);

}  // namespace ostrel
