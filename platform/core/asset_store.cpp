#include "asset_store.h"

#include <brotli/decode.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "ascii.h"

namespace kovanta {

namespace {

constexpr std::string_view kIndexPage = "index.html";

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using Decoder = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

// One whole stream, nothing after it, and as long as recorded; anything else counts as not
// unpackable.
std::optional<std::string> unpack(std::span<const std::uint8_t> stored, std::size_t size) {
  Decoder decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  // One byte of room past the recorded size, so a longer stream shows itself.
  std::string out(size > 0 ? size + 1 : std::max<std::size_t>(stored.size() * 4, 4096), '\0');
  const std::uint8_t* next_in = stored.data();
  std::size_t avail_in = stored.size();
  std::size_t produced = 0;
  for (;;) {
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data()) + produced;
    std::size_t avail_out = out.size() - produced;
    const auto result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in,
                                                      &avail_out, &next_out, nullptr);
    produced = out.size() - avail_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      if (avail_in != 0 || (size > 0 && produced != size)) return std::nullopt;
      out.resize(produced);
      return out;
    }
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT || size > 0) return std::nullopt;
    out.resize(out.size() * 2);
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// URL percent-decoding: a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      const int hi = hex_value(in[i + 1]);
      const int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

std::string request_path(std::string_view url_path) {
  if (url_path.ends_with('/')) url_path.remove_suffix(1);
  std::string path = percent_decode(url_path);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = kIndexPage;
  return path;
}

struct MimeRow {
  std::string_view extension;
  std::string_view type;
};

constexpr std::array kMimeTypes{
    MimeRow{".html", "text/html; charset=utf-8"},
    MimeRow{".js", "text/javascript; charset=utf-8"},
    MimeRow{".mjs", "text/javascript; charset=utf-8"},
    MimeRow{".css", "text/css; charset=utf-8"},
    MimeRow{".json", "application/json"},
    MimeRow{".map", "application/json"},
    MimeRow{".txt", "text/plain; charset=utf-8"},
    MimeRow{".svg", "image/svg+xml"},
    MimeRow{".png", "image/png"},
    MimeRow{".jpg", "image/jpeg"},
    MimeRow{".jpeg", "image/jpeg"},
    MimeRow{".gif", "image/gif"},
    MimeRow{".webp", "image/webp"},
    MimeRow{".ico", "image/x-icon"},
    MimeRow{".woff2", "font/woff2"},
    MimeRow{".woff", "font/woff"},
    MimeRow{".ttf", "font/ttf"},
    MimeRow{".wasm", "application/wasm"},
    MimeRow{".mp3", "audio/mpeg"},
    MimeRow{".ogg", "audio/ogg"},
    MimeRow{".wav", "audio/wav"},
};

std::string mime_type_of(std::string_view path) {
  for (const auto& row : kMimeTypes) {
    if (ascii_iends_with(path, row.extension)) return std::string(row.type);
  }
  return "application/octet-stream";
}

// Each maximal ill-formed subsequence becomes one U+FFFD, as a UTF-8 decoder does.
std::string replace_invalid_utf8(std::string_view in) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto lead = static_cast<unsigned char>(in[i]);
    if (lead < 0x80) {
      out.push_back(in[i++]);
      continue;
    }
    int needed = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;
    }
    std::size_t j = i + 1;
    bool complete = needed > 0;
    for (int k = 0; k < needed; ++k, ++j) {
      const auto next = j < in.size() ? static_cast<unsigned char>(in[j]) : 0;
      if (j >= in.size() || next < lower || next > upper) {
        complete = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
    }
    out.append(complete ? in.substr(i, j - i) : kReplacement);
    i = j;
  }
  return out;
}

struct DrawnNonces {
  std::vector<std::uint64_t> script;
  std::vector<std::uint64_t> style;
};

// Left to right, so the nonces come out in the order of the page text.
DrawnNonces put_nonces(std::string& text, const NonceSource& nonce) {
  DrawnNonces drawn;
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    const auto script_at = text.find(kScriptNoncePlaceholder, pos);
    const auto style_at = text.find(kStyleNoncePlaceholder, pos);
    const auto at = std::min(script_at, style_at);
    if (at == std::string::npos) break;
    const bool is_script = at == script_at;
    const std::uint64_t number = nonce();
    (is_script ? drawn.script : drawn.style).push_back(number);
    out.append(text, pos, at - pos);
    out += std::to_string(number);
    pos = at + (is_script ? kScriptNoncePlaceholder : kStyleNoncePlaceholder).size();
  }
  out.append(text, pos);
  text = std::move(out);
  return drawn;
}

struct Directive {
  std::string name;
  std::vector<std::string> sources;
};

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

