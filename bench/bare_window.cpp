// The toolkit's floor: an empty Qt window of Ostrel's size.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("bare");
  window.resize(793, 606);
  window.show();
  return QApplication::exec();
}
