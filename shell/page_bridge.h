#pragma once
// One page's end of the host bridge, published on that page's web channel as "kovanta". Each
// call carries the calling page, so the shell knows its origin and window, and the document that
// made it: every document of the page names itself with a key of its own in its first message,
// and an answer reaches only the document that asked.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QWebEnginePage>

#include <cstdint>
#include <string>

#include "core/page_documents.h"

namespace kovanta {

class QtShell;

class PageBridge final : public QObject {
  Q_OBJECT

 public:
  PageBridge(QtShell& shell, QWebEnginePage* page, std::string window_label);
  ~PageBridge() override;

  std::uint64_t page_id() const { return page_id_; }
  const std::string& window_label() const { return window_label_; }
  // Whether the page is served from the app's own origin right now.
  bool from_app_origin() const;

  // Answers one call of `document`; dropped when the page shows another document by now.
  void answer(const QString& document, std::int64_t call_id, bool ok, const QString& json);
  void send_event(const QString& name, std::uint64_t listener, const QString& json);

  // A new document of the page names itself: what the earlier one had subscribed goes with it.
  // Any other key, once the page's document has named itself, changes nothing.
  Q_INVOKABLE void open_document(const QString& document);
  Q_INVOKABLE void invoke(const QString& document, double call_id, const QString& command,
                          const QString& args_json);

 Q_SIGNALS:
  void reply(const QString& document, double call_id, bool ok, const QString& json);
  void host_event(const QString& name, double listener, const QString& json);

 private:
  QtShell& shell_;
  QPointer<QWebEnginePage> page_;
  std::string window_label_;
  std::uint64_t page_id_;
  // Whether a message of `document` may be served; a new document's first message takes over.
  bool admit(const QString& document);

  PageDocuments documents_;  // the key of the document the page shows
};

}  // namespace kovanta
