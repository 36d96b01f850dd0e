#pragma once
// What the host bridge of one page accepts from the page's documents. Each document names itself
// with a key of its own in its first message; only a document the page has begun to load may
// take over, so an earlier document, or a second name from the same one, changes nothing.
// Calls carry ids that the page numbers; only whole numbers within 64 bits are ids.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kovanta {

class PageDocuments {
 public:
  enum class Claim {
    current,       // the key is the current document's
    new_document,  // a newly loaded document takes over: what the earlier one held goes
    refused,       // no document is being loaded that could carry this key
  };

  // The page has begun to load a document of the app's own origin.
  void load_started() { ++loading_; }
  // A message of the page's document with this key.
  Claim claim(std::string_view key);
  bool is_current(std::string_view key) const { return !current_.empty() && key == current_; }

 private:
  std::string current_;
  std::size_t loading_ = 0;  // loads begun whose document has not named itself yet
};

// The call id the page sent, or nothing when it is not a whole number within 64 bits (NaN,
// infinite, fractional, out of range).
std::optional<std::int64_t> bridge_call_id(double id);

}  // namespace kovanta
