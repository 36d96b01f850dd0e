// Baselines with a bare QtWebEngine program.
//
// Without arguments, for the memory bench: the program's two frameless windows (520 x 320 and
// 1440 x 900) on one profile, each showing an empty page. Like the program after its update
// check, it closes the small window once both pages have loaded, then prints "ready" and runs
// until killed.
//
// With "--page URL", for the voice join bench: one frameless 1440 x 900 window showing URL, which
// may use the microphone, as the program's main page may. It prints "ready" once the page has
// loaded and runs until killed.
#include <QApplication>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cstdio>
#include <cstring>

namespace {

void say_ready() {
  std::puts("ready");
  std::fflush(stdout);
}

int two_windows() {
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
    say_ready();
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

int one_page(const QString& url) {
  QWebEngineProfile profile(QStringLiteral("baseline-page"));
  QWebEngineView view(&profile);
  view.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  view.setWindowTitle(QStringLiteral("Kovanta baseline page"));
  view.resize(1440, 900);
  QWebEnginePage* page = view.page();
  // The program's join starts from a click; this page is driven without one, so it may start
  // audio without a gesture.
  page->settings()->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
  QObject::connect(page, &QWebEnginePage::featurePermissionRequested, page,
                   [page](const QUrl& origin, QWebEnginePage::Feature feature) {
                     page->setFeaturePermission(origin, feature,
                                                feature == QWebEnginePage::MediaAudioCapture
                                                    ? QWebEnginePage::PermissionGrantedByUser
                                                    : QWebEnginePage::PermissionDeniedByUser);
                   });
  bool announced = false;
  QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) {
    if (announced) return;
    announced = true;
    say_ready();
  });
  view.setUrl(QUrl(url));
  view.show();
  return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "xcb");
  QApplication app(argc, argv);
  if (argc == 3 && std::strcmp(argv[1], "--page") == 0) return one_page(QString::fromUtf8(argv[2]));
  if (argc != 1) {
    std::fputs("usage: webengine_baseline [--page URL]\n", stderr);
    return 2;
  }
  return two_windows();
}
