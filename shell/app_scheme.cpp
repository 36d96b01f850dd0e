#include "shell/app_scheme.h"

#include <QBuffer>
#include <QUrl>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

namespace kovanta {

void register_app_scheme() {
  QWebEngineUrlScheme scheme(kAppScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure, so the pages get what secure contexts get (the microphone); no access to local files.
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

bool is_app_url(const QUrl& url) {
  return url.scheme() == QLatin1String(kAppScheme) && url.host() == QLatin1String(kAppHost) &&
         url.port() == -1;
}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != QLatin1String(kAppHost) || job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  try {
    const QByteArray path = url.path(QUrl::FullyEncoded).toUtf8();
    ServedAsset asset =
        serve_asset(store_, std::string_view(path.constData(), path.size()), policy_);
    if (asset.key.empty()) {  // not even the main page could be unpacked
      job->fail(QWebEngineUrlRequestJob::RequestFailed);
      return;
    }
    auto* buffer = new QBuffer(job);  // owned by the job
    buffer->setData(QByteArray(asset.body.data(), static_cast<qsizetype>(asset.body.size())));
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArray::fromStdString(asset.mime_type), buffer);
  } catch (...) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
  }
}

}  // namespace kovanta
