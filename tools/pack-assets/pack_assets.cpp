#include "tools/pack-assets/pack_assets.h"

#include <brotli/encode.h>
#include <gumbo.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <system_error>

#include "core/ascii.h"
#include "core/asset_store.h"

namespace kovanta::pack {

namespace {

struct GumboDeleter {
  void operator()(GumboOutput* output) const {
    gumbo_destroy_output(&kGumboDefaultOptions, output);
  }
};
struct EncoderDeleter {
  void operator()(BrotliEncoderState* state) const { BrotliEncoderDestroyInstance(state); }
};

// Text and attribute escaping of the HTML serialisation algorithm.
std::string escape(std::string_view text, bool attribute_mode) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      out += "&nbsp;";
      ++i;
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else if (c == '"' && attribute_mode) {
      out += "&quot;";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string tag_name(const GumboElement& element) {
  const bool svg = element.tag_namespace == GUMBO_NAMESPACE_SVG;
  if (element.tag != GUMBO_TAG_UNKNOWN && !svg) return gumbo_normalized_tagname(element.tag);
  GumboStringPiece piece = element.original_tag;
  gumbo_tag_from_original_text(&piece);
  if (svg && piece.length > 0) {
    if (const char* adjusted = gumbo_normalize_svg_tagname(&piece)) return adjusted;
  }
  if (piece.length == 0) return gumbo_normalized_tagname(element.tag);
  return ascii_lowered(std::string_view(piece.data, piece.length));
}

std::string attribute_name(const GumboAttribute& attribute) {
  const std::string name = attribute.name;
  switch (attribute.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK:
      return "xlink:" + name;
    case GUMBO_ATTR_NAMESPACE_XML:
      return "xml:" + name;
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      return name == "xmlns" ? name : "xmlns:" + name;
    default:
      return name;
  }
}

bool is_void(std::string_view name) {
  static constexpr std::array<std::string_view, 18> kVoid{
      "area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr",
      "img",  "input", "keygen",   "link",    "meta", "param", "source", "track", "wbr"};
  return std::ranges::find(kVoid, name) != kVoid.end();
}

bool has_raw_text(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kRaw{"style",   "script",   "xmp",      "iframe",
                                                        "noembed", "noframes", "plaintext"};
  return std::ranges::find(kRaw, name) != kRaw.end();
}

bool is_text(const GumboNode& node) {
  return node.type == GUMBO_NODE_TEXT || node.type == GUMBO_NODE_WHITESPACE ||
         node.type == GUMBO_NODE_CDATA;
}

class Serializer {
 public:
  RewrittenPage take() {
    return {std::move(out_), std::move(hashes_), head_content_at_.value_or(0)};
  }
  bool has_head() const { return head_content_at_.has_value(); }

  void document(const GumboNode& node) {
    const GumboDocument& doc = node.v.document;
    if (doc.has_doctype) out_ += "<!DOCTYPE " + std::string(doc.name) + ">";
    children(node.v.document.children, false);
  }

 private:
  void children(const GumboVector& list, bool raw) {
    for (unsigned i = 0; i < list.length; ++i)
      child(*static_cast<const GumboNode*>(list.data[i]), raw);
  }

  void child(const GumboNode& node, bool raw) {
    if (is_text(node)) {
      out_ += raw ? std::string(node.v.text.text) : escape(node.v.text.text, false);
    } else if (node.type == GUMBO_NODE_COMMENT) {
      out_ += "<!--" + std::string(node.v.text.text) + "-->";
    } else if (node.type == GUMBO_NODE_ELEMENT || node.type == GUMBO_NODE_TEMPLATE) {
      element(node.v.element);
    }
  }

  void element(const GumboElement& element) {
    const std::string name = tag_name(element);
    const bool html = element.tag_namespace == GUMBO_NAMESPACE_HTML;
    out_ += '<' + name;
    attributes(element, element.tag == GUMBO_TAG_STYLE);
    out_ += '>';
    if (html && element.tag == GUMBO_TAG_HEAD && !head_content_at_) head_content_at_ = out_.size();
    if (html && is_void(name)) return;
    children(element.children, html && has_raw_text(name));
    if (element.tag == GUMBO_TAG_SCRIPT) hash_inline_script(element);
    out_ += "</" + name + ">";
  }

  void attributes(const GumboElement& element, bool style) {
    bool has_nonce = false;
    for (unsigned i = 0; i < element.attributes.length; ++i) {
      const auto& attribute = *static_cast<const GumboAttribute*>(element.attributes.data[i]);
      const std::string name = attribute_name(attribute);
      const bool nonce = style && name == "nonce";
      has_nonce = has_nonce || nonce;
      write_attribute(name, nonce ? kStyleNoncePlaceholder : std::string_view(attribute.value));
    }
    if (style && !has_nonce) write_attribute("nonce", kStyleNoncePlaceholder);
  }

  void write_attribute(std::string_view name, std::string_view value) {
    out_ += ' ';
    out_ += name;
    out_ += "=\"" + escape(value, true) + '"';
  }

  // The script's text is its text children, which the serialisation writes unchanged.
  void hash_inline_script(const GumboElement& element) {
    if (gumbo_get_attribute(&element.attributes, "src")) return;
    std::string text;
    for (unsigned i = 0; i < element.children.length; ++i) {
      const auto& node = *static_cast<const GumboNode*>(element.children.data[i]);
      if (is_text(node)) text += node.v.text.text;
    }
    if (!text.empty()) hashes_.push_back(hash_source(text));
  }

  std::string out_;
  std::vector<std::string> hashes_;
  std::optional<std::size_t> head_content_at_;
};

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + path.string());
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::unexpected("cannot read " + path.string());
  return bytes;
}

std::vector<std::string> ordered_script_hashes(
    std::vector<std::pair<std::string, std::string>> js) {
  std::ranges::sort(js, [](const auto& a, const auto& b) {
    if ((a.first == "/app.js") != (b.first == "/app.js")) return a.first == "/app.js";
    return a.first < b.first;
  });
  std::vector<std::string> hashes;
  for (auto& [key, hash] : js) hashes.push_back(std::move(hash));
  return hashes;
}

// Every byte that is not plainly printable goes as a three-digit octal escape.
std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7F && c != '"' && c != '\\' && c != '?') {
      out.push_back(c);
    } else {
      const std::array<char, 5> esc{'\\', char('0' + (byte >> 6)), char('0' + ((byte >> 3) & 7)),
                                    char('0' + (byte & 7)), '\0'};
      out += esc.data();
    }
  }
  return out + '"';
}

