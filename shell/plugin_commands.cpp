/*
 * Builds the shell's table of plugin commands: event commands backed by the shell's event hub and
 * `emit`/`emit_to`, answers about the app's identity, and queries about the calling window or the
 * screens. Each entry built here goes through `at_once`, which binds the shell by reference, asks
 * for the permission check and runs the handler straight away. Window and monitor geometry is
 * given in device pixels: a screen's origin as Qt reports it, and offsets inside that screen
 * multiplied by its device pixel ratio. The notification commands are merged in last.
 */
#include "shell/plugin_commands.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPalette>
#include <QScreen>
#include <QtGlobal>

#include <functional>
#include <map>

#include "host/window_helpers.h"
#include "shell/notification_commands.h"
#include "shell/qt_shell.h"
#include "shell/shell_window.h"

namespace kovanta {
namespace {

using Args = nlohmann::json;
using Json = nlohmann::json;

// ---- events -----------------------------------------------------------------------------------

CommandResult event_listen(QtShell& shell, const CommandCall& call) {
  auto event = string_argument(call, "event");
  if (!event) return std::unexpected(event.error());
  return shell.events().listen(call.page, *event);
}

CommandResult event_unlisten(QtShell& shell, const CommandCall& call) {
  const Args& args = call.args;
  auto event = string_argument(call, "event");
  if (!event) return std::unexpected(event.error());
  // `eventId` must be present and stored as an unsigned integer, so a negative or fractional value
  // such as -1 or 2.5 is refused before `get<std::uint64_t>` could convert it.
  if (!args.contains("eventId") || !args["eventId"].is_number_unsigned())
    return std::unexpected(
        invalid_argument_text("plugin:event|unlisten", "eventId", "expected an unsigned integer"));
  shell.events().unlisten(call.page, *event, args["eventId"].get<std::uint64_t>());
  return Json(nullptr);
}

Json payload_argument(const Args& args) {
  // With no `payload` argument the listeners receive JSON null.
  return args.contains("payload") ? args["payload"] : Json(nullptr);
}

CommandResult event_emit(QtShell& shell, const CommandCall& call) {
  auto event = string_argument(call, "event");
  if (!event) return std::unexpected(event.error());
  // An error from `emit` becomes the command's error. `emit_to` below returns nothing, so a target
  // window that is gone still answers null.
  if (auto sent = shell.emit(*event, payload_argument(call.args)); !sent)
    return std::unexpected(sent.error());
  return Json(nullptr);
}

CommandResult event_emit_to(QtShell& shell, const CommandCall& call) {
  auto target = string_argument(call, "target");
  if (!target) return std::unexpected(target.error());
  auto event = string_argument(call, "event");
  if (!event) return std::unexpected(event.error());
  shell.emit_to(*target, *event, payload_argument(call.args));
  return Json(nullptr);
}

// ---- windows ----------------------------------------------------------------------------------

// Qt keeps a screen's origin in device pixels and scales what lies within it.
QPoint to_physical(const QPoint& point, const QScreen* screen) {
  // Without a screen the point is returned in logical pixels, unscaled.
  if (!screen) return point;
  const QPoint origin = screen->geometry().topLeft();
  // Only the offset from the screen's origin is scaled. For a screen at (1920,0) with ratio 2, the
  // point (2020,50) has offset (100,50), which scales to (200,100) and gives (2120,100).
  return origin + (QPointF(point - origin) * screen->devicePixelRatio()).toPoint();
}

Json size_record(const QSize& size, qreal ratio) {
  // Each side is rounded on its own: 801×601 at ratio 1.25 gives 1001.25 and 751.25, answered as
  // 1001×751.
  return {{"width", qRound(size.width() * ratio)}, {"height", qRound(size.height() * ratio)}};
}

Json position_record(const QPoint& point) {
  return {{"x", point.x()}, {"y", point.y()}};
}

Json monitor_record(const QScreen* screen) {
  // A null screen answers JSON null, so `current_monitor` may be null.
  if (!screen) return nullptr;
  return {{"name", screen->name().toStdString()},
          {"size", size_record(screen->geometry().size(), screen->devicePixelRatio())},
          {"position", position_record(screen->geometry().topLeft())},
          {"scaleFactor", screen->devicePixelRatio()}};
}

qreal ratio_of(const ShellWindow& w) {
  // A window that is not on any screen counts as ratio 1.
  return w.screen() ? w.screen()->devicePixelRatio() : 1.0;
}

bool resizable(const ShellWindow& w) {
  // Resizable means the size limits differ; a window whose minimum equals its maximum is fixed.
  return w.minimumSize() != w.maximumSize();
}

bool has_flag(const ShellWindow& w, Qt::WindowType flag) {
  return w.windowFlags().testFlag(flag);
}

Json all_monitors() {
  Json list = Json::array();
  for (const QScreen* screen : QGuiApplication::screens()) list.push_back(monitor_record(screen));
  return list;
}

Json cursor_position() {
  const QPoint at = QCursor::pos();
  return position_record(to_physical(at, QGuiApplication::screenAt(at)));
}

Json theme(const ShellWindow& w) {
  // Lightness runs from 0 to 255, so a window colour below the midpoint 128 reads as dark.
  return w.palette().color(QPalette::Window).lightness() < 128 ? "dark" : "light";
}

using Query = Json (*)(ShellWindow&);

// Built once, on first use. The transparent `std::less<>` lets it be looked up without building a
// `std::string`. Each lambda captures nothing, so it converts to the plain `Query` pointer.
const std::map<std::string, Query, std::less<>>& window_queries() {
  static const std::map<std::string, Query, std::less<>> table{
      {"title", [](ShellWindow& w) -> Json { return w.windowTitle().toStdString(); }},
      {"is_maximized", [](ShellWindow& w) -> Json { return w.isMaximized(); }},
      {"is_minimized", [](ShellWindow& w) -> Json { return w.isMinimized(); }},
      {"is_visible", [](ShellWindow& w) -> Json { return w.isVisible(); }},
      {"is_focused", [](ShellWindow& w) -> Json { return w.isActiveWindow(); }},
      {"is_decorated",
       [](ShellWindow& w) -> Json { return !has_flag(w, Qt::FramelessWindowHint); }},
      {"is_resizable", [](ShellWindow& w) -> Json { return resizable(w); }},
      {"is_maximizable",
       [](ShellWindow& w) -> Json { return has_flag(w, Qt::WindowMaximizeButtonHint); }},
      {"is_minimizable",
       [](ShellWindow& w) -> Json { return has_flag(w, Qt::WindowMinimizeButtonHint); }},
      {"is_closable",
       [](ShellWindow& w) -> Json { return has_flag(w, Qt::WindowCloseButtonHint); }},
      {"is_fullscreen", [](ShellWindow& w) -> Json { return w.isFullScreen(); }},
      {"is_enabled", [](ShellWindow& w) -> Json { return w.isEnabled(); }},
      {"is_always_on_top",
       [](ShellWindow& w) -> Json { return has_flag(w, Qt::WindowStaysOnTopHint); }},
      {"inner_size", [](ShellWindow& w) -> Json { return size_record(w.size(), ratio_of(w)); }},
      {"outer_size",
       [](ShellWindow& w) -> Json { return size_record(w.frameGeometry().size(), ratio_of(w)); }},
      {"inner_position",
       [](ShellWindow& w) -> Json {
         // `geometry()` excludes the frame, while `frameGeometry()` below includes it; this is the
         // difference between the inner and outer answers.
         return position_record(to_physical(w.geometry().topLeft(), w.screen()));
       }},
      {"outer_position",
       [](ShellWindow& w) -> Json {
         return position_record(to_physical(w.frameGeometry().topLeft(), w.screen()));
       }},
      {"scale_factor", [](ShellWindow& w) -> Json { return ratio_of(w); }},
      {"current_monitor", [](ShellWindow& w) -> Json { return monitor_record(w.screen()); }},
      {"primary_monitor",
       [](ShellWindow&) -> Json { return monitor_record(QGuiApplication::primaryScreen()); }},
      {"available_monitors", [](ShellWindow&) -> Json { return all_monitors(); }},
      {"cursor_position", [](ShellWindow&) -> Json { return cursor_position(); }},
      {"theme", [](ShellWindow& w) -> Json { return theme(w); }},
  };
  return table;
}

std::expected<double, std::string> number_argument(const Args& args, const std::string& command,
                                                   const char* name) {
  // A missing argument and a non-number get different texts. Integers are accepted and read as
  // doubles.
  if (!args.contains(name)) return std::unexpected(missing_argument_text(command, name));
  if (!args[name].is_number())
    return std::unexpected(invalid_argument_text(command, name, "expected a number"));
  return args[name].get<double>();
}

// `x` and `y` in device pixels; null when no monitor holds the point.
CommandResult monitor_from_point(QtShell&, const CommandCall& call) {
  const Args& args = call.args;
  const std::string& command = call.command;
  auto x = number_argument(args, command, "x");
  if (!x) return std::unexpected(x.error());
  auto y = number_argument(args, command, "y");
  if (!y) return std::unexpected(y.error());
  for (const QScreen* screen : QGuiApplication::screens()) {
    const QRect geometry = screen->geometry();
    // The area is built the way `to_physical` maps points: the origin is left unscaled and the
    // size is scaled. A 1280×720 screen at (1920,0) with ratio 1.5 covers x 1920–3840 and y
    // 0–1080.
    const QSizeF size = QSizeF(geometry.size()) * screen->devicePixelRatio();
    const QRectF area(QPointF(geometry.topLeft()), size);
    // Where scaled areas of neighbouring screens overlap, the first screen in Qt's list wins.
    if (area.contains(*x, *y)) return monitor_record(screen);
  }
  return Json(nullptr);
}

CommandResult all_windows(QtShell& shell, const CommandCall&) {
  Json labels = Json::array();
  // Labels come in the order of the context's definitions. Only windows still open are listed.
  for (const WindowDefinition& definition : shell.context().windows) {
    if (shell.find_window(definition.label)) labels.push_back(definition.label);
  }
  return labels;
}

using Handler = std::function<CommandResult(QtShell&, const CommandCall&)>;

// The router's `AppHandle&` is ignored and the captured shell is used instead. The table lives in
// the shell's `commands_`, so the reference outlives every entry.
CommandEntry at_once(QtShell& shell, Handler run) {
  return {.check = CommandCheck::permission,
          .run = CommandRun::at_once,
          .handler = [&shell, run = std::move(run)](AppHandle&, const CommandCall& call) {
            return run(shell, call);
          }};
}

std::unexpected<std::string> window_gone(const CommandCall& call) {
  return std::unexpected("window \"" + call.window_label + "\" no longer exists");
}

// A command that acts on, or asks about, the calling window.
CommandEntry on_calling_window(QtShell& shell, Query query) {
  // The window is looked up by label on each call. A window closed since the page called therefore
  // yields an error rather than a dangling pointer.
  return at_once(shell, [query](QtShell& shell, const CommandCall& call) -> CommandResult {
    ShellWindow* window = shell.find_window(call.window_label);
    if (!window) return window_gone(call);
    return query(*window);
  });
}

// The one window-changing command a page may have: the host's own maximise toggle.
CommandResult toggle_maximize(QtShell&, const CommandCall& call) {
  // This command uses the window resolved on the call itself instead of looking the label up
  // again.
  if (!call.window) return window_gone(call);
  return to_result(toggle_maximized(*call.window));
}

CommandEntry answer(QtShell& shell, Json (*value)(const QtShell&)) {
  return at_once(
      shell, [value](QtShell& shell, const CommandCall&) -> CommandResult { return value(shell); });
}

}  // namespace

CommandTable plugin_commands(QtShell& shell) {
  CommandTable table{
      {"plugin:event|listen", at_once(shell, event_listen)},
      {"plugin:event|unlisten", at_once(shell, event_unlisten)},
      {"plugin:event|emit", at_once(shell, event_emit)},
      {"plugin:event|emit_to", at_once(shell, event_emit_to)},
      {"plugin:app|name",
       answer(shell, [](const QtShell& s) -> Json { return s.context().identity.product_name; })},
      {"plugin:app|version",
       answer(shell, [](const QtShell& s) -> Json { return s.context().identity.version; })},
      {"plugin:app|identifier",
       answer(shell, [](const QtShell& s) -> Json { return s.context().identity.identifier; })},
      // The shell's own version is that of the Qt it runs on.
      {"plugin:app|shell_version",
       answer(shell, [](const QtShell&) -> Json { return qVersion(); })},
      {"plugin:app|supports_multiple_windows",
       answer(shell, [](const QtShell&) -> Json { return true; })},
      {"plugin:window|get_all_windows", at_once(shell, all_windows)},
      {"plugin:window|monitor_from_point", at_once(shell, monitor_from_point)},
      {"plugin:window|internal_toggle_maximize", at_once(shell, toggle_maximize)},
  };
  // Every query becomes "plugin:window|" plus its key. `emplace` leaves any entry already under
  // that name unchanged.
  for (const auto& [name, query] : window_queries())
    table.emplace("plugin:window|" + name, on_calling_window(shell, query));
  // `merge` moves only names not yet in the table, so a notification command cannot replace an
  // entry defined above.
  table.merge(notification_commands(shell));
  return table;
}

}  // namespace kovanta
