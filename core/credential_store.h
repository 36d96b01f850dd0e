#pragma once
// The operating system's credential store: one secret per (service, user) entry. On Linux the
// Secret Service (GNOME Keyring, KWallet) through libsecret. Error texts are the store's own.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kovanta {

class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  // Creates the entry or replaces its secret.
  virtual std::expected<void, std::string> set_secret(const std::string& secret) = 0;
  // The secret, or none when there is no such entry; an error when the store fails (a locked
  // collection among them), so that a caller can tell a missing entry from one it cannot reach.
  virtual std::expected<std::optional<std::string>, std::string> get_secret() = 0;
  // An error when there is no such entry or the store fails.
  virtual std::expected<void, std::string> delete_secret() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::expected<std::unique_ptr<CredentialEntry>, std::string> open(
      std::string_view service, std::string_view user) = 0;
};

// The Secret Service store of the user's session bus.
std::unique_ptr<CredentialStore> make_secret_service_store();

}  // namespace kovanta
