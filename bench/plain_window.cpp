// Ostrel's window as any Qt program would make it: the same rows, entries,
// buttons, texts and list areas, with Qt's own fonts, and nothing else (no
// history, no settings, no helper threads). What drawing this window costs
// with the toolkit alone.
#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>
#include <initializer_list>

namespace {

QHBoxLayout* row(const char* placeholder, std::initializer_list<const char*> labels) {
  auto* entry = new QLineEdit;
  entry->setFixedSize(550, 38);
  entry->setPlaceholderText(QString::fromUtf8(placeholder));
  auto* layout = new QHBoxLayout;
  layout->addWidget(entry);
  for (const char* label : labels) {
    auto* button = new QPushButton(QString::fromUtf8(label));
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    layout->addWidget(button);
  }
  layout->addStretch(1);
  return layout;
}

QScrollArea* listArea(QWidget* window) {
  auto* area = new QScrollArea(window);
  area->setWidgetResizable(true);
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setMinimumSize(640, 480);
  area->setMaximumHeight(480);
  area->setWidget(new QListView);
  return area;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("plain");
  auto* rows = new QVBoxLayout(&window);
  rows->addLayout(
      row("2种用法：1、输入完整路径;2、输入PATH中的程序名。", {"清除", "运行", "终端中运行"}));
  rows->addLayout(row("此处输入运行参数，右侧按钮可以插入文件/目录路径", {"选择文件", "选择目录"}));
  QScrollArea* suggestions = listArea(&window);
  suggestions->hide();
  rows->addWidget(suggestions);
  rows->addWidget(listArea(&window));
  rows->addStretch(1);
  window.resize(640, 480);
  window.show();
  return QApplication::exec();
}
