#include <dlfcn.h>
#include <fontconfig/fontconfig.h>
// Needs fontconfig.h before it.
#include <fontconfig/fcfreetype.h>

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGlyphRun>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRawFont>
#include <QTextLayout>
#include <QtTest>

#include "resources/font.h"
#include "ui/pathlist.h"
#include "ui/theme.h"

using namespace ostrel;

// Run with a font configuration that holds no font at all, so every glyph
// drawn below can only come from the font inside the program; once more with
// the system's fonts (OSTREL_SYSTEM_FONTS) for the fallback.
class TestTheme : public QObject {
  Q_OBJECT

  static constexpr const char* kOwnProcess =
      "runs with the system's fonts in a process of its own: ctest's tst_theme_fallback_*";

  // The faces that draw the text as a widget with the font lays it out; an
  // empty name where a box is drawn: glyph 0 of a face, or a glyph of Qt's
  // box engine, which has no font tables.
  static QStringList facesDrawing(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList faces;
    for (const QGlyphRun& run : layout.glyphRuns()) {
      const bool box = run.glyphIndexes().contains(0) || run.rawFont().fontTable("head").isEmpty();
      faces << (box ? QString() : run.rawFont().familyName());
    }
    return faces;
  }

  static bool drawsBox(const QString& text, const QFont& font) {
    return facesDrawing(text, font).contains(QString());
  }

  static QImage render(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    widget.render(&image);
    return image;
  }

 private slots:
  void singleInstanceOverTheEmbeddedBytes() {
    const MyTheme& theme = GetMyTheme();
    QCOMPARE(&GetMyTheme(), &theme);
    QCOMPARE(theme.res.name, QString("GB_FS_GB18030.ttf"));
    QVERIFY(theme.res.content.size() > 1'000'000);
    QCOMPARE(theme.family, QString("WenQuanYi Zen Hei"));
    QCOMPARE(QFontDatabase::applicationFontFamilies(0), QStringList{"WenQuanYi Zen Hei"});
  }

  // What fontconfig holds for the embedded font, read from it at build time,
  // is what fontconfig itself reads from the font's bytes: families, styles,
  // languages, every character.
  void fontconfigHoldsTheEmbeddedFontAsItIs() {
    GetMyTheme();
    const FcFontSet* registered = FcConfigGetFonts(nullptr, FcSetApplication);
    QVERIFY(registered != nullptr && registered->nfont > 0);
    FcChar8* file = nullptr;
    QCOMPARE(FcPatternGetString(registered->fonts[0], FC_FILE, 0, &file), FcResultMatch);
    FT_Library library;
    QCOMPARE(FT_Init_FreeType(&library), 0);
    FT_Face face;
    QCOMPARE(FT_New_Memory_Face(library, reinterpret_cast<const FT_Byte*>(ostrel_font_data),
                                FT_Long(ostrel_font_size), 0, &face),
             0);
    using Query = FcPattern* (*)(const FT_Face, const FcChar8*, unsigned int, FcBlanks*);
    const auto fontconfigQuery = reinterpret_cast<Query>(dlsym(RTLD_NEXT, "FcFreeTypeQueryFace"));
    QVERIFY(fontconfigQuery != nullptr);
    FcPattern* read = fontconfigQuery(face, file, 0, nullptr);
    QVERIFY(read != nullptr);
    QVERIFY(FcPatternEqual(registered->fonts[0], read));
    FcPatternDestroy(read);
    FT_Done_Face(face);
    FT_Done_FreeType(library);
  }

  void everyStyleUsesTheEmbeddedFont_data() {
    QTest::addColumn<bool>("bold");
    QTest::addColumn<bool>("italic");
    QTest::addColumn<bool>("fixedPitch");
    QTest::newRow("regular") << false << false << false;
    QTest::newRow("bold") << true << false << false;
    QTest::newRow("italic") << false << true << false;
    QTest::newRow("monospace") << false << false << true;
  }
  void everyStyleUsesTheEmbeddedFont() {
    QFETCH(bool, bold);
    QFETCH(bool, italic);
    QFETCH(bool, fixedPitch);
    QFont font = QApplication::font();
    font.setBold(bold);
    font.setItalic(italic);
    font.setFixedPitch(fixedPitch);
    QCOMPARE(QFontInfo(font).family(), QString("WenQuanYi Zen Hei"));
    const QFontMetrics metrics(font);
    for (const char16_t ch : {u'A', u'~', u'运', u'\u4E00', u'\u9FA5', u'\u3400', u'\u4DB5'}) {
      QVERIFY2(metrics.inFont(QChar(ch)), qPrintable(QString::number(ch, 16)));
    }
  }

