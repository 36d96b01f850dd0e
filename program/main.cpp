// The program entry: assembles the shell, builds the application context on its own start-up
// thread and runs the event loop until the program ends.

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/credential_store.h"
#include "host/app_context.h"
#include "host/app_setup.h"
#include "host/host_commands.h"
#include "host/push_to_talk.h"
#include "host/session_commands.h"
#include "host/update_task.h"
#include "host/window_helpers.h"
#include "shell/shell.h"

namespace kovanta {
namespace {

constexpr std::size_t kStartupStack = 8 * 1024 * 1024;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

struct Startup {
  std::optional<AppContext> context;
};

void* build_context(void* arg) {
  auto* startup = static_cast<Startup*>(arg);
  try {
    startup->context.emplace(build_app_context(embedded_assets()));
  } catch (...) {
    startup->context.reset();
  }
  return nullptr;
}

// Builds the context on a thread of its own with an 8 MiB stack and waits for it.
AppContext context_on_startup_thread() {
  Startup startup;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kStartupStack);
  pthread_t thread;
  const int error = pthread_create(&thread, &attr, build_context, &startup);
  pthread_attr_destroy(&attr);
  if (error != 0)
    fail(std::string("unable to create thread with 8MiB stack: ") + std::strerror(error));
  pthread_setname_np(thread, "app-context");
  pthread_join(thread, nullptr);
  if (!startup.context) fail("the generated application context failed during its creation");
  return std::move(*startup.context);
}

[[noreturn]] void host_main() {
  // Before any thread exists: the environment is changed only here.
  std::optional<std::string> installed_version = take_installed_version();
  ShellBuilder builder;
  // The session, the store and `env` live for the whole run, as the shell does: tasks may still
  // use them when the event loop has stopped.
  static SessionState session;
  // Filled once the context exists; read by the host's commands when they run.
  auto env = std::make_shared<HostEnv>();
  env->session = &session;
  builder.host_commands(host_command_table(*env));
  // The handler compares events against its own copy of the combination; the hook registers
  // another.
  builder.global_shortcut([ptt = push_to_talk_shortcut()](AppHandle& app, const Shortcut& shortcut,
                                                          ShortcutState state) {
    on_ptt_shortcut(ptt, app, shortcut, state);
  });
  auto setup = std::make_shared<SetupEnv>();
  setup->push_to_talk = push_to_talk_shortcut();
  builder.setup([setup](AppHandle& app) { return app_setup(app, *setup); });
  builder.on_window_event(on_window_event);

  AppContext context = context_on_startup_thread();
  static std::unique_ptr<CredentialStore> store = make_secret_service_store();
  // The keyring's first use connects to the bus and opens a session with the Secret Service.
  // Done beside the windows' start, it is ready when the main page's restore reads the token;
  // nothing is read here. Without a thread for it the restore does it itself.
  try {
    std::thread([] { (void)store->open(kSessionService, kSessionUser); }).detach();
  } catch (...) {
  }
  env->session_env = SessionEnv{context.service_origin, store.get(), ReplyForm::text};
  // The context's version is the one this program checks updates against.
  const UpdaterConfig config =
      default_updater_config(context.identity.version, std::move(installed_version));
  const UpdateFlow update_flow = [settings = context.update, config](AppHandle& app, bool manual) {
    run_configured_update_flow(app, settings, config, manual);
  };
  env->update_flow = update_flow;
  setup->update_flow = update_flow;
  if (const IconPixels* icon = context.default_window_icon) {
    setup->icon_rgba.assign(icon->begin(), icon->end());
    setup->icon_size = kIconSize;
  }

  auto result = std::move(builder).run(std::move(context));
  if (!result) {
    if (result.error().kind == ShellFailure::Kind::Build)
      fail(build_failure_text(result.error().text));
    fail("Failed to setup app: " + result.error().text);
  }
  std::fflush(stdout);
  std::fflush(stderr);
  // Tasks may still be running: end the process without tearing down what they use.
  std::_Exit(*result);
}

}  // namespace
}  // namespace kovanta

// The program reads no command-line arguments.
int main() {
  kovanta::host_main();
}
