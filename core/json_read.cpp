#include "core/json_read.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace kovanta {

namespace {

constexpr std::uint8_t kPassedTextSubtype = 0x4A;

// Reads a text without building anything: counts the open arrays and objects and stops at the
// first value whose written form a page would read otherwise. With a member name, it also keeps
// the value of that top-level member of an object, the last one as the tree keeps it, when that
// value is a string.
class PassCheck {
 public:
  using json = nlohmann::json;
  PassCheck(std::size_t max_depth, std::string_view member = {},
            std::optional<std::string>* found = nullptr)
      : max_depth_(max_depth), member_(member), found_(found) {}

  bool null() { return seen(nullptr); }
  bool boolean(bool) { return seen(nullptr); }
  // An unsigned number is one without a sign; a signed zero is the text "-0".
  bool number_integer(json::number_integer_t value) { return seen(nullptr) && value != 0; }
  bool number_unsigned(json::number_unsigned_t) { return seen(nullptr); }
  bool number_float(json::number_float_t value, const json::string_t&) {
    return seen(nullptr) && std::isfinite(value);
  }
  bool string(json::string_t& value) { return seen(&value); }
  bool binary(json::binary_t&) { return false; }
  bool key(json::string_t& name) {
    awaited_ = found_ != nullptr && top_object_ && depth_ == 1 && name == member_;
    return true;
  }
  bool start_object(std::size_t) {
    if (depth_ == 0) top_object_ = true;
    return seen(nullptr) && open();
  }
  bool start_array(std::size_t) { return seen(nullptr) && open(); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  bool seen(json::string_t* text) {
    if (awaited_) {
      awaited_ = false;
      *found_ = text ? std::optional(std::move(*text)) : std::nullopt;
    }
    return true;
  }
  bool open() { return ++depth_ <= max_depth_; }
  bool close() {
    --depth_;
    return true;
  }
  std::size_t max_depth_;
  std::size_t depth_ = 0;
  std::string_view member_;
  std::optional<std::string>* found_;
  bool top_object_ = false;
  bool awaited_ = false;
};

// The library's lexer takes a NUL byte for the end of the input, so a value followed by one would
// be read as the whole text whatever comes after. A JSON text never holds a raw NUL (a string
// must escape it), so a text with one is refused before it is read.
bool holds_nul(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

bool passes(std::string_view text, PassCheck& check) {
  if (text.starts_with("\xEF\xBB\xBF") || holds_nul(text)) return false;
  return nlohmann::json::sax_parse(text, &check);
}

}  // namespace

bool json_passes_as_is(std::string_view text, std::size_t max_depth) {
  PassCheck check(max_depth);
  return passes(text, check);
}

std::optional<std::string> passed_string_member(std::string_view text, std::string_view name) {
  std::optional<std::string> found;
  PassCheck check(kMaxJsonDepth, name, &found);
  if (!passes(text, check)) return std::nullopt;
  return found;
}

std::expected<nlohmann::json, JsonReadFailure> read_json(std::string_view text,
                                                         std::size_t max_depth) {
  using Event = nlohmann::json::parse_event_t;
  if (holds_nul(text))
    return std::unexpected(JsonReadFailure{JsonReadFailure::Kind::Malformed, {}});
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
