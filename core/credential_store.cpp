/*
 * Keeps one secret per (service, user) pair in the Secret Service through libsecret's blocking
 * calls. SecretServiceStore::open checks both names and opens a session proxy, then hands that
 * proxy and the names to a SecretServiceEntry, which owns them for its life. Each entry call
 * rebuilds the two-attribute table from the names and matches items by it under kEntrySchema. When
 * a lookup or a clear finds nothing, a further search that includes locked items tells a locked
 * collection from an absent entry, so the two get different errors.
 */
#include "core/credential_store.h"

#include <libsecret/secret.h>

#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/glib_handles.h"

namespace kovanta {
namespace {

// An entry is its (service, user) pair alone: the schema name tags what we write but is not
// matched, so an item that another tool stored under the same pair is the same entry.
const SecretSchema kEntrySchema = {"com.kovanta.desktop.Credential",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};

using ValuePtr = GlibOwner<SecretValue, secret_value_unref>;
using ServicePtr = GlibObject<SecretService>;

// The text used when a libsecret call fails or returns nothing without filling in a GError.
constexpr std::string_view kStoreFailure = "secret service error";

class SecretServiceEntry final : public CredentialEntry {
 public:
  // Takes over the proxy reference, so each entry keeps its own session alive for as long as it
  // exists.
  SecretServiceEntry(ServicePtr service, std::string service_name, std::string user)
      : service_(std::move(service)),
        service_name_(std::move(service_name)),
        user_(std::move(user)) {}

  std::expected<void, std::string> set_secret(const std::string& secret) override {
    // The length is passed explicitly, so a secret holding NUL bytes is stored whole; ValuePtr
    // releases the value when set_secret returns.
    ValuePtr value(
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain"));
    // Only the label shown in keyring tools: service_name_ "mail" and user_ "u1" give "mail (u1)".
    // Matching never uses it.
    const std::string label = service_name_ + " (" + user_ + ")";
    GlibErrorSlot error;
    // An item stored in the collection with the same attributes has its secret replaced, which
    // gives the header's create-or-replace rule.
    const gboolean ok = secret_service_store_sync(service_.get(), &kEntrySchema, attributes().get(),
                                                  SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                  value.get(), nullptr, error.out());
    // Both checks are needed: a false result without a GError still becomes an error, with the
    // kStoreFailure text.
    if (!ok || error.failed()) return std::unexpected(error.message_or(kStoreFailure));
    return {};
  }

  std::expected<std::optional<std::string>, std::string> get_secret() override {
    GlibErrorSlot error;
    ValuePtr value(secret_service_lookup_sync(service_.get(), &kEntrySchema, attributes().get(),
                                              nullptr, error.out()));
    // Checked before the null value, so a failed call is never reported as a missing entry.
    if (error.failed()) return std::unexpected(error.message_or(kStoreFailure));
    if (!value) {
      // A locked item that its unlock prompt did not open is not given out either, and no error
      // says so.
      auto remaining = matching_items_remain();
      // If the follow-up search fails, its own error is returned in place of a guess.
      if (!remaining) return std::unexpected(std::move(remaining.error()));
      if (*remaining) return std::unexpected(std::string(kLockedRead));
      return std::nullopt;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Copies by length, not up to the first NUL, so the secret comes back byte for byte as it was
    // stored.
    return std::string(bytes, length);
  }

  std::expected<void, std::string> delete_secret() override {
    GlibErrorSlot error;
    const gboolean removed = secret_service_clear_sync(service_.get(), &kEntrySchema,
                                                       attributes().get(), nullptr, error.out());
    if (error.failed()) return std::unexpected(error.message_or(kStoreFailure));
    // Unlike get_secret, finding nothing to clear is an error here, as the header states.
    if (!removed) {
      auto remaining = matching_items_remain();
      if (!remaining) return std::unexpected(std::move(remaining.error()));
      // Items that still match but were not removed are taken to be locked; no match at all means
      // no entry.
      return std::unexpected(std::string(*remaining ? kLockedDelete : kNoEntry));
    }
    return {};
  }

 private:
  static constexpr std::string_view kNoEntry = "No matching entry in the secret service";
  static constexpr std::string_view kLockedRead = "Cannot read an item in a locked collection";
  static constexpr std::string_view kLockedDelete = "Cannot delete an item in a locked collection";

  // Whether an item of this entry is still there, locked or not; it asks for no unlock.
  std::expected<bool, std::string> matching_items_remain() const {
    GlibErrorSlot error;
    // SECRET_SEARCH_ALL without an unlock flag lists every match, locked ones included, and opens
    // no prompt.
    const GlibObjectList items(secret_service_search_sync(service_.get(), &kEntrySchema,
                                                          attributes().get(), SECRET_SEARCH_ALL,
                                                          nullptr, error.out()));
    if (error.failed()) return std::unexpected(error.message_or(kStoreFailure));
    // An empty GList is a null pointer, so any match gives true; GlibObjectList unrefs the found
    // items when it goes out of scope.
    return items != nullptr;
  }

  // The table borrows the two strings, which outlive every call that uses it.
  GlibHashTable attributes() const {
    // The table gets no destroy functions: the keys are string literals and the values belong to
    // the entry, so unref frees only the table.
    GlibHashTable table(g_hash_table_new(g_str_hash, g_str_equal));
    g_hash_table_insert(table.get(), const_cast<char*>("service"),
                        const_cast<char*>(service_name_.c_str()));
    g_hash_table_insert(table.get(), const_cast<char*>("user"), const_cast<char*>(user_.c_str()));
    return table;
  }

  // Each entry holds its own reference to the proxy, released when the entry is destroyed.
  ServicePtr service_;
  std::string service_name_;
  std::string user_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  std::expected<std::unique_ptr<CredentialEntry>, std::string> open(
      std::string_view service, std::string_view user) override {
    std::string service_name(service);
    std::string user_name(user);
    // D-Bus carries attributes as UTF-8 strings without NUL bytes.
    for (const std::string* name : {&service_name, &user_name}) {
      // The NUL test and the UTF-8 test run separately. Either failure rejects the name before any
      // session is opened.
      if (name->find('\0') != std::string::npos ||
          !g_utf8_validate(name->data(), static_cast<gssize>(name->size()), nullptr))
        return std::unexpected(std::string("Credential attribute is not valid UTF-8 text"));
    }
    // Opening a session reaches the service now, so a missing keyring shows here.
    GlibErrorSlot error;
    ServicePtr proxy(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    // A null proxy without a GError also fails, with the kStoreFailure text.
    if (error.failed() || !proxy) return std::unexpected(error.message_or(kStoreFailure));
    return std::make_unique<SecretServiceEntry>(std::move(proxy), std::move(service_name),
                                                std::move(user_name));
  }
};

}  // namespace

// The store holds no state. Nothing reaches the service until open is called.
std::unique_ptr<CredentialStore> make_secret_service_store() {
  return std::make_unique<SecretServiceStore>();
}

}  // namespace kovanta
