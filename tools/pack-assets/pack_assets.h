#pragma once
// Build-time packing of the front-end directory into the tables of asset_store.h: pages are
// rewritten (style nonces, serialised form), scripts hashed, every file compressed.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kovanta::pack {

struct RewrittenPage {
  std::string html;
  std::vector<std::string> script_hashes;  // one per non-empty inline script, document order
  std::size_t policy_at = 0;               // just after the `head` start tag in `html`
};

struct PackedEntry {
  std::string key;
  std::vector<std::uint8_t> stored;
  std::size_t size = 0;       // unpacked bytes
  std::size_t policy_at = 0;  // a page's: where its policy element goes
};

struct PackedPage {
  std::string key;
  std::vector<std::string> script_hashes;
};

struct PackedAssets {
  std::vector<PackedEntry> entries;  // sorted by key
  std::vector<std::string> global_script_hashes;
  std::vector<PackedPage> pages;
};

// "'sha256-<base64>'" over the bytes.
std::string hash_source(std::string_view bytes);

// Parses the page and writes it back serialised, every `style` element given the style-nonce
// placeholder as its nonce, and notes where the `head` element's content begins (the parser
// makes that element when the page has none).
std::expected<RewrittenPage, std::string> rewrite_page(std::string_view html);

// One Brotli stream with a 22-bit window.
std::expected<std::vector<std::uint8_t>, std::string> compress(std::string_view bytes);

std::expected<PackedAssets, std::string> pack_directory(const std::filesystem::path& dir);

// A C++ source that defines kovanta::embedded_assets() over the packed tables.
std::string emit_cpp(const PackedAssets& assets);

}  // namespace kovanta::pack
