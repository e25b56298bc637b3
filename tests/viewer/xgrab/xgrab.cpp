// Saves a picture of the whole screen of the X display it runs on, for the
// test that starts the real viewer under Xvfb.
//
//   qln_xgrab <file.png>
#include <QApplication>
#include <QPixmap>
#include <QScreen>
#include <QString>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  QString file = QString::fromLocal8Bit(argv[1]);
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  QScreen* screen = QGuiApplication::primaryScreen();
  if (screen == nullptr) return 1;
  return screen->grabWindow(0).save(file, "PNG") ? 0 : 1;
}
