#include "core/json_read.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace kovanta {

namespace {

constexpr std::uint8_t kPassedTextSubtype = 0x4A;

// Reads a text without building anything: counts the open arrays and objects and stops at the
// first value whose written form a page would read otherwise.
class PassCheck {
 public:
  using json = nlohmann::json;
  explicit PassCheck(std::size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return true; }
  bool boolean(bool) { return true; }
  // An unsigned number is one without a sign; a signed zero is the text "-0".
  bool number_integer(json::number_integer_t value) { return value != 0; }
  bool number_unsigned(json::number_unsigned_t) { return true; }
  bool number_float(json::number_float_t value, const json::string_t&) {
    return std::isfinite(value);
  }
  bool string(json::string_t&) { return true; }
  bool binary(json::binary_t&) { return false; }
  bool key(json::string_t&) { return true; }
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) { return open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  bool open() { return ++depth_ <= max_depth_; }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t max_depth_;
  std::size_t depth_ = 0;
};

}  // namespace

bool json_passes_as_is(std::string_view text, std::size_t max_depth) {
  if (text.starts_with("\xEF\xBB\xBF")) return false;
  PassCheck check(max_depth);
  return nlohmann::json::sax_parse(text, &check);
}

std::expected<nlohmann::json, JsonReadFailure> read_json(std::string_view text,
                                                         std::size_t max_depth) {
  using Event = nlohmann::json::parse_event_t;
  bool too_deep = false;
  std::string member;
  std::string current;
  // The parser keeps its own stack on the heap; a value past the limit is dropped as it is read,
  // so nothing deep is ever built.
  const nlohmann::json::parser_callback_t limit = [&](int depth, Event event,
                                                      nlohmann::json& parsed) {
    if (event == Event::key && depth == 1 && !too_deep) current = parsed.get<std::string>();
    if ((event == Event::object_start || event == Event::array_start) &&
        static_cast<std::size_t>(depth) >= max_depth) {
      if (!too_deep) member = depth >= 1 ? current : std::string();
      too_deep = true;
      return false;
    }
    return true;
  };
  nlohmann::json value = nlohmann::json::parse(text, limit, false);
  if (value.is_discarded() && !too_deep)
    return std::unexpected(JsonReadFailure{JsonReadFailure::Kind::Malformed, {}});
  if (too_deep) {
    // A malformed text stays malformed whatever its depth.
    if (!nlohmann::json::accept(text))
      return std::unexpected(JsonReadFailure{JsonReadFailure::Kind::Malformed, {}});
    return std::unexpected(JsonReadFailure{JsonReadFailure::Kind::TooDeep, std::move(member)});
  }
  return value;
}

nlohmann::json passed_json_text(std::string_view text) {
  return nlohmann::json::binary(std::vector<std::uint8_t>(text.begin(), text.end()),
                                kPassedTextSubtype);
}

const nlohmann::json::binary_t* passed_text(const nlohmann::json& value) {
  if (!value.is_binary()) return nullptr;
  const auto& binary = value.get_binary();
  if (!binary.has_subtype() || binary.subtype() != kPassedTextSubtype) return nullptr;
  return &binary;
}

std::string write_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kovanta
