/*
 * Checks that toQ and fromQ carry any bytes of a path through a QString and back unchanged. Valid
 * UTF-8 becomes ordinary text, and each byte that does not decode becomes one lone surrogate, from
 * which fromQ restores it.
 */
#include <QtTest>

#include "ui/qtbytes.h"

using namespace ostrel;

class TestBytes : public QObject {
  Q_OBJECT

 private slots:
  void roundTrip_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << QByteArray("/usr/bin/ls");
    QTest::newRow("chinese") << QByteArray("/home/文件/程序");
    QTest::newRow("astral") << QByteArray("/tmp/\xF0\x9F\x98\x80");
    QTest::newRow("latin1 byte") << QByteArray("/tmp/caf\xE9");
    QTest::newRow("truncated sequence") << QByteArray("/tmp/\xE6\x96");
    // Decoded leniently this would be U+D800, which fromQ writes as a replacement character,
    // losing the bytes.
    QTest::newRow("encoded surrogate") << QByteArray("/tmp/\xED\xA0\x80");
    // Taken as a slash, it would come back as the single byte 2F.
    QTest::newRow("overlong slash") << QByteArray("/tmp/\xC0\xAF");
    QTest::newRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80");
    QTest::newRow("lone continuation") << QByteArray("\x80\xBF\xFF");
  }
  void roundTrip() {
    QFETCH(QByteArray, bytes);
    const std::string original = bytes.toStdString();
    QCOMPARE(fromQ(toQ(original)), original);
  }

  void validUtf8DecodesAsText() { QCOMPARE(toQ("/home/文件"), QString::fromUtf8("/home/文件")); }

  void invalidBytesBecomeLoneSurrogates() {
    const QString text = toQ("a\xE9z");
    QCOMPARE(text.size(), 3);
    // 0xDC00 plus the byte: 0xDC00 + 0xE9 = 0xDCE9.
    QCOMPARE(text.at(1).unicode(), char16_t(0xDCE9));
  }

  void otherLoneSurrogatesEncodeAsReplacement() {
    const QString text(QChar(char16_t(0xD800)));
    QCOMPARE(fromQ(text), std::string("\xEF\xBF\xBD"));
  }
};

QTEST_APPLESS_MAIN(TestBytes)
#include "tst_bytes.moc"
