/*
 * Checks that an update URL may be fetched and turns a manifest body into an UpdateManifest.
 * parse_update_manifest bounds the size and parses the JSON. It then reads the version and the
 * target platform's url and signature through string_member, and passes the url to
 * check_update_url. check_update_url parses with libcurl's URL API and pulls the scheme and host
 * out through url_part. Failures come back as texts prefixed for the caller.
 */
#include "core/update_manifest.h"

#include "core/curl_handles.h"
#include "core/json_read.h"

#include <memory>

#include <nlohmann/json.hpp>

namespace kovanta {
namespace {

// CurlString takes the buffer curl allocated, so it is freed once its text has been copied into
// the returned string; the error text "missing" never reaches a user, because callers replace it.
std::expected<std::string, std::string> url_part(CURLU* url, CURLUPart part) {
  char* raw = nullptr;
  if (curl_url_get(url, part, &raw, 0) != CURLUE_OK) return std::unexpected("missing");
  CurlString owned(raw);
  return std::string(raw);
}

// where names the object in the message, e.g. "the manifest" or a platform name; a value that is
// present but not a string, such as a number, fails like an absent key.
std::expected<std::string, std::string> string_member(const nlohmann::json& object, const char* key,
                                                      std::string_view where) {
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string())
    return std::unexpected("update manifest: " + std::string(where) + " has no text \"" + key +
                           "\"");
  return it->get<std::string>();
}

}  // namespace

std::expected<void, std::string> check_update_url(std::string_view text) {
  const CurlUrl url(curl_url());
  if (!url) return std::unexpected("out of memory");
  // curl_url_set needs a NUL-terminated string, which a string_view need not be.
  const std::string owned(text);
  if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK)
    return std::unexpected("not a valid URL: " + owned);
  const auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  if (!scheme) return std::unexpected("not a valid URL: " + owned);
  if (*scheme != "https" && *scheme != "http")
    return std::unexpected("refusing a non-https URL: " + owned);
  const auto host = url_part(url.get(), CURLUPART_HOST);
  if (!host) return std::unexpected("not a valid URL: " + owned);
  if (*scheme == "https") return {};
  // The build configuration takes the same two for the development origin.
  if (*host == "127.0.0.1" || *host == "[::1]") return {};
  return std::unexpected("refusing a non-https URL: " + owned);
}

std::expected<UpdateManifest, std::string> parse_update_manifest(std::string_view body,
                                                                 std::string_view target) {
  // Checked before parsing, so an oversized body costs no JSON work.
  if (body.size() > kMaxManifestBytes) return std::unexpected("update manifest: too large");
  const auto read = read_json(body);
  if (!read || !read->is_object()) return std::unexpected("update manifest: not a JSON object");
  const nlohmann::json& doc = *read;
  const auto version_text = string_member(doc, "version", "the manifest");
  if (!version_text) return std::unexpected(version_text.error());
  auto version = parse_semver(*version_text);
  if (!version)
    return std::unexpected("update manifest: \"" + *version_text + "\" is not a semantic version");
  const auto platforms = doc.find("platforms");
  if (platforms == doc.end() || !platforms->is_object())
    return std::unexpected("update manifest: no \"platforms\" object");
  const auto entry = platforms->find(std::string(target));
  if (entry == platforms->end() || !entry->is_object())
    return std::unexpected("update manifest: no entry for platform " + std::string(target));
  auto url = string_member(*entry, "url", target);
  if (!url) return std::unexpected(url.error());
  auto signature = string_member(*entry, "signature", target);
  if (!signature) return std::unexpected(signature.error());
  // The url is checked only after both members are read, so a missing signature is reported before
  // a refused url.
  if (auto ok = check_update_url(*url); !ok)
    return std::unexpected("update manifest: " + ok.error());
  return UpdateManifest{std::move(*version), std::move(*url), std::move(*signature)};
}

}  // namespace kovanta
