/*
 * Checks how the desktop's font, double click, cursor, drag and icon settings are found and handed
 * to Qt. They come from two sources, the bytes a settings daemon publishes and GTK's settings.ini
 * files, and both are parsed into a DesktopSettings whose fields may each be unset. Most tests
 * compare a whole DesktopSettings, so a field set by mistake fails as surely as one missed. The
 * rest cover merging the sources, applying an answer that arrives late, and the rule for when
 * GTK's settings are used at all.
 */
#include <sys/stat.h>

#include <QApplication>
#include <QtTest>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/desktop.h"
#include "fixtures.h"
#include "ui/desktop.h"
#include "xsettings_bytes.h"

using namespace ostrel;

Q_DECLARE_METATYPE(std::optional<FontSize>)
Q_DECLARE_METATYPE(DesktopSettings)
Q_DECLARE_METATYPE(DesktopEnvironment)

namespace QTest {
// Lets a failed QCOMPARE print the sizes, as "10pt", "14px" or "none". QTest frees the returned
// text with delete[], hence qstrdup.
template <>
inline char* toString(const std::optional<FontSize>& size) {
  if (!size) return qstrdup("none");
  return qstrdup(qPrintable(QString("%1%2").arg(size->value).arg(size->pixels ? "px" : "pt")));
}
}  // namespace QTest

namespace {

// The result expected from both sources: the daemon's bytes and the settings.ini text in the tests
// below describe the same desktop.
DesktopSettings mateDefaults() {
  return {.fontSize = FontSize{10, false},
          .doubleClickMs = 400,
          .cursorBlink = true,
          .cursorBlinkMs = 1200,
          .dragThreshold = 8,
          .iconTheme = "menta"};
}

}  // namespace

// The desktop's settings as GTK would read them, without GTK.
class TestDesktop : public QObject {
  Q_OBJECT

 private slots:
  void fontSizeIsTheDescriptionsLastWord_data() {
    QTest::addColumn<QString>("description");
    QTest::addColumn<std::optional<FontSize>>("size");
    const auto points = [](double value) { return std::optional(FontSize{value, false}); };
    const std::optional<FontSize> none;
    QTest::newRow("family and size") << "Sans 10" << points(10);
    QTest::newRow("style words") << "DejaVu Sans Bold Italic 12" << points(12);
    QTest::newRow("fractional") << "Noto Sans CJK SC 10.5" << points(10.5);
    QTest::newRow("pixels") << "Cantarell 14px" << std::optional(FontSize{14, true});
    QTest::newRow("after a comma") << "Sans,11" << points(11);
    // The last word here is "#tnum=1", so the words starting with @ and # have to be set aside
    // before the size is looked for.
    QTest::newRow("variations and features after it") << "Sans 9 @wght=300 #tnum=1" << points(9);
    QTest::newRow("trailing blanks") << "Sans 13  " << points(13);
    QTest::newRow("no size") << "Sans Bold" << none;
    QTest::newRow("empty") << "" << none;
    QTest::newRow("zero") << "Sans 0" << none;
    QTest::newRow("negative") << "Sans -4" << none;
    QTest::newRow("beyond Pango's limit") << "Sans 2000000" << none;
    QTest::newRow("not a number") << "Sans nan" << none;
    QTest::newRow("unit Pango does not know") << "Sans 12pt" << none;
  }
  void fontSizeIsTheDescriptionsLastWord() {
    QFETCH(QString, description);
    QFETCH(std::optional<FontSize>, size);
    QCOMPARE(pangoFontSize(description.toStdString()), size);
  }

  // Each setting by the name a settings daemon publishes it under, in the
  // daemon's byte order; others, colours among them, are passed over.
  void xsettingsGiveWhatGtkTakes_data() {
    QTest::addColumn<bool>("msbFirst");
    QTest::newRow("least significant byte first") << false;
    QTest::newRow("most significant byte first") << true;
  }
  void xsettingsGiveWhatGtkTakes() {
    QFETCH(bool, msbFirst);
    // The colour and the DPI stand before settings that are taken, so the parser must step over
    // each by its right length to reach the next. The two theme names differ only in case, which
    // shows if the wrong one is taken.
    const std::string property = fixture::XSettingsBytes(msbFirst)
                                     .integer("Xft/DPI", 96 * 1024)
                                     .colour("Gtk/ColorPalette")
                                     .string("Gtk/FontName", "Sans 10")
                                     .integer("Net/DoubleClickTime", 400)
                                     .integer("Net/CursorBlink", 1)
                                     .integer("Net/CursorBlinkTime", 1200)
                                     .integer("Net/DndDragThreshold", 8)
                                     .string("Net/ThemeName", "Menta")
                                     .string("Net/IconThemeName", "menta")
                                     .bytes();
    QCOMPARE(parseXSettings(property), mateDefaults());
  }

