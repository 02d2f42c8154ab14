#pragma once
#include <fontconfig/fontconfig.h>

#include <QByteArray>
#include <QFont>
#include <QString>
#include <QStringView>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "core/workers.h"
#include "ui/inbox.h"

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
class FaceLookups;

class MyTheme {
 public:
  explicit MyTheme(FontResource res);

  const FontResource res;
  const QString family;  // empty when the font could not be registered

  // The same font for every style: bold, italic and fixed text included.
  QFont font() const;
};

// The theme installed on the application for as long as this lives: the
// font, and Qt's own style behind one that sees every text drawn, which
// asks faces for the characters the font lacks. That style goes with this:
// Qt's own then stands alone.
class InstalledTheme {
 public:
  InstalledTheme(const MyTheme& theme, QApplication& app, FaceLookups& faces);
  ~InstalledTheme();
  InstalledTheme(const InstalledTheme&) = delete;
  InstalledTheme& operator=(const InstalledTheme&) = delete;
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

// Reading fontconfig's rules, and what fontconfig is to know of the embedded
// font, does not need the window system, so it runs on a thread while the
// application connects to it.
class FontconfigWarmup {
 public:
  FontconfigWarmup();
  ~FontconfigWarmup() { wait(); }
  FontconfigWarmup(const FontconfigWarmup&) = delete;
  FontconfigWarmup& operator=(const FontconfigWarmup&) = delete;

  void wait() {
    if (worker.joinable()) worker.join();
  }

 private:
  std::thread worker;
};

// A text drawn with a character that neither the embedded font nor a face
// found before holds sends a worker for a face of the system that has it;
// once that face is registered, every widget lays out its text again. A
// character is looked up once: found, its face's family becomes a substitute
// of the embedded font's, which Qt tries when that font lacks a glyph; not
// found, it stays a box. Every round of lookups is taken, in turn.
// Registering takes Qt's font database lock, which every text layout takes,
// so during start-up it would hold up the first frame: until release(),
// lookups wait. UI thread.
class FaceLookups {
 public:
  explicit FaceLookups(Inbox inbox);
  // The round under way ends first: it registers faces with Qt.
  ~FaceLookups() { finish(kRoundWaitAtEnd); }
  FaceLookups(const FaceLookups&) = delete;
  FaceLookups& operator=(const FaceLookups&) = delete;

  void need(QStringView text);
  void release();
  // Waits up to grace for the round under way; whether it ended, so that
  // the application is not torn down under it. Later calls wait no more.
  bool finish(std::chrono::milliseconds grace);

  static constexpr std::chrono::seconds kRoundWaitAtEnd{10};

  // What one round found.
  struct FoundFaces;

 private:
  void lookUp();
  void arrived(const FoundFaces& found);

  const Inbox inbox;
  SerialJobs worker;
  std::shared_ptr<FcCharSet> asked;   // looked up, or held by a face found
  std::shared_ptr<FcCharSet> wanted;  // for the next round
  bool held = true;
  bool lookingUp = false;
  std::optional<bool> ended;
};

}  // namespace ostrel