std::vector<std::string> split_on_space(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    const std::size_t start = i;
    while (i < text.size() && !is_ascii_space(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

std::vector<Directive> parse_policy(std::string_view policy) {
  std::vector<Directive> directives;
  while (!policy.empty()) {
    const auto semicolon = policy.find(';');
    auto words = split_on_space(policy.substr(0, semicolon));
    policy.remove_prefix(semicolon == std::string_view::npos ? policy.size() : semicolon + 1);
    if (words.empty()) continue;
    Directive directive{std::move(words.front()), {}};
    directive.sources.assign(std::make_move_iterator(words.begin() + 1),
                             std::make_move_iterator(words.end()));
    directives.push_back(std::move(directive));
  }
  return directives;
}

std::string render_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& directive : directives) {
    if (!out.empty()) out += "; ";
    out += directive.name;
    for (const auto& source : directive.sources) out += ' ' + source;
  }
  return out;
}

void extend_directive(std::vector<Directive>& directives, std::string_view name,
                      const std::vector<std::uint64_t>& nonces,
                      const std::vector<std::string>& hashes) {
  if (nonces.empty() && hashes.empty()) return;
  auto it = std::ranges::find_if(directives,
                                 [&](const Directive& d) { return ascii_iequals(d.name, name); });
  if (it == directives.end()) {
    directives.push_back({std::string(name), {}});
    it = directives.end() - 1;
  }
  auto& sources = it->sources;
  if (std::ranges::none_of(sources, [](const auto& s) { return ascii_iequals(s, "'self'"); })) {
    sources.insert(sources.begin(), "'self'");
  }
  for (const auto number : nonces) sources.push_back("'nonce-" + std::to_string(number) + "'");
  sources.insert(sources.end(), hashes.begin(), hashes.end());
}

std::string escape_attribute(std::string_view value) {
  std::string out;
  for (const char c : value) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The end of the start tag that begins at `pos`, minding quoted attribute values.
std::size_t start_tag_end(std::string_view text, std::size_t pos) {
  std::size_t i = pos + 1;
  while (i < text.size()) {
    if (text[i] == '>') return i + 1;
    if (text[i++] != '=') continue;
    while (i < text.size() && is_ascii_space(text[i])) ++i;
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
      const auto close = text.find(text[i], i + 1);
      if (close == std::string_view::npos) return text.size();
      i = close + 1;
    }
  }
  return text.size();
}

std::string lower_tag_name(std::string_view text, std::size_t pos) {
  std::string name;
  for (std::size_t i = pos + 1; i < text.size(); ++i) {
    const char c = text[i];
    if (is_ascii_space(c) || c == '/' || c == '>') break;
    name.push_back(ascii_lower(c));
  }
  return name;
}

// Right after the `head` start tag; a page without one gets the element where the parser
// would open the head itself (after the doctype, comments and the `html` start tag).
std::size_t policy_meta_position(std::string_view text) {
  std::size_t pos = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  while (pos < text.size()) {
    if (is_ascii_space(text[pos])) {
      ++pos;
      continue;
    }
    if (text[pos] != '<') return pos;
    const auto rest = text.substr(pos);
    if (rest.starts_with("<!--")) {
      const auto close = text.find("-->", pos + 4);
      pos = close == std::string_view::npos ? text.size() : close + 3;
      continue;
    }
    if (rest.starts_with("<!") || rest.starts_with("<?")) {
      const auto close = text.find('>', pos);
      pos = close == std::string_view::npos ? text.size() : close + 1;
      continue;
    }
    const auto name = lower_tag_name(text, pos);
    if (name == "head") return start_tag_end(text, pos);
    if (name != "html") return pos;
    pos = start_tag_end(text, pos);
  }
  return pos;
}

void insert_policy_meta(std::string& page, std::string_view policy) {
  const std::string meta =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"" + escape_attribute(policy) + "\">";
  page.insert(policy_meta_position(page), meta);
}

struct Found {
  std::string path;
  std::string bytes;
};

std::optional<Found> find_entry(const AssetStore& store, const std::string& path) {
  const std::array candidates{path, path + ".html", path + "/index.html", std::string(kIndexPage)};
  for (const auto& candidate : candidates) {
    if (auto bytes = store.get("/" + candidate)) return Found{candidate, std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> AssetStore::get(std::string_view key) const {
  for (const auto& entry : tables_.entries) {
    if (entry.key == key) return unpack(entry.stored, entry.size);
  }
  return std::nullopt;
}

std::vector<std::string> AssetStore::page_hashes(std::string_view key) const {
  std::vector<std::string> hashes(tables_.global_script_hashes.begin(),
                                  tables_.global_script_hashes.end());
  for (const auto& page : tables_.pages) {
    if (page.key == key)
      hashes.insert(hashes.end(), page.script_hashes.begin(), page.script_hashes.end());
  }
  return hashes;
}

std::uint64_t secure_random_u64() {
  [[maybe_unused]] static const int initialised = sodium_init();
  std::uint64_t number = 0;
  randombytes_buf(&number, sizeof number);
  return number;
}

ServedAsset serve_asset(const AssetStore& store, std::string_view url_path,
                        std::string_view configured_policy, const NonceSource& nonce) {
  auto found = find_entry(store, request_path(url_path));
  if (!found) return {};
  ServedAsset served{found->path, mime_type_of(found->path), std::move(found->bytes), {}};
  // Whatever is sent as HTML gets the policy, whatever the case of its extension.
  if (!ascii_iends_with(served.key, ".html")) return served;

  served.body = replace_invalid_utf8(served.body);
  const DrawnNonces drawn = put_nonces(served.body, nonce);
  auto directives = parse_policy(configured_policy);
  extend_directive(directives, "script-src", drawn.script, store.page_hashes("/" + served.key));
  extend_directive(directives, "style-src", drawn.style, {});
  served.policy = render_policy(directives);
  insert_policy_meta(served.body, *served.policy);
  return served;
}

}  // namespace kovanta
