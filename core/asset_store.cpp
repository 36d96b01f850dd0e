/*
 * Serves files and pages from the embedded asset tables. A URL path becomes a relative key and is
 * tried with fallbacks; the first entry found is brotli-unpacked and checked against its recorded
 * size. Non-HTML results go out with a MIME type chosen by extension. For HTML, compose_page
 * replaces nonce placeholders with fresh numbers from the NonceSource. It then rebuilds the parsed
 * ContentPolicy with those nonces and the page's script hashes, and inserts the result as a meta
 * element at the entry's recorded offset.
 */
#include "core/asset_store.h"

#include <brotli/decode.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "core/ascii.h"
#include "core/utf8.h"

namespace kovanta {

namespace {

// The page used when the request path is empty, and the last fallback candidate for any path.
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
    // The decoder advances next_out, so the bytes produced so far follow from the room left.
    produced = out.size() - avail_out;
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Input left after the end of the stream, or a length other than the recorded one, rejects
      // the asset.
      if (avail_in != 0 || (size > 0 && produced != size)) return std::nullopt;
      out.resize(produced);
      return out;
    }
    // Only when no size is recorded does the buffer grow, doubling, e.g. 4096 to 8192. An error or
    // a truncated stream that needs more input fails.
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
    // Needs two characters after the "%": "%2Fa" becomes "/a", while "%zz" and a trailing "a%4"
    // stay as they are.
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

// The trailing slash is dropped before decoding, then one leading slash after it. "/" becomes
// "index.html", "/docs/" becomes "docs", and "/a%20b" becomes "a b".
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

// Extensions are compared without regard to case, so "LOGO.PNG" is served as image/png.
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

// The nonce sources drawn for one page, "'nonce-…'", in the order of the page text.
struct DrawnNonces {
  std::vector<std::string> script;
  std::vector<std::string> style;
};

// Left to right, so the nonces come out in the order of the page text.
void put_nonces(std::string& text, const NonceSource& nonce, DrawnNonces& drawn) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (;;) {
    // Both placeholders are searched from the same point and the nearer one is taken. Each
    // occurrence draws its own number, so two placeholders get two draws.
    const auto script_at = text.find(kScriptNoncePlaceholder, pos);
    const auto style_at = text.find(kStyleNoncePlaceholder, pos);
    const auto at = std::min(script_at, style_at);
    if (at == std::string::npos) break;
    const bool is_script = at == script_at;
    const std::uint64_t number = nonce();
    (is_script ? drawn.script : drawn.style).push_back("'nonce-" + std::to_string(number) + "'");
    out.append(text, pos, at - pos);
    out += std::to_string(number);
    pos = at + (is_script ? kScriptNoncePlaceholder : kStyleNoncePlaceholder).size();
  }
  // With no placeholder the text is left untouched, and the copy is discarded.
  if (pos == 0) return;
  out.append(text, pos);
  text = std::move(out);
}

bool is_ascii_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Runs of HTML whitespace produce no empty words, so "a  b" gives two words.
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

// Escaped for a double-quoted attribute, one character at a time, e.g. "a<b" becomes "a&lt;b".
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

// A linear search; with duplicate keys the first entry wins.
const AssetEntry* entry_of(std::span<const AssetEntry> entries, std::string_view key) {
  const auto it = std::ranges::find(entries, key, &AssetEntry::key);
  return it == entries.end() ? nullptr : &*it;
}

struct Found {
  std::string path;
  std::string bytes;
  std::size_t policy_at = 0;
};

std::optional<Found> find_entry(const AssetStore& store, const std::string& path) {
  // "docs" tries "/docs", "/docs.html", "/docs/index.html" and then "/index.html". An unknown path
  // falls back to the index page, and an entry that fails to unpack is skipped in favour of the
  // next candidate.
  const std::array candidates{path, path + ".html", path + "/index.html", std::string(kIndexPage)};
  for (const auto& candidate : candidates) {
    const AssetEntry* entry = entry_of(store.entries(), "/" + candidate);
    if (!entry) continue;
    if (auto bytes = unpack(entry->stored, entry->size))
      return Found{candidate, std::move(*bytes), entry->policy_at};
  }
  return std::nullopt;
}

// The page with its nonces put in, read as UTF-8, and its policy element where the entry says.
// The two sides of that point are read apart, so the recorded offset still holds.
void compose_page(ServedAsset& served, std::size_t policy_at, const ContentPolicy& policy,
                  const std::vector<std::string>& page_hashes, const NonceSource& nonce) {
  const std::string_view page = served.body;
  // Clamped so an offset past the end places the element at the end instead of making substr
  // throw.
  policy_at = std::min(policy_at, page.size());
  std::string head = repair_utf8(page.substr(0, policy_at));
  std::string rest = repair_utf8(page.substr(policy_at));
  DrawnNonces drawn;
  // Head before rest, so the drawn nonces keep page order. Because the halves are separate
  // strings, the insertion point stays at their boundary even though the nonces change their
  // lengths.
  put_nonces(head, nonce, drawn);
  put_nonces(rest, nonce, drawn);
  // The page's script hashes follow its nonces among the added script sources.
  drawn.script.insert(drawn.script.end(), page_hashes.begin(), page_hashes.end());
  served.policy = policy.with_sources(drawn.script, drawn.style);
  // Escaped because the policy sits inside a double-quoted content attribute.
  const std::string content = escape_attribute(*served.policy);
  std::string body;
  body.reserve(head.size() + rest.size() + content.size() + 64);
  body += head;
  body += "<meta http-equiv=\"Content-Security-Policy\" content=\"";
  body += content;
  body += "\">";
  body += rest;
  served.body = std::move(body);
}

}  // namespace

