// Baseline for the memory bench: a bare QtWebEngine program with the program's two frameless
// windows (520 x 320 and 1440 x 900) on one profile, each showing an empty page. Like the
// program after its update check, it closes the small window once both pages have loaded, then
// prints "ready" and runs until killed.
#include <QApplication>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <cstdio>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  QWebEngineProfile profile(QStringLiteral("baseline"));
  QWebEngineView main_view(&profile);
  QWebEngineView* small_view = new QWebEngineView(&profile);
  small_view->setAttribute(Qt::WA_DeleteOnClose);
  for (QWebEngineView* view : {&main_view, small_view}) {
    view->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  }
  main_view.setWindowTitle(QStringLiteral("Kovanta baseline"));
  main_view.resize(1440, 900);
  small_view->setWindowTitle(QStringLiteral("Kovanta baseline updater"));
  small_view->setFixedSize(520, 320);
  int loaded = 0;
  auto on_loaded = [&](bool) {
    if (++loaded != 2) return;
    small_view->close();
    std::puts("ready");
    std::fflush(stdout);
  };
  QObject::connect(&main_view, &QWebEngineView::loadFinished, on_loaded);
  QObject::connect(small_view, &QWebEngineView::loadFinished, on_loaded);
  const QString empty = QStringLiteral("<!DOCTYPE html><html><head></head><body></body></html>");
  main_view.setHtml(empty);
  small_view->setHtml(empty);
  main_view.show();
  small_view->show();
  return QApplication::exec();
}
