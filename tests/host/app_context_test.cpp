/*
 * Checks the AppContext that build_app_context makes from empty asset tables: identity and package
 * version against the build's version macros, the two windows in creation order with their sizes
 * and flags, the page policy text, the updater plugin settings, the permission table and the
 * default window icon. The context is built once in a function-local static and every test reads
 * that same object, so no test may change it. The preprocessor check stops the build if the
 * version macro is not defined.
 */
#include "host/app_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "host/page_policy.h"
#include "host/permission_catalogue.h"

#ifndef KOVANTA_PROJECT_VERSION
#error "KOVANTA_PROJECT_VERSION must name the build's version"
#endif

namespace kovanta {
namespace {

// The static is built on first use, and C++ makes that first construction thread-safe; with empty
// tables these tests see what build_app_context yields when no assets are supplied.
const AppContext& context() {
  static const AssetTables empty{};
  static const AppContext ctx = build_app_context(empty);
  return ctx;
}

// Linear search by label; an unknown label throws, so the test fails and names the label.
const WindowDefinition& window(const std::string& label) {
  for (const auto& w : context().windows)
    if (w.label == label) return w;
  throw std::runtime_error("no window " + label);
}

TEST(AppContext, Identity) {
  EXPECT_EQ(context().identity.product_name, "Kovanta");
  EXPECT_EQ(context().identity.version, KOVANTA_PROJECT_VERSION);
  EXPECT_EQ(context().identity.identifier, "com.kovanta.desktop");
  const SemVer& v = context().package.version;
  // Tying the three fields against a tuple compares them at once and prints both triples on
  // failure; the braces in unsigned{} reject any narrowing of the macro values.
  EXPECT_EQ(std::tie(v.major, v.minor, v.patch),
            std::make_tuple(unsigned{KOVANTA_PROJECT_VERSION_MAJOR},
                            unsigned{KOVANTA_PROJECT_VERSION_MINOR},
                            unsigned{KOVANTA_PROJECT_VERSION_PATCH}));
  EXPECT_TRUE(v.pre_release.empty());
  EXPECT_TRUE(v.build.empty());
  EXPECT_EQ(context().package.crate_name, "kovanta");
}

TEST(AppContext, WindowsInCreationOrder) {
  ASSERT_EQ(context().windows.size(), 2u);
  EXPECT_EQ(context().windows[0].label, "main");
  EXPECT_EQ(context().windows[1].label, "updater");
}

TEST(AppContext, MainWindow) {
  const auto& w = window("main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Kovanta");
  EXPECT_EQ(std::tie(w.size.width, w.size.height), std::make_tuple(1440, 900));
  ASSERT_TRUE(w.min_size);
  EXPECT_EQ(std::tie(w.min_size->width, w.min_size->height), std::make_tuple(1024, 640));
  // Main has a minimum size but no maximum, starts hidden, and has no window decorations.
  EXPECT_FALSE(w.max_size);
  EXPECT_FALSE(w.center);
  EXPECT_FALSE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_TRUE(w.resizable);
  EXPECT_FALSE(w.always_on_top);
  EXPECT_TRUE(w.focus);
}

TEST(AppContext, UpdaterWindow) {
  const auto& w = window("updater");
  EXPECT_EQ(w.page, "updater.html");
  EXPECT_EQ(w.title, "Kovanta Güncelleniyor");
  EXPECT_EQ(std::tie(w.size.width, w.size.height), std::make_tuple(520, 320));
  // Minimum, maximum and initial size are all 520 x 320, which fits resizable being false.
  ASSERT_TRUE(w.min_size && w.max_size);
  EXPECT_EQ(std::tie(w.min_size->width, w.min_size->height), std::make_tuple(520, 320));
  EXPECT_EQ(std::tie(w.max_size->width, w.max_size->height), std::make_tuple(520, 320));
  EXPECT_TRUE(w.center);
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.resizable);
  EXPECT_TRUE(w.always_on_top);
}

TEST(AppContext, PolicyText) {
  // Two checks: the context carries the same text that page_policy_text returns, and that text
  // matches this literal exactly, down to spacing and directive order.
  EXPECT_EQ(context().policy, page_policy_text());
  EXPECT_EQ(page_policy_text(),
            "default-src 'self' https: wss:; connect-src 'self' https: wss:; img-src 'self' data: "
            "blob: https:; media-src 'self' blob:; style-src 'self' 'unsafe-inline'; script-src "
            "'self' 'unsafe-inline'");
}

TEST(AppContext, UpdateSettings) {
  // at() throws on a missing key, so an absent "updater" entry fails the test.
  const auto& updater = context().plugin_settings.at("updater");
  ASSERT_EQ(context().plugin_settings.size(), 1u);
  const std::string origin = context().service_origin;
  // The endpoint is service_origin plus "/updates/latest.json"; the check below that origin has no
  // trailing slash keeps the joined path from holding a double slash.
  EXPECT_EQ(updater.at("endpoints"), nlohmann::json::array({origin + "/updates/latest.json"}));
  EXPECT_EQ(updater.at("windows"), (nlohmann::json{{"installMode", "passive"}}));
  // The plugin settings and the update struct must agree on pubkey, endpoints and install mode.
  EXPECT_EQ(updater.at("pubkey"), context().update.pubkey);
  EXPECT_EQ(context().update.endpoints, std::vector<std::string>{origin + "/updates/latest.json"});
  EXPECT_EQ(context().update.install_mode, "passive");
  EXPECT_FALSE(origin.ends_with("/"));
}

TEST(AppContext, PermissionTableIsCompiledIn) {
  // The table the catalogue resolves to, as it is.
  const auto table = build_permission_table();
  std::vector<std::string> allowed, expected_allowed;
  // Only the names of allowed entries are compared, in map iteration order, against a table built
  // fresh here.
  for (const auto& [name, grants] : context().permissions.allowed) allowed.push_back(name);
  for (const auto& [name, grants] : table.allowed) expected_allowed.push_back(name);
  EXPECT_EQ(allowed, expected_allowed);
  EXPECT_FALSE(allowed.empty());
  // Every command of the catalogue is known to the shell, granted or not.
  std::size_t commands = 0;
  // associated must hold one entry per catalogue command summed over all plugins: plugins with 3
  // and 5 commands give 8.
  for (const auto& plugin : permission_catalogue()) commands += plugin.commands.size();
  EXPECT_EQ(context().permissions.associated.size(), commands);
  EXPECT_FALSE(context().permissions.host_commands_gated);
}

// The 16 x 16 default icon: a black disc with transparent corners and a white triangle that
// points up, apex in the fifth row and base on the eleventh.
TEST(AppContext, DefaultWindowIcon) {
  ASSERT_NE(context().default_window_icon, nullptr);
  const IconPixels& px = *context().default_window_icon;
  // Pixels are RGBA, four bytes each, row-major, 16 wide: pixel (x, y) starts at byte (y*16+x)*4,
  // so (7, 8) starts at byte 540, and index 3 is its alpha.
  auto at = [&](int x, int y) { return &px[(y * 16 + x) * 4]; };
  EXPECT_EQ(at(0, 0)[3], 0) << "corner transparent";
  EXPECT_EQ(at(15, 15)[3], 0);
  EXPECT_EQ(at(1, 8)[3], 255) << "disc fills to the edge";
  EXPECT_EQ(at(2, 8)[0], 0) << "disc is black";
  const auto* centre = at(7, 8);
  EXPECT_EQ(centre[3], 255);
  EXPECT_GT(centre[0], 200) << "triangle is white";
  EXPECT_EQ(centre[0], centre[1]);
  EXPECT_EQ(centre[1], centre[2]);
  EXPECT_LT(at(7, 2)[0], 20) << "nothing white above the apex";
  EXPECT_LT(at(7, 12)[0], 20) << "nothing white below the base";
  EXPECT_GE(int(at(7, 10)[0]), 100) << "base row";
  // Some edge pixel of the disc is partly transparent: anti-aliased.
  bool soft = false;
  // Scans the top row; any alpha strictly between 0 and 255 sets soft.
  for (int i = 0; i < 16; ++i) soft |= at(i, 0)[3] > 0 && at(i, 0)[3] < 255;
  EXPECT_TRUE(soft);
}

}  // namespace
}  // namespace kovanta
