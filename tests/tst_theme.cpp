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
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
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

  // Start-up reads none of the system's fonts, however many there are.
  void systemFontsWaitForTextThatNeedsThem() {
    if (!qEnvironmentVariableIsSet("OSTREL_SYSTEM_FONTS")) QSKIP("needs the system's fonts");
    QCOMPARE(QFontInfo(QApplication::font()).family(), QString("WenQuanYi Zen Hei"));
    coverText(QString::fromUtf8("运行 /usr/bin/ls ～、。"));
    coverText(std::string("/home/\xe6\x96\x87\xe6\xa1\xa3/a b"));
    QVERIFY2(!QFontDatabase::families().contains("DejaVu Sans"),
             qPrintable(QFontDatabase::families().join(',')));
  }

  void fallbackDrawsWhatTheFontLacks() {
    if (!qEnvironmentVariableIsSet("OSTREL_SYSTEM_FONTS")) QSKIP("needs the system's fonts");
    const QFont font = QApplication::font();
    const QString arabic = QString::fromUtf8("مرحبا");
    QVERIFY(!QRawFont::fromFont(font).supportsCharacter(arabic.at(0)));
    coverText(arabic);
    QTextLayout layout(QString::fromUtf8("运行") + arabic, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QStringList families;
    for (const QGlyphRun& run : layout.glyphRuns()) {
      QVERIFY(!run.glyphIndexes().contains(0));  // no empty boxes
      families << run.rawFont().familyName();
    }
    QVERIFY2(families.contains("WenQuanYi Zen Hei"), qPrintable(families.join(',')));
    QVERIFY2(families.size() > 1, qPrintable(families.join(',')));
  }

  // A file name in scripts the embedded font lacks: once the suggestion list
  // is given it, a system font draws it, not the empty boxes drawn before.
  // Runs while no system font has been read yet. Qt keeps what a font found
  // missing, so the boxes are drawn with a font that only differs in its hint.
  void listRowsDrawWhatTheFontLacks() {
    if (!qEnvironmentVariableIsSet("OSTREL_SYSTEM_FONTS")) QSKIP("needs the system's fonts");
    const QString name = QString::fromUtf8("कख गก");
    QLabel probe(name);
    QFont hinted = QApplication::font();
    hinted.setStyleHint(QFont::Serif);
    probe.setFont(hinted);
    probe.adjustSize();
    const QImage boxes = render(probe);
    PathListView list;
    list.setPaths({name.toStdString()});
    // The rows do not wait for the fonts; every widget is laid out again
    // once they are there.
    QTRY_VERIFY(QFontDatabase::families().contains("DejaVu Sans") &&
                (probe.setFont(QApplication::font()), render(probe) != boxes));
  }

  // Typed or pasted into an entry, the text is shaped before the entry
  // reports the change; it is shaped again once the system's fonts are there.
  void entryTextDrawsWhatTheFontLacks() {
    if (!qEnvironmentVariableIsSet("OSTREL_SYSTEM_FONTS")) QSKIP("needs the system's fonts");
    QLineEdit entry;
    entry.resize(300, 40);
    entry.setText(QString::fromUtf8("कख गก"));
    const QImage boxes = render(entry);
    coverText(entry.text());
    QVERIFY(render(entry) != boxes);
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
  GetMyTheme().install(app);
  TestTheme test;
  return QTest::qExec(&test, argc, argv);
}
#include "tst_theme.moc"
