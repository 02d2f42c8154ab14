#include "ui/theme.h"

#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
// Needs fontconfig.h before it.
#include <fontconfig/fcfreetype.h>

#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QProxyStyle>
#include <QStringList>
#include <QStyleOptionViewItem>
#include <QWidget>
#include <memory>
#include <optional>
#include <system_error>

#include "core/once.h"
#include "core/workers.h"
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
// registered.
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

template <auto destroy>
struct FcFree {
  template <typename T>
  void operator()(T* object) const {
    destroy(object);
  }
};
using Config = std::unique_ptr<FcConfig, FcFree<FcConfigDestroy>>;
using Pattern = std::unique_ptr<FcPattern, FcFree<FcPatternDestroy>>;
using FontSet = std::unique_ptr<FcFontSet, FcFree<FcFontSetDestroy>>;
// Shared, since it travels between threads in copyable calls.
using CharSet = std::shared_ptr<FcCharSet>;

CharSet charSet(FcCharSet* chars) {
  return CharSet(chars, [](FcCharSet* set) {
    if (set != nullptr) FcCharSetDestroy(set);
  });
}

// The system's faces in its own order of preference for the characters,
// ranked as the system would rank fallbacks for the embedded font's family.
FontSet sortedForChars(FcConfig* system, const FcCharSet* chars, const QByteArray& family) {
  const Pattern pattern(FcPatternCreate());
  if (!pattern) return nullptr;
  FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.data()));
  FcPatternAddCharSet(pattern.get(), FC_CHARSET, chars);
  FcConfigSubstitute(system, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result;
  return FontSet(FcFontSort(system, pattern.get(), FcTrue, nullptr, &result));
}

// What Qt takes in when it registers a font file: every face in it.
struct FileFaces {
  int count = 0;
  bool embeddedFamily = false;  // would stand in for the embedded font
  CharSet chars = charSet(FcCharSetCreate());
};

FileFaces facesIn(FcConfig* system, const FcChar8* file, const QByteArray& family) {
  FileFaces faces;
  const FcFontSet* all = FcConfigGetFonts(system, FcSetSystem);
  for (int i = 0; all != nullptr && i < all->nfont; ++i) {
    const FcPattern* face = all->fonts[i];
    FcChar8* name;
    FcCharSet* chars;
    int index;
    if (FcPatternGetString(face, FC_FILE, 0, &name) != FcResultMatch || FcStrCmp(name, file) != 0)
      continue;
    // A variable font's named instances share its face.
    if (FcPatternGetInteger(face, FC_INDEX, 0, &index) == FcResultMatch && index >> 16 == 0)
      ++faces.count;
    if (FcPatternGetCharSet(face, FC_CHARSET, 0, &chars) == FcResultMatch)
      FcCharSetMerge(faces.chars.get(), chars, nullptr);
    for (int n = 0; FcPatternGetString(face, FC_FAMILY, n, &name) == FcResultMatch; ++n)
      faces.embeddedFamily = faces.embeddedFamily || family == reinterpret_cast<const char*>(name);
  }
  return faces;
}

// Qt reads a font file while it holds its font database, which the UI
// thread takes for every text it lays out. Read here first, the file is in
// memory by then.
QStringList registerFile(const FcChar8* file, int faces) {
  for (int i = 0; i < faces; ++i) {
    if (FcPattern* read = FcFreeTypeQuery(file, i, nullptr, nullptr)) FcPatternDestroy(read);
  }
  const int id =
      QFontDatabase::addApplicationFont(QFile::decodeName(reinterpret_cast<const char*>(file)));
  return QFontDatabase::applicationFontFamilies(id);
}

}  // namespace

// The families registered in one round, and every character they hold.
struct FaceLookups::FoundFaces {
  QStringList families;
  CharSet covered = charSet(FcCharSetCreate());
};

namespace {

// Registers the faces, in the system's order, that hold characters still
// wanted. Files of one face come first: Qt reads every face of a collection
// under its lock, a tenth of a second for a large one.
FaceLookups::FoundFaces findFaces(const CharSet& wanted, const QByteArray& family) {
  FaceLookups::FoundFaces found;
  const Config system(FcInitLoadConfigAndFonts());
  const FontSet sorted = system ? sortedForChars(system.get(), wanted.get(), family) : nullptr;
  if (!sorted) return found;
  CharSet remaining = wanted;
  for (const bool collections : {false, true}) {
    for (int i = 0; i < sorted->nfont && remaining && FcCharSetCount(remaining.get()) > 0; ++i) {
      FcCharSet* chars;
      FcChar8* file;
      if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &chars) != FcResultMatch ||
          FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) != FcResultMatch ||
          FcCharSetIntersectCount(chars, remaining.get()) == 0)
        continue;
      const FileFaces faces = facesIn(system.get(), file, family);
      if (faces.embeddedFamily || (faces.count > 1 && !collections)) continue;
      found.families += registerFile(file, faces.count);
      FcCharSetMerge(found.covered.get(), faces.chars.get(), nullptr);
      remaining = charSet(FcCharSetSubtract(remaining.get(), faces.chars.get()));
    }
  }
  return found;
}

