#include "ui/theme.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStringList>

#include "resources/font.h"

namespace ostrel {
namespace {

constexpr auto kFontFamily = "WenQuanYi Zen Hei";

QString registerFont(const FontResource& res) {
  const int id = QFontDatabase::addApplicationFontFromData(res.content);
  const QStringList families = QFontDatabase::applicationFontFamilies(id);
  if (families.contains(kFontFamily)) return kFontFamily;
  return families.value(0);
}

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
  // The bytes stay in the program image; the resource refers to them.
  static const MyTheme theme(FontResource{
      "GB_FS_GB18030.ttf",
      QByteArray::fromRawData(ostrel_font_data, qsizetype(ostrel_font_size)),
  });
  return theme;
}

}  // namespace ostrel
