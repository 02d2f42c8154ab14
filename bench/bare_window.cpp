// The toolkit's floor: an empty Qt window of Ostrel's size.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle("bare");
  window.resize(830, 590);  // Ostrel's window under Xvfb
  window.show();
  return QApplication::exec();
}
