#pragma once
// The window shell on Qt WebEngine, seen from the program entry. The header stays free of Qt:
// the entry gives a builder the host's command table and handlers, hands it the context and
// runs it.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "host/app_context.h"
#include "host/command_router.h"
#include "host/shell_api.h"

namespace kovanta {

// What the shell can report instead of running to an exit request.
struct ShellFailure {
  enum class Kind { Build, Setup } kind;
  std::string text;
};

// The shell's own name, as its build failures quote it.
inline constexpr const char* kShellName = "Kovanta";

// The text of a failure that stops the application build, or of a fatal message of Qt's.
inline std::string build_failure_text(const std::string& detail) {
  return std::string(kShellName) + " uygulaması başlatılamadı: " + detail;
}

class ShellBuilder {
 public:
  using SetupHook = std::function<Status(AppHandle&)>;
  using WindowEventHandler = std::function<void(AppHandle&, Window&, const WindowEvent&)>;
  using ShortcutHandler = std::function<void(AppHandle&, const Shortcut&, ShortcutState)>;

  ShellBuilder();
  ~ShellBuilder();
  ShellBuilder(ShellBuilder&&) noexcept;

  // The host's own commands, by name. The shell joins its plugin commands to them and routes
  // every call of a page through host/command_router.h's route_command.
  ShellBuilder& host_commands(CommandTable table);
  // The global-shortcut facility, with the handler of every shortcut event (on the main thread).
  // Without it the shell grabs no key.
  ShellBuilder& global_shortcut(ShortcutHandler handler);
  // Runs once on the main thread, when the event loop is ready and the windows exist; its
  // failure ends the run.
  ShellBuilder& setup(SetupHook hook);
  // Called on the main thread for every window event.
  ShellBuilder& on_window_event(WindowEventHandler handler);

  // Builds the application and runs the event loop on this thread. Returns the exit code of
  // the exit request, or the failure that stopped the build (no X display, no web view runtime)
  // or the setup hook. The program's command line is not Qt's: Qt gets a fixed argument list of
  // its own.
  std::expected<int, ShellFailure> run(AppContext context) &&;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kovanta
