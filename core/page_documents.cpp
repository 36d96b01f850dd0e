#include "core/page_documents.h"

#include <cmath>

namespace kovanta {

PageDocuments::Claim PageDocuments::claim(std::string_view key) {
  if (is_current(key)) return Claim::current;
  if (key.empty() || loading_ == 0) return Claim::refused;
  --loading_;
  current_ = std::string(key);
  return Claim::new_document;
}

std::optional<std::int64_t> bridge_call_id(double id) {
  // -2^63 and 2^63 are exact doubles; the cast is defined only strictly inside the range.
  constexpr double kLimit = 9223372036854775808.0;
  if (!std::isfinite(id) || std::trunc(id) != id || id < -kLimit || id >= kLimit)
    return std::nullopt;
  return static_cast<std::int64_t>(id);
}

}  // namespace kovanta