// Text shaped before a face came keeps the fallback list it found then:
// this thread's font engines go, and every widget lays out its text again.
void layOutAgain() {
  QFont::cleanup();
  for (QWidget* widget : QApplication::allWidgets()) {
    QEvent fontChange(QEvent::FontChange);
    QCoreApplication::sendEvent(widget, &fontChange);
  }
}

// Qt's own style, through which every text the program draws passes: item
// and label texts as they are drawn, an entry's text as it changes, and an
// input method's text before it is committed.
class FallbackStyle : public QProxyStyle {
 public:
  explicit FallbackStyle(FaceLookups& faces) : faces(faces) {}

  void polish(QWidget* widget) override {
    QProxyStyle::polish(widget);
    auto* entry = qobject_cast<QLineEdit*>(widget);
    if (entry == nullptr) return;
    need(entry->placeholderText());
    need(entry->displayText());
    connect(entry, &QLineEdit::textChanged, this, [this, entry] { need(entry->displayText()); });
  }
  void unpolish(QWidget* widget) override {
    if (auto* entry = qobject_cast<QLineEdit*>(widget)) disconnect(entry, nullptr, this, nullptr);
    QProxyStyle::unpolish(widget);
  }
  using QProxyStyle::polish;
  using QProxyStyle::unpolish;

  void drawItemText(QPainter* painter, const QRect& rect, int flags, const QPalette& palette,
                    bool enabled, const QString& text, QPalette::ColorRole role) const override {
    need(text);
    QProxyStyle::drawItemText(painter, rect, flags, palette, enabled, text, role);
  }

  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (element == CE_ItemViewItem) {
      if (const auto* item = qstyleoption_cast<const QStyleOptionViewItem*>(option))
        need(item->text);
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }

  // Installed on the application: every event passes, so the type is tested first.
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::InputMethod)
      need(static_cast<QInputMethodEvent*>(event)->preeditString());
    return false;
  }

 private:
  FaceLookups& faces;
  void need(QStringView text) const { faces.need(text); }
};

}  // namespace

MyTheme::MyTheme(FontResource fontRes) : res(std::move(fontRes)), family(registerFont(res)) {}

QFont MyTheme::font() const {
  QFont font = QApplication::font();
  font.setFamilies({family});
  return font;
}

InstalledTheme::InstalledTheme(const MyTheme& theme, QApplication& app, FaceLookups& faces) {
  auto* style = new FallbackStyle(faces);
  app.setStyle(style);
  app.installEventFilter(style);
  // Without a class name this also drops the platform's per-class fonts.
  app.setFont(theme.font());
}

// The application deletes the style it replaces, and with it the filter.
InstalledTheme::~InstalledTheme() { QApplication::setStyle(new QProxyStyle); }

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

namespace {

// Controls and format characters are drawn with no glyph at all.
bool drawnWithoutFallback(char32_t ch) {
  if (embeddedFontHas(ch)) return true;
  const QChar::Category category = QChar::category(ch);
  return category == QChar::Other_Control || category == QChar::Other_Format ||
         category == QChar::Other_NotAssigned;
}

}  // namespace

FaceLookups::FaceLookups(Inbox inbox)
    : inbox(inbox), asked(charSet(FcCharSetCreate())), wanted(charSet(FcCharSetCreate())) {}

bool FaceLookups::finish(std::chrono::milliseconds grace) {
  if (!ended) ended = worker.finish(grace);
  return *ended;
}

void FaceLookups::need(QStringView text) {
  bool lacking = false;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    char32_t ch = c.unicode();
    if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      ch = QChar::surrogateToUcs4(c, text[++i]);
    } else if (c.isSurrogate()) {
      ch = QChar::ReplacementCharacter;  // as Qt draws a lone one
    }
    if (!drawnWithoutFallback(ch) && !FcCharSetHasChar(asked.get(), ch)) {
      FcCharSetAddChar(asked.get(), ch);
      FcCharSetAddChar(wanted.get(), ch);
      lacking = true;
    }
  }
  if (lacking) lookUp();
}

void FaceLookups::release() {
  held = false;
  lookUp();
}

void FaceLookups::lookUp() {
  if (held || lookingUp || FcCharSetCount(wanted.get()) == 0) return;
  lookingUp = true;
  const CharSet round = std::exchange(wanted, charSet(FcCharSetCreate()));
  worker.post([round, family = GetMyTheme().family.toUtf8(), inbox = inbox, this] {
    const FoundFaces found = findFaces(round, family);
    inbox.post([this, found] { arrived(found); });
  });
}

void FaceLookups::arrived(const FoundFaces& found) {
  lookingUp = false;
  FcCharSetMerge(asked.get(), found.covered.get(), nullptr);
  if (!found.families.isEmpty()) {
    QFont::insertSubstitutions(GetMyTheme().family, found.families);
    layOutAgain();
  }
  lookUp();
}

FontconfigWarmup::FontconfigWarmup() {
  try {
    worker = std::thread([] {
      useEmbeddedFontOnly();
      readEmbeddedFontPattern();
    });
  } catch (const std::system_error&) {
    // Then the theme does both itself, a little later.
  }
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