// A missing key and an entry that fails to unpack both give nullopt.
std::optional<std::string> AssetStore::get(std::string_view key) const {
  const AssetEntry* entry = entry_of(tables_.entries, key);
  if (!entry) return std::nullopt;
  return unpack(entry->stored, entry->size);
}

// Splits on ';' and each piece into words: the first word is the name, the rest are sources, and
// empty pieces are skipped. "default-src 'self';; img-src x" gives two directives.
ContentPolicy::ContentPolicy(std::string_view text) {
  while (!text.empty()) {
    const auto semicolon = text.find(';');
    auto words = split_on_space(text.substr(0, semicolon));
    // Without a semicolon the whole rest is consumed, and the loop ends.
    text.remove_prefix(semicolon == std::string_view::npos ? text.size() : semicolon + 1);
    if (words.empty()) continue;
    Directive directive{std::move(words.front()), {}, false};
    directive.sources.assign(std::make_move_iterator(words.begin() + 1),
                             std::make_move_iterator(words.end()));
    directive.has_self = std::ranges::any_of(
        directive.sources, [](const std::string& s) { return ascii_iequals(s, "'self'"); });
    directives_.push_back(std::move(directive));
  }
}

std::string ContentPolicy::with_sources(std::span<const std::string> script,
                                        std::span<const std::string> style) const {
  struct Addition {
    std::string_view name;
    std::span<const std::string> sources;
    bool placed = false;
  };
  // placed lets each addition go only to the first directive of its name; later directives with
  // the same name are written unchanged.
  std::array additions{Addition{"script-src", script, false}, Addition{"style-src", style, false}};
  std::string out;
  const auto write = [&out](std::string_view name, bool add_self,
                            std::span<const std::string> sources,
                            std::span<const std::string> added) {
    // Output is rebuilt with single spaces and "; " separators, so "a  b;c" comes out as "a b; c".
    if (!out.empty()) out += "; ";
    out += name;
    if (add_self) out += " 'self'";
    for (const auto& source : sources) (out += ' ') += source;
    for (const auto& source : added) (out += ' ') += source;
  };
  for (const auto& directive : directives_) {
    Addition* addition = nullptr;
    // An empty addition is never chosen, so a directive with nothing to add is written as
    // configured, without 'self' added.
    for (auto& candidate : additions) {
      if (!candidate.placed && !candidate.sources.empty() &&
          ascii_iequals(directive.name, candidate.name))
        addition = &candidate;
    }
    if (addition) addition->placed = true;
    write(directive.name, addition && !directive.has_self, directive.sources,
          addition ? addition->sources : std::span<const std::string>{});
  }
  // A directive missing from the configured policy is appended with 'self' and its sources, e.g.
  // "style-src 'self' 'nonce-7'".
  for (const auto& addition : additions) {
    if (!addition.placed && !addition.sources.empty())
      write(addition.name, true, {}, addition.sources);
  }
  return out;
}

// The global hashes come first, then those of every page row whose key matches exactly, including
// the leading slash.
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
  // The function-local static runs sodium_init once, before the first randombytes_buf, even with
  // concurrent callers; its result is ignored.
  [[maybe_unused]] static const int initialised = sodium_init();
  std::uint64_t number = 0;
  randombytes_buf(&number, sizeof number);
  return number;
}

ServedAsset serve_asset(const AssetStore& store, std::string_view url_path,
                        const ContentPolicy& configured_policy, const NonceSource& nonce) {
  // With no candidate found the result is empty, with an empty key, which callers can test.
  auto found = find_entry(store, request_path(url_path));
  if (!found) return {};
  // The key is the matched candidate without its leading slash, e.g. "docs/index.html".
  ServedAsset served{found->path, mime_type_of(found->path), std::move(found->bytes), {}};
  // Whatever is sent as HTML gets the policy, whatever the case of its extension.
  if (!ascii_iends_with(served.key, ".html")) return served;

  // Hashes are looked up with the leading slash restored, the form the tables use.
  compose_page(served, found->policy_at, configured_policy, store.page_hashes("/" + served.key),
               nonce);
  return served;
}

ServedAsset serve_asset(const AssetStore& store, std::string_view url_path,
                        std::string_view configured_policy, const NonceSource& nonce) {
  // Parses the policy text on every call; callers serving many pages can parse it once and use the
  // overload above.
  return serve_asset(store, url_path, ContentPolicy(configured_policy), nonce);
}

}  // namespace kovanta