void emit_bytes(std::ostringstream& out, std::string_view name,
                const std::vector<std::uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  out << "constexpr std::uint8_t " << name << "[] = {";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out << (i % 16 == 0 ? "\n    " : " ") << "0x" << kHex[bytes[i] >> 4] << kHex[bytes[i] & 15]
        << ',';
  }
  out << "\n};\n";
}

void emit_strings(std::ostringstream& out, std::string_view name,
                  const std::vector<std::string>& items) {
  out << "constexpr std::string_view " << name << "[] = {\n";
  for (const auto& item : items) out << "    " << cpp_string(item) << ",\n";
  out << "};\n";
}

}  // namespace

std::string hash_source(std::string_view bytes) {
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size());
  std::array<char,
             sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)>
      b64{};
  sodium_bin2base64(b64.data(), b64.size(), digest.data(), digest.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(b64.data()) + "'";
}

std::expected<RewrittenPage, std::string> rewrite_page(std::string_view html) {
  std::unique_ptr<GumboOutput, GumboDeleter> parsed(
      gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size()));
  if (!parsed) return std::unexpected("the HTML parser failed");
  Serializer serializer;
  serializer.document(*parsed->document);
  if (!serializer.has_head()) return std::unexpected("the parsed page has no head element");
  return serializer.take();
}

