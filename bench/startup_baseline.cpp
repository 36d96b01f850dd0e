// Baseline for the start-up bench: a frameless 520 x 320 Qt window with no web view, shown as
// soon as the event loop runs.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  QWidget window(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  window.setWindowTitle(QStringLiteral("Kovanta baseline"));
  window.setFixedSize(520, 320);
  window.show();
  return QApplication::exec();
}
