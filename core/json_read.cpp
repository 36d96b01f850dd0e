#include "core/json_read.h"

namespace kovanta {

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

std::string write_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kovanta