  // The program's own texts, drawn in every kind of widget, send for no
  // face: the one lookup that does come, for a script the embedded font
  // lacks, brings faces of that script only.
  void ownTextsBringNoFace() {
    QVERIFY2(qEnvironmentVariableIsSet("OSTREL_SYSTEM_FONTS"), kOwnProcess);
    QLineEdit entry;
    entry.setPlaceholderText(QString::fromUtf8("2种用法：1、输入完整路径;2、输入PATH中的程序名。"));
    QPushButton button(QString::fromUtf8("终端中运行"));
    PathListView list;
    list.setPaths({"/usr/bin/ls", "/home/\xe6\x96\x87\xe6\xa1\xa3/a b"});
    for (QWidget* widget : std::initializer_list<QWidget*>{&entry, &button, &list}) render(*widget);
    const QString armenian = QString::fromUtf8("Բարեւ");
    QLabel label(armenian);
    render(label);
    QTRY_VERIFY(!drawsBox(armenian, label.font()));
    const QStringList faces = QFont::substitutes("WenQuanYi Zen Hei");
    QVERIFY(!faces.isEmpty());
    for (const QString& face : faces) {
      QVERIFY2(QFontDatabase::writingSystems(face).contains(QFontDatabase::Armenian),
               qPrintable(face));
    }
  }

  // A script drawn first in an ordinary widget, then in the suggestion list
  // beside another: once the faces are there, neither draws a box, though Qt
  // kept what it found missing at the first drawing. The embedded font
  // still draws what it holds.
  void rowsDrawWhatAWidgetFoundMissing() {
    QVERIFY2(qEnvironmentVariableIsSet("OSTREL_SYSTEM_FONTS"), kOwnProcess);
    const QString thai = QString::fromUtf8("กข");
    const QString name = QString::fromUtf8("运行 कख ") + thai;
    QLabel label(thai);
    render(label);
    QVERIFY(drawsBox(thai, label.font()));
    PathListView list;
    list.setPaths({name.toStdString()});
    render(list);
    QTRY_VERIFY(!drawsBox(name, list.font()));
    QVERIFY(!drawsBox(thai, label.font()));
    QVERIFY(facesDrawing(name, list.font()).contains("WenQuanYi Zen Hei"));
  }

  // An entry keeps its text laid out; the face's coming lays it out again,
  // so it draws as an entry made afterwards does.
  void entryLaysOutAgainWithTheFace() {
    QVERIFY2(qEnvironmentVariableIsSet("OSTREL_SYSTEM_FONTS"), kOwnProcess);
    const QString hebrew = QString::fromUtf8("שלום");
    QVERIFY(drawsBox(hebrew, QApplication::font()));
    QLineEdit entry(hebrew);
    entry.resize(300, 40);
    render(entry);
    QTRY_VERIFY(!drawsBox(hebrew, entry.font()));
    QLineEdit later(hebrew);
    later.resize(entry.size());
    QCOMPARE(render(entry), render(later));
  }

  // An input method's text is drawn before it is committed.
  void preeditDrawsWhatTheFontLacks() {
    QVERIFY2(qEnvironmentVariableIsSet("OSTREL_SYSTEM_FONTS"), kOwnProcess);
    const QString arabic = QString::fromUtf8("مرحبا");
    QVERIFY(drawsBox(arabic, QApplication::font()));
    QLineEdit entry;
    entry.resize(300, 40);
    render(entry);
    QInputMethodEvent preedit(arabic, {});
    QCoreApplication::sendEvent(&entry, &preedit);
    QTRY_VERIFY(!drawsBox(arabic, entry.font()));
  }

  void labelsDrawInk() {
    QLabel label(QString::fromUtf8("终端中运行"));
    label.adjustSize();
    const QImage image = render(label);
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) ink += qGray(image.pixel(x, y)) < 128;
    }
    QVERIFY(ink > 50);
  }
};

int main(int argc, char** argv) {
  QTemporaryDir config;
  if (!qEnvironmentVariableIsSet("OSTREL_SYSTEM_FONTS")) {
    QFile conf(config.path() + "/fonts.conf");
    if (!conf.open(QIODevice::WriteOnly)) return 1;
    conf.write("<?xml version=\"1.0\"?><fontconfig><cachedir>" + config.path().toUtf8() +
               "</cachedir></fontconfig>");
    conf.close();
    qputenv("FONTCONFIG_FILE", QFile::encodeName(conf.fileName()));
  }
  QApplication app(argc, argv);
  const Inbox inbox = Inbox::open();
  inbox.startQueueing();
  FaceLookups faces(inbox);
  faces.release();
  const InstalledTheme theme(GetMyTheme(), app, faces);
  TestTheme test;
  return QTest::qExec(&test, argc, argv);
}
#include "tst_theme.moc"
