#pragma once
// The app origin kovanta://app/: every request is answered from the asset store.

#include <QUrl>
#include <QWebEngineUrlSchemeHandler>

#include "core/asset_store.h"
#include "host/permission_catalogue.h"

namespace kovanta {

// Must run before the application object exists.
void register_app_scheme();

// Whether a URL (a page, a navigation) is of the app origin.
bool is_app_url(const QUrl& url);

class AppSchemeHandler final : public QWebEngineUrlSchemeHandler {
 public:
  AppSchemeHandler(const AssetStore& store, std::string_view policy, QObject* parent)
      : QWebEngineUrlSchemeHandler(parent), store_(store), policy_(policy) {}
  void requestStarted(QWebEngineUrlRequestJob* job) override;

 private:
  const AssetStore& store_;
  const ContentPolicy policy_;  // parsed once, for every page served
};

}  // namespace kovanta
