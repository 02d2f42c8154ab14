#include "ui/theme.h"

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
// Needs fontconfig.h before it.
#include <fontconfig/fcfreetype.h>

#include <QApplication>
#include <QFontDatabase>
#include <QStringList>
#include <QWidget>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/bytes.h"
#include "core/once.h"
#include "resources/font.h"

namespace ostrel {
namespace {

constexpr auto kFontFamily = "WenQuanYi Zen Hei";

// The system's own configuration file lists its font folders; these are
// only its rules (hinting, antialiasing, aliases, the user's own files), so
// the embedded font is rendered as the system would render it.
constexpr auto kRulesOnly = R"(<?xml version="1.0"?>
<fontconfig>
  <include ignore_missing="yes">conf.d</include>
  <cachedir>/var/cache/fontconfig</cachedir>
  <cachedir prefix="xdg">fontconfig</cachedir>
</fontconfig>)";

// The embedded font's characters, as fontconfig read them when the font was
// registered; kept apart, since the configuration that holds them goes when
// the system's fonts come.
FcCharSet* embeddedChars = nullptr;

void keepCharacterMap() {
  const FcFontSet* fonts = FcConfigGetFonts(nullptr, FcSetApplication);
  FcCharSet* chars;
  if (fonts != nullptr && fonts->nfont > 0 &&
      FcPatternGetCharSet(fonts->fonts[0], FC_CHARSET, 0, &chars) == FcResultMatch) {
    embeddedChars = FcCharSetCopy(chars);
  }
}

QString registerFont(const FontResource& res) {
  useEmbeddedFontOnly();
  const int id = QFontDatabase::addApplicationFontFromData(res.content);
  keepCharacterMap();
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  if (families.contains(kFontFamily)) return kFontFamily;
  return families.value(0);
}

// Printable ASCII and the Chinese ideographs are in the font by contract;
// anything else is looked up in its character map.
bool embeddedFontHas(char32_t ch) {
  if ((ch >= 0x20 && ch < 0x7F) || (ch >= 0x4E00 && ch <= 0x9FA5) || (ch >= 0x3400 && ch <= 0x4DB5))
    return true;
  return embeddedChars != nullptr && FcCharSetHasChar(embeddedChars, ch);
}

// fontconfig's full configuration of the system replaces the rules-only
// one, and Qt's font database is filled anew from it: adding and removing a
// font is the public way to make it forget its families and cached fallback
// lists. Reading a desktop's thousands of faces takes tens of milliseconds,
// so it runs on a worker thread; Qt's font database locks itself.
void readSystemFonts() {
  FcConfig* system = FcInitLoadConfigAndFonts();
  if (system == nullptr) return;
  const bool switched = FcConfigSetCurrent(system);
  FcConfigDestroy(system);
  if (!switched) return;
  QFontDatabase::removeApplicationFont(
      QFontDatabase::addApplicationFontFromData(GetMyTheme().res.content));
  QFontDatabase::families();
}

// The worker that reads the system's fonts; ends before the application.
class SystemFonts {
 public:
  ~SystemFonts() { join(); }

  void prefetch() {
    if (started) return;
    started = true;
    qAddPostRoutine([] { systemFonts().join(); });
    const auto readThenRepair = [] {
      readSystemFonts();
      systemFonts().readDone();
    };
    try {
      worker = std::thread(readThenRepair);
    } catch (const std::system_error&) {
      readThenRepair();
    }
  }

  // Text about to be drawn needs the fonts, but the UI thread does not wait
  // for them: the text may show a box until they are there, and then every
  // widget lays out its text again.
  void useWhenRead() {
    if (used) return;
    if (held) {
      wantedWhileHeld = true;
      return;
    }
    prefetch();
    const std::lock_guard lock(mutex);
    if (read) return repairSoon();
    repairWhenRead = true;
  }

  // Waits for the fonts. Text shaped before them keeps the fallback list it
  // found then: this thread's font engines go, and every widget lays out its
  // text again.
  void use() {
    if (used) return;
    used = true;
    prefetch();
    join();
    QFont::cleanup();
    for (QWidget* widget : QApplication::allWidgets()) {
      QEvent fontChange(QEvent::FontChange);
      QCoreApplication::sendEvent(widget, &fontChange);
    }
  }

  bool inUse() const { return used; }

  void hold() { held = true; }
  void release() {
    held = false;
    if (std::exchange(wantedWhileHeld, false)) useWhenRead();
  }

  static SystemFonts& systemFonts() {
    static SystemFonts fonts;
    return fonts;
  }

