#include "shell/page_bridge.h"

#include <QUrl>
#include <QWebEngineLoadingInfo>

#include <atomic>

#include "host/command_router.h"
#include "shell/allocator_trim.h"
#include "shell/app_scheme.h"
#include "shell/qt_shell.h"

namespace kovanta {
namespace {
std::atomic<std::uint64_t> next_page_id{1};
}  // namespace

PageBridge::PageBridge(QtShell& shell, QWebEnginePage* page, std::string window_label)
    : QObject(page),
      shell_(shell),
      page_(page),
      window_label_(std::move(window_label)),
      page_id_(next_page_id++) {
  shell_.register_bridge(this);
  // A document of the app's own origin is on its way: its first message may name it. A page of
  // another origin or an error page gets no bridge, so its load opens nothing.
  QObject::connect(page, &QWebEnginePage::loadingChanged, this,
                   [this](const QWebEngineLoadingInfo& info) {
                     if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus &&
                         !info.isErrorPage() && is_app_url(info.url()))
                       documents_.load_started();
                   });
}

PageBridge::~PageBridge() {
  shell_.forget_bridge(page_id_);
}

bool PageBridge::from_app_origin() const {
  if (!page_) return false;
  return is_app_url(page_->url());
}

void PageBridge::answer(const QString& document, std::int64_t call_id, bool ok,
                        const QString& json) {
  if (!documents_.is_current(document.toStdString())) return;
  Q_EMIT reply(document, static_cast<double>(call_id), ok, json);
  release_freed_memory_when_settled();
}

void PageBridge::send_event(const QString& name, std::uint64_t listener, const QString& json) {
  Q_EMIT host_event(name, static_cast<double>(listener), json);
}

bool PageBridge::admit(const QString& document) {
  switch (documents_.claim(document.toStdString())) {
    case PageDocuments::Claim::current:
      return true;
    case PageDocuments::Claim::new_document:
      // The earlier document is gone: no answer or event of its own reaches the new one.
      shell_.events().forget_page(page_id_);
      return true;
    case PageDocuments::Claim::refused:
      return false;
  }
  return false;
}

void PageBridge::open_document(const QString& document) {
  (void)admit(document);
}

void PageBridge::invoke(const QString& document, double call_id, const QString& command,
                        const QString& args_json) {
  // A call is answered once, also when it is refused; a refusal goes to the key it came with.
  if (!admit(document)) {
    Q_EMIT reply(document, call_id, false,
                 QStringLiteral("the page shows another document than the one that called"));
    return;
  }
  const auto id = bridge_call_id(call_id);
  if (!id) {
    Q_EMIT reply(document, call_id, false,
                 QString::fromStdString(invalid_argument_text(
                     command.toStdString(), "id", "expected a whole number within 64 bits")));
    return;
  }
  shell_.handle_call(*this, document, *id, command, args_json);
}

}  // namespace kovanta