std::expected<std::vector<std::uint8_t>, std::string> compress(std::string_view bytes) {
  std::unique_ptr<BrotliEncoderState, EncoderDeleter> encoder(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr));
  if (!encoder || !BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, 11) ||
      !BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_LGWIN, 22)) {
    return std::unexpected("cannot set up the Brotli encoder");
  }
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 65536> chunk{};
  auto next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
  std::size_t avail_in = bytes.size();
  while (!BrotliEncoderIsFinished(encoder.get())) {
    std::uint8_t* next_out = chunk.data();
    std::size_t avail_out = chunk.size();
    if (!BrotliEncoderCompressStream(encoder.get(), BROTLI_OPERATION_FINISH, &avail_in, &next_in,
                                     &avail_out, &next_out, nullptr)) {
      return std::unexpected("Brotli compression failed");
    }
    out.insert(out.end(), chunk.data(), next_out);
  }
  return out;
}

std::expected<PackedAssets, std::string> pack_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec))
    return std::unexpected(dir.string() + " is not a directory");
  PackedAssets assets;
  std::vector<std::pair<std::string, std::string>> scripts;
  for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string key = "/" + it->path().lexically_relative(dir).generic_string();
    auto bytes = read_file(it->path());
    if (!bytes) return std::unexpected(bytes.error());
    std::size_t policy_at = 0;
    if (ascii_iends_with(key, ".html")) {  // the store serves these as pages
      auto page = rewrite_page(*bytes);
      if (!page) return std::unexpected(key + ": " + page.error());
      *bytes = std::move(page->html);
      policy_at = page->policy_at;
      assets.pages.push_back({key, std::move(page->script_hashes)});
    }
    if (key.ends_with(".js")) scripts.emplace_back(key, hash_source(*bytes));
    auto stored = compress(*bytes);
    if (!stored) return std::unexpected(key + ": " + stored.error());
    assets.entries.push_back({key, std::move(*stored), bytes->size(), policy_at});
  }
  if (ec) return std::unexpected("cannot walk " + dir.string() + ": " + ec.message());
  std::ranges::sort(assets.entries, {}, &PackedEntry::key);
  std::ranges::sort(assets.pages, {}, &PackedPage::key);
  assets.global_script_hashes = ordered_script_hashes(std::move(scripts));
  return assets;
}

std::string emit_cpp(const PackedAssets& assets) {
  std::ostringstream out;
  out << "// Generated by pack-assets at build time; not to be edited.\n"
         "#include \"core/asset_store.h\"\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < assets.entries.size(); ++i) {
    emit_bytes(out, "kStored" + std::to_string(i), assets.entries[i].stored);
  }
  if (!assets.entries.empty()) {
    out << "constexpr kovanta::AssetEntry kEntries[] = {\n";
    for (std::size_t i = 0; i < assets.entries.size(); ++i) {
      const auto& entry = assets.entries[i];
      out << "    {" << cpp_string(entry.key) << ", kStored" << i << ", " << entry.size;
      if (entry.policy_at != 0) out << ", " << entry.policy_at;
      out << "},\n";
    }
    out << "};\n";
  }
  if (!assets.global_script_hashes.empty()) {
    emit_strings(out, "kGlobalScriptHashes", assets.global_script_hashes);
  }
  for (std::size_t i = 0; i < assets.pages.size(); ++i) {
    if (assets.pages[i].script_hashes.empty()) continue;
    emit_strings(out, "kPageHashes" + std::to_string(i), assets.pages[i].script_hashes);
  }
  if (!assets.pages.empty()) {
    out << "constexpr kovanta::PageHashes kPages[] = {\n";
    for (std::size_t i = 0; i < assets.pages.size(); ++i) {
      out << "    {" << cpp_string(assets.pages[i].key) << ", "
          << (assets.pages[i].script_hashes.empty() ? "{}" : "kPageHashes" + std::to_string(i))
          << "},\n";
    }
    out << "};\n";
  }
  out << "constexpr kovanta::AssetTables kTables{" << (assets.entries.empty() ? "{}" : "kEntries")
      << ", " << (assets.global_script_hashes.empty() ? "{}" : "kGlobalScriptHashes") << ", "
      << (assets.pages.empty() ? "{}" : "kPages") << "};\n\n}  // namespace\n\n"
      << "const kovanta::AssetTables& kovanta::embedded_assets() { return kTables; }\n";
  return out.str();
}

}  // namespace kovanta::pack
