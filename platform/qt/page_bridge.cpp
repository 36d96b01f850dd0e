#include "page_bridge.h"

#include <QUrl>

#include <atomic>

#include "qt_shell.h"

namespace kovanta {
namespace {
std::atomic<std::uint64_t> next_page_id{1};
}

PageBridge::PageBridge(QtShell& shell, QWebEnginePage* page, std::string window_label)
    : QObject(page),
      shell_(shell),
      page_(page),
      window_label_(std::move(window_label)),
      page_id_(next_page_id++) {
  shell_.register_bridge(this);
  // A new document starts with no subscriptions.
  connect(page, &QWebEnginePage::loadStarted, this, [this] { shell_.events().forget_page(page_id_); });
}

PageBridge::~PageBridge() { shell_.forget_bridge(page_id_); }

bool PageBridge::from_app_origin() const {
  if (!page_) return false;
  const QUrl url = page_->url();
  return url.scheme() == QLatin1String("kovanta") && url.host() == QLatin1String("app") &&
         url.port() == -1;
}

void PageBridge::answer(std::int64_t call_id, bool ok, const QString& json) {
  Q_EMIT reply(static_cast<double>(call_id), ok, json);
}

void PageBridge::send_event(const QString& name, std::uint64_t listener, const QString& json) {
  Q_EMIT host_event(name, static_cast<double>(listener), json);
}

void PageBridge::invoke(double call_id, const QString& command, const QString& args_json) {
  shell_.handle_call(*this, static_cast<std::int64_t>(call_id), command, args_json);
}

}  // namespace kovanta