  // Whatever the owner wrote, what can be read is read and nothing more.
  void brokenXSettingsGiveWhatCameBefore_data() {
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<DesktopSettings>("settings");
    const std::string good = fixture::XSettingsBytes().integer("Net/DoubleClickTime", 700).bytes();
    const DesktopSettings doubleClick{.doubleClickMs = 700};
    const std::string twoSettings = fixture::XSettingsBytes()
                                        .integer("Net/DoubleClickTime", 700)
                                        .string("Gtk/FontName", "Sans 10")
                                        .bytes();
    std::string unknownType = twoSettings;
    // The header takes 12 bytes. The first setting then has 4 for type, padding and name length,
    // 20 for its 19-letter name padded to a multiple of four, 4 for the serial and 4 for the
    // value, so the second starts at byte 44.
    unknownType[12 + 4 + 20 + 4 + 4] = 9;  // the second setting's type
    std::string countTooHigh = good;
    // The number of settings starts at byte 8, after 4 bytes for the byte order and 4 for the
    // serial. Only one setting follows, and it must still be read.
    countTooHigh[8] = 100;
    std::string hugeNameLength = good;
    // Both bytes of the first setting's name length, making 65535 in either byte order. Nothing
    // comes before that setting, so nothing is expected.
    hugeNameLength[12 + 2] = hugeNameLength[12 + 3] = char(0xff);
    std::string hugeString = twoSettings;
    // The property ends with a 4-byte length and "Sans 10", 7 letters padded to 8, so the length
    // starts 12 bytes from the end.
    hugeString[hugeString.size() - 12 + 3] = char(0xff);  // the length's top byte
    QTest::newRow("empty") << QByteArray() << DesktopSettings{};
    // The header is 12 bytes long; 8 of them stop just before the number of settings.
    QTest::newRow("header cut short") << QByteArray(good.data(), 8) << DesktopSettings{};
    // Two bytes are cut because the last one is only padding; the second takes the final "0" of
    // "Sans 10".
    QTest::newRow("last value cut short")
        << QByteArray::fromStdString(twoSettings.substr(0, twoSettings.size() - 2)) << doubleClick;
    QTest::newRow("unknown type") << QByteArray::fromStdString(unknownType) << doubleClick;
    QTest::newRow("count beyond the settings")
        << QByteArray::fromStdString(countTooHigh) << doubleClick;
    QTest::newRow("name length beyond the end")
        << QByteArray::fromStdString(hugeNameLength) << DesktopSettings{};
    QTest::newRow("string length beyond the end")
        << QByteArray::fromStdString(hugeString) << doubleClick;
  }
  void brokenXSettingsGiveWhatCameBefore() {
    QFETCH(QByteArray, property);
    QFETCH(DesktopSettings, settings);
    QCOMPARE(parseXSettings(property.toStdString()), settings);
  }