 private:
  // On the worker, when the fonts are there.
  void readDone() {
    const std::lock_guard lock(mutex);
    read = true;
    if (repairWhenRead) repairSoon();
  }

  static void repairSoon() {
    QMetaObject::invokeMethod(
        qApp, [] { systemFonts().use(); }, Qt::QueuedConnection);
  }

  void join() {
    if (worker.joinable()) worker.join();
  }

  std::thread worker;
  bool started = false;
  bool used = false;
  std::mutex mutex;
  bool read = false;  // by the worker
  bool repairWhenRead = false;
  bool held = false;
  bool wantedWhileHeld = false;
};

}  // namespace

MyTheme::MyTheme(FontResource fontRes) : res(std::move(fontRes)), family(registerFont(res)) {}

QFont MyTheme::font() const {
  QFont font = QApplication::font();
  font.setFamilies({family});
  return font;
}

void MyTheme::install(QApplication& app) const {
  // Without a class name this also drops the platform's per-class fonts.
  app.setFont(font());
}

const MyTheme& GetMyTheme() {
  static Once themeOnce;
  static std::optional<const MyTheme> myTheme;
  themeOnce.run([] {
    // The bytes stay in the program image; the resource refers to them.
    myTheme.emplace(FontResource{
        "GB_FS_GB18030.ttf",
        QByteArray::fromRawData(ostrel_font_data, qsizetype(ostrel_font_size)),
    });
    return true;
  });
  return *myTheme;
}

void useEmbeddedFontOnly() {
  static Once rulesOnce;
  rulesOnce.run([] {
    // Should the rules not load, fontconfig falls back to the system's
    // configuration: slower, but every font is still there.
    if (FcConfig* config = FcConfigCreate()) {
      if (FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kRulesOnly),
                                         FcFalse)) {
        FcConfigSetCurrent(config);
      }
      FcConfigDestroy(config);
    }
    return true;
  });
}

void holdFontReads() { SystemFonts::systemFonts().hold(); }

void releaseFontReads() { SystemFonts::systemFonts().release(); }

void prefetchSystemFonts() { SystemFonts::systemFonts().prefetch(); }

void coverText(const QString& text) {
  SystemFonts& fonts = SystemFonts::systemFonts();
  if (fonts.inUse()) return;
  for (const char32_t ch : text.toUcs4()) {
    if (!embeddedFontHas(ch)) return fonts.use();
  }
}

void coverText(const std::string& bytes) {
  SystemFonts& fonts = SystemFonts::systemFonts();
  if (fonts.inUse()) return;
  bool lacking = false;
  forEachChar(bytes,
              [&](char32_t ch, std::string_view) { lacking = lacking || !embeddedFontHas(ch); });
  if (lacking) fonts.useWhenRead();
}

namespace {

// What fontconfig knows of the embedded font, read from it at build time;
// each registration gets a copy, which shares its character set.
FcPattern* embeddedFontPattern() {
  static FcPattern* const pattern =
      FcNameParse(reinterpret_cast<const FcChar8*>(ostrel_font_pattern));
  return pattern;
}

}  // namespace

void readEmbeddedFontPattern() { embeddedFontPattern(); }

}  // namespace ostrel

// Qt has fontconfig read every font it registers; for the embedded one that
// means walking its tens of thousands of characters, at every start and once
// more when the system's fonts come. Qt's call for the embedded font takes
// the pattern read at build time instead; other fonts go on to fontconfig.
// The definition here stands in for fontconfig's own in Qt's calls, as a
// symbol of the program comes before the libraries' ones.
extern "C" FcPattern* FcFreeTypeQueryFace(const FT_Face face, const FcChar8* file, unsigned int id,
                                          FcBlanks* blanks) {
  const bool embedded = face != nullptr && face->stream != nullptr &&
                        face->stream->base == reinterpret_cast<const FT_Byte*>(ostrel_font_data) &&
                        face->face_index == 0;
  const FcPattern* known = embedded ? ostrel::embeddedFontPattern() : nullptr;
  if (FcPattern* pattern = known != nullptr ? FcPatternDuplicate(known) : nullptr) {
    if (file != nullptr) FcPatternAddString(pattern, FC_FILE, file);
    FcPatternDel(pattern, FC_INDEX);
    FcPatternAddInteger(pattern, FC_INDEX, int(id));
    return pattern;
  }
  using Query = FcPattern* (*)(const FT_Face, const FcChar8*, unsigned int, FcBlanks*);
  static const auto fontconfigQuery = reinterpret_cast<Query>(dlsym(RTLD_NEXT, __func__));
  return fontconfigQuery != nullptr ? fontconfigQuery(face, file, id, blanks) : nullptr;
}
