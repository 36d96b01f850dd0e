// Baseline for the start-up bench: a bare QtWebEngine program with the program's two frameless
// windows on one profile, 1440 x 900 and 520 x 320 (centred, always on top), each showing a page
// of one line, both shown as soon as the event loop runs.
#include <QApplication>
#include <QScreen>
#include <QUrl>
#include <QWebEngineProfile>
#include <QWebEngineView>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  QWebEngineProfile profile(QStringLiteral("startup-baseline"));
  QWebEngineView main_view(&profile);
  QWebEngineView small_view(&profile);
  main_view.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  small_view.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  main_view.setWindowTitle(QStringLiteral("Kovanta baseline"));
  small_view.setWindowTitle(QStringLiteral("Kovanta baseline updater"));
  main_view.resize(1440, 900);
  small_view.setFixedSize(520, 320);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    small_view.move(area.x() + (area.width() - 520) / 2, area.y() + (area.height() - 320) / 2);
  }
  // Loaded by address, so that each page names itself to the bench.
  main_view.setUrl(
      QUrl(QStringLiteral("data:text/html,<!DOCTYPE html><title>main</title><p>Kovanta</p>")));
  small_view.setUrl(
      QUrl(QStringLiteral("data:text/html,<!DOCTYPE html><title>updater</title><p>Kovanta</p>")));
  main_view.show();
  small_view.show();
  return QApplication::exec();
}