  void valuesThatMakeNoSenseArePassedOver_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::newRow("double click of 0 ms") << "gtk-double-click-time"
                                          << "0";
    QTest::newRow("negative drag threshold") << "gtk-dnd-drag-threshold"
                                             << "-1";
    QTest::newRow("blink time as words") << "gtk-cursor-blink-time"
                                         << "fast";
    QTest::newRow("blink neither on nor off") << "gtk-cursor-blink"
                                              << "maybe";
    QTest::newRow("empty icon theme") << "gtk-icon-theme-name"
                                      << "";
    QTest::newRow("font without a size") << "gtk-font-name"
                                         << "Sans";
    QTest::newRow("a setting not taken") << "gtk-theme-name"
                                         << "Adwaita";
  }
  void valuesThatMakeNoSenseArePassedOver() {
    QFETCH(QString, name);
    QFETCH(QString, value);
    DesktopSettings settings;
    // Starting from an empty DesktopSettings, a refused value must leave each field unset rather
    // than store a zero or a default.
    settings.take(name.toStdString(), value.toStdString());
    QCOMPARE(settings, DesktopSettings{});
  }

  void settingsIniIsReadFromItsSettingsGroup() {
    // The font in [Other] would win or lose visibly, being Serif 30. The text also mixes line
    // endings, blanks around the equals sign, a comment and a line without any equals sign, none
    // of which may disturb the settings around them.
    const DesktopSettings settings = parseGtkSettingsIni(
        "# the user's\n[Other]\ngtk-font-name=Serif 30\n"
        "[Settings]\r\n"
        "gtk-font-name = Sans 10\r\n"
        "gtk-double-click-time=400\n"
        "gtk-cursor-blink=true\n"
        "gtk-cursor-blink-time=1200\n"
        "gtk-dnd-drag-threshold=8\n"
        "gtk-icon-theme-name=menta\n"
        "gtk-theme-name=Adwaita\n"
        "no equals sign\n");
    QCOMPARE(settings, mateDefaults());
    // A switch may be written as a word or a digit. 0 must give a value of false, which is not the
    // same as unset.
    QCOMPARE(parseGtkSettingsIni("[Settings]\ngtk-cursor-blink=0\n").cursorBlink,
             std::optional(false));
  }

  // The user's file over the folders of XDG_CONFIG_DIRS, the first of those
  // over the others, each setting on its own.
  void laterSettingsFilesWinSettingBySetting() {
    QTemporaryDir root;
    const QString system = root.filePath("system");
    const QString first = root.filePath("first");
    const QString user = root.filePath("user");
    fixture::makeFile(system + "/gtk-3.0/settings.ini", 0644,
                      "[Settings]\ngtk-font-name=Sans 8\ngtk-double-click-time=100\n"
                      "gtk-dnd-drag-threshold=3\n");
    fixture::makeFile(first + "/gtk-3.0/settings.ini", 0644,
                      "[Settings]\ngtk-font-name=Sans 9\ngtk-double-click-time=200\n");
    fixture::makeFile(user + "/gtk-3.0/settings.ini", 0644, "[Settings]\ngtk-font-name=Sans 12\n");
    // The folder named first outranks the one after it. The last entry is no absolute path, which
    // the XDG rules say to ignore, and it must not change the result.
    const fixture::EnvGuard configDirs(
        "XDG_CONFIG_DIRS", QFile::encodeName(first + ":" + system + ":relative").constData());
    const fixture::EnvGuard configHome("XDG_CONFIG_HOME", QFile::encodeName(user).constData());
    const DesktopSettings settings = readGtkSettingsFiles(gtkSettingsFolders());
    // One setting from each level: the font is in all three files and the user's 12 wins, the
    // double click is in two and the first folder's 200 wins, and the threshold is only in the
    // system's file.
    QCOMPARE(settings.fontSize, std::optional(FontSize{12}));
    QCOMPARE(settings.doubleClickMs, std::optional(200));
    QCOMPARE(settings.dragThreshold, std::optional(3));
  }

  // A settings.ini that is no plain file, or never ends, counts as none:
  // the read comes back.
  void settingsIniThatNeverEndsIsNone() {
    QTemporaryDir root;
    const QString zero = root.filePath("zero");
    const QString fifo = root.filePath("fifo");
    fixture::makeDir(zero + "/gtk-3.0");
    // Opens and reads without end, so a reader waiting for the end of the file would never return.
    fixture::makeLink("/dev/zero", zero + "/gtk-3.0/settings.ini");
    fixture::makeDir(fifo + "/gtk-3.0");
    // Nobody writes to this pipe, so an ordinary blocking open for reading would hang.
    QCOMPARE(mkfifo(QFile::encodeName(fifo + "/gtk-3.0/settings.ini").constData(), 0644), 0);
    // The read runs on a detached thread, so a hang fails the test after 10 seconds instead of
    // blocking it. The thread shares ownership of the promise, which therefore outlives this
    // method if the read is still going.
    auto read = std::make_shared<std::promise<DesktopSettings>>();
    std::thread([read, folders = std::vector{zero.toStdString(), fifo.toStdString()}] {
      read->set_value(readGtkSettingsFiles(folders));
    }).detach();
    auto answer = read->get_future();
    QCOMPARE(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    QCOMPARE(answer.get(), DesktopSettings{});
  }

  // What the thread has not answered when the window is built goes to Qt
  // when it comes.
  void lateAnswerIsAppliedWhenItComes() {
    // The same conditions as the MATE row further down, for which qtPicksGtkTheme answers true. A
    // platform theme set in the tester's own environment would turn that to false.
    const fixture::EnvGuard desktop("XDG_CURRENT_DESKTOP", "MATE");
    const fixture::EnvGuard theme("QT_QPA_PLATFORMTHEME", nullptr);
    const QFont before = QApplication::font();
    // The font belongs to the whole application, so it is put back even when a check below returns
    // early.
    const auto restore = qScopeGuard([before] { QApplication::setFont(before); });
    auto release = std::make_shared<std::promise<void>>();
    // The reader is held until the promise is fulfilled, which makes the answer late on every run
    // rather than by chance of timing.
    const GtkDesktopSettings settings([released = release->get_future().share()] {
      released.wait();
      GtkDesktopSettings::FromThread read;
      read.files.take("gtk-font-name", "Sans 23");
      return read;
    });
    const Inbox inbox = Inbox::open();
    inbox.startQueueing();
    settings.apply(inbox);
    // Reached while the reader is still held, so apply has returned without waiting for it. It
    // also shows that 23 was not the font's size already, without which the check after the
    // release would prove nothing.
    QVERIFY(QApplication::font().pointSizeF() != 23);
    release->set_value();
    // Keeps the event loop running while it waits, so that an answer queued from the thread can be
    // delivered here.
    QTRY_COMPARE(QApplication::font().pointSizeF(), 23.0);
    inbox.close();
  }

  void oneSourceOverAnother() {
    const DesktopSettings files{.fontSize = FontSize{8}, .doubleClickMs = 100, .iconTheme = "a"};
    const DesktopSettings daemon{.fontSize = FontSize{14}, .cursorBlink = false};
    const DesktopSettings merged{
        .fontSize = FontSize{14}, .doubleClickMs = 100, .cursorBlink = false, .iconTheme = "a"};
    // The daemon's fields win where they are set, 14 over 8, and the files fill the rest. Its
    // cursorBlink of false counts as set, so merging must test for presence and not for truth.
    QCOMPARE(daemon.over(files), merged);
  }

  // Qt's rule for loading its GTK theme plugin, which Ostrel's must follow:
  // where Qt would not load it, Qt's own way is kept.
  void gtkThemeWhereQtWouldLoadIt_data() {
    QTest::addColumn<DesktopEnvironment>("env");
    QTest::addColumn<bool>("gtk");
    QTest::newRow("MATE") << DesktopEnvironment{.currentDesktop = "MATE"} << true;
    // The variable may hold several names separated by colons; one that fits is enough.
    QTest::newRow("GNOME among others")
        << DesktopEnvironment{.currentDesktop = "ubuntu:GNOME"} << true;
    QTest::newRow("lower case") << DesktopEnvironment{.currentDesktop = "xfce"} << true;
    QTest::newRow("Cinnamon") << DesktopEnvironment{.currentDesktop = "X-Cinnamon"} << true;
    // The session's name alone would give true, as a row below shows, but a current desktop that
    // is set decides by itself.
    QTest::newRow("KDE: Qt's own theme")
        << DesktopEnvironment{.currentDesktop = "KDE", .desktopSession = "gnome"} << false;
    QTest::newRow("LXQt: a plugin of its own")
        << DesktopEnvironment{.currentDesktop = "LXQt"} << false;
    // A theme the user names comes before everything else, even when it is GTK's own.
    QTest::newRow("theme named by the user")
        << DesktopEnvironment{.platformTheme = "gtk3", .currentDesktop = "MATE"} << false;
    QTest::newRow("bare window manager") << DesktopEnvironment{} << false;
    QTest::newRow("older GNOME session") << DesktopEnvironment{.desktopSession = "gnome"} << true;
    QTest::newRow("XFCE session") << DesktopEnvironment{.desktopSession = "xfce"} << true;
    QTest::newRow("GNOME session id") << DesktopEnvironment{.gnomeSessionId = true} << true;
    // Both marks are set here, so the result depends on KDE's being looked at first.
    QTest::newRow("KDE session before GNOME's id")
        << DesktopEnvironment{.kdeFullSession = true, .gnomeSessionId = true} << false;
    // An unknown desktop does not fall back to the session's name, which alone would give true.
    QTest::newRow("the desktop's name over the session's")
        << DesktopEnvironment{.currentDesktop = "sway", .desktopSession = "gnome"} << false;
  }
  void gtkThemeWhereQtWouldLoadIt() {
    QFETCH(DesktopEnvironment, env);
    QFETCH(bool, gtk);
    QCOMPARE(qtPicksGtkTheme(env), gtk);
  }
};

// The late answer test changes the QApplication's font and needs its event loop, so a full
// application is made.
QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
