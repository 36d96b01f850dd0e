// The notification centre against a notification server on a private message bus. The bus is a
// real dbus-daemon started for each test; the server is a small one of ours, owning
// org.freedesktop.Notifications on that bus, so that the test can read what it received and
// make it refuse, close or vanish on demand.

#include "core/notifications.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/glib_handles.h"

namespace kovanta {
namespace {

namespace fs = std::filesystem;

// A dbus-daemon of our own on a socket in a temporary folder; stopped with the object.
class PrivateBus {
 public:
  // Runs NotificationCenter against a real dbus-daemon and a small fake server for
  // org.freedesktop.Notifications on that private bus. PrivateBus writes a bus config into a fresh
  // temporary folder, starts dbus-daemon and reads the address it prints. Optionally it adds a
  // service folder that makes the name activatable with a program that exits at once. FakeServer
  // connects on a thread with its own GLib main context, exports the interface, claims the name,
  // and records each Notify and CloseNotification call under a mutex for the test to read. Tests
  // create the bus, then the server, then the centre, so they are destroyed in reverse order.
  explicit PrivateBus(bool activatable_server = false) {
    GlibMemory<> dir(g_dir_make_tmp("kovanta-notify-XXXXXX", nullptr));
    dir_ = dir.get();
    std::string services;
    if (activatable_server) {
      // The service file makes the name activatable, but /bin/false exits at once, so every
      // activation attempt fails.
      fs::create_directory(dir_ / "services");
      std::ofstream(dir_ / "services" / "org.freedesktop.Notifications.service")
          << "[D-BUS Service]\nName=org.freedesktop.Notifications\nExec=/bin/false\n";
      services = "<servicedir>" + (dir_ / "services").string() + "</servicedir>";
    }
    // unix:dir= lets the daemon choose a socket inside the folder. The policy lets any client
    // send, eavesdrop and own any name, so FakeServer may claim the notification name.
    std::ofstream(dir_ / "bus.conf")
        << "<busconfig><type>session</type><listen>unix:dir=" << dir_.string()
        << "</listen><auth>EXTERNAL</auth>" << services
        << "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>";
    start();
  }

  ~PrivateBus() {
    if (daemon_) {
      // Kills the daemon and then waits to reap it before removing its folder; errors from the
      // removal are ignored.
      g_subprocess_force_exit(daemon_.get());
      g_subprocess_wait(daemon_.get(), nullptr, nullptr);
    }
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  void start() {
    const std::string config = (dir_ / "bus.conf").string();
    GlibErrorSlot error;
    // --nofork keeps the daemon as this child so force_exit reaches it. --print-address=1 sends
    // the address to the piped stdout, and stderr is silenced.
    daemon_.reset(g_subprocess_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                                 G_SUBPROCESS_FLAGS_STDERR_SILENCE),
                                   error.out(), "dbus-daemon", "--config-file", config.c_str(),
                                   "--nofork", "--print-address=1", nullptr));
    if (!daemon_) throw std::runtime_error(error.message_or("dbus-daemon did not start"));
    const GlibObject<GDataInputStream> lines(
        g_data_input_stream_new(g_subprocess_get_stdout_pipe(daemon_.get())));
    // Blocks until the daemon prints its first line, so the address is ready once the constructor
    // returns.
    const GlibMemory<> line(g_data_input_stream_read_line(lines.get(), nullptr, nullptr, nullptr));
    if (!line) throw std::runtime_error("dbus-daemon printed no address");
    address_ = line.get();
  }

  fs::path dir_;
  GlibObject<GSubprocess> daemon_;
  std::string address_;
};

struct Received {
  std::string app_name;
  std::uint32_t replaces_id = 0;
  std::string icon;
  std::string summary;
  std::string body;
  // Only the counts of actions and hints are kept, not their contents.
  std::size_t actions = 0;
  std::size_t hints = 0;
  std::int32_t timeout = 0;
};

// The Notify arguments are in the order that answer_notify's format string reads them: app name,
// replaces id, icon, summary, body, actions, hints and timeout.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>)";

// Owns org.freedesktop.Notifications on the bus and answers on a thread of its own.
class FakeServer {
 public:
  FakeServer(const std::string& address, std::vector<std::string> capabilities)
      : capabilities_(std::move(capabilities)) {
    // ready lives on the constructor's stack, which outlives its use because the constructor waits
    // on started before returning. An empty string means the server is serving.
    std::promise<std::string> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, address, &ready] { run(address, ready); });
    const std::string failure = started.get();
    if (!failure.empty()) {
      // On failure loop_ was never made, so stop only joins the thread, which finishes run's
      // cleanup on its own.
      stop();
      throw std::runtime_error(failure);
    }
  }

  ~FakeServer() { stop(); }

  void stop() {
    // A second call, or one after a failed start, finds no joinable thread and does nothing.
    if (!thread_.joinable()) return;
    if (loop_) {
      // The quit is queued on the server's own context, so it runs on the server thread; run then
      // leaves its loop and cleans up.
      g_main_context_invoke(
          context_.get(),
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_.get());
    }
    thread_.join();
  }

  void refuse_notify(std::string text) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(text);
  }

  // The server withdraws a notification by itself, as on expiry.
  void expire(std::uint32_t id) {
    // A null destination broadcasts the signal; the second argument, 1, is the closing reason.
    g_dbus_connection_emit_signal(connection_.get(), nullptr, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "NotificationClosed",
                                  g_variant_new("(uu)", id, 1u), nullptr);
  }

  // Returns a copy taken under the lock, so the test can read it while the server thread keeps
  // answering.
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  std::vector<std::uint32_t> closed() {
    std::lock_guard lock(mutex_);
    return closed_;
  }

 private:
  // The context becomes thread-default first, so the connection made in serve dispatches its calls
  // on this thread's loop.
  void run(const std::string& address, std::promise<std::string>& ready) {
    context_.reset(g_main_context_new());
    g_main_context_push_thread_default(context_.get());
    const std::string failure = serve(address);
    if (failure.empty()) {
      loop_.reset(g_main_loop_new(context_.get(), FALSE));
      ready.set_value("");
      g_main_loop_run(loop_.get());
      loop_.reset();
    } else {
      ready.set_value(failure);
    }
    if (connection_) {
      g_dbus_connection_close_sync(connection_.get(), nullptr, nullptr);
      connection_.reset();
    }
    g_main_context_pop_thread_default(context_.get());
    // Pending sources left after closing the connection are run before the context is released.
    while (g_main_context_iteration(context_.get(), FALSE)) {
    }
    context_.reset();
  }

  std::string serve(const std::string& address) {
    constexpr std::string_view kUnknown = "unknown failure";
    GlibErrorSlot error;
    // MESSAGE_BUS_CONNECTION makes the connection register with the bus, which RequestName needs.
    connection_.reset(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, error.out()));
    if (!connection_) return error.message_or(kUnknown);
    const GlibOwner<GDBusNodeInfo, g_dbus_node_info_unref> node(
        g_dbus_node_info_new_for_xml(kIntrospection, error.out()));
    if (!node) return error.message_or(kUnknown);
    // Static, so the table outlives the object registration that points at it.
    static const GDBusInterfaceVTable vtable = {&FakeServer::on_call, nullptr, nullptr, {}};
    const guint registered =
        g_dbus_connection_register_object(connection_.get(), "/org/freedesktop/Notifications",
                                          node->interfaces[0], &vtable, this, nullptr, error.out());
    if (registered == 0) return error.message_or(kUnknown);
    const GlibVariant reply(g_dbus_connection_call_sync(
        connection_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
    if (!reply) return error.message_or(kUnknown);
    guint32 result = 0;
    g_variant_get(reply.get(), "(u)", &result);
    return result == 1 ? "" : "the notification name is taken";
  }

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer self) {
    // self is the FakeServer passed as user data when the object was registered.
    static_cast<FakeServer*>(self)->answer(method, parameters, invocation);
  }

  void answer(std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation) {
    if (method == "Notify") return answer_notify(parameters, invocation);
    if (method == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(parameters, "(u)", &id);
      {
        std::lock_guard lock(mutex_);
        closed_.push_back(id);
      }
      // A real server announces the close with NotificationClosed, so the centre learns of it the
      // same way as of an expiry.
      expire(id);
      return g_dbus_method_invocation_return_value(invocation, nullptr);
    }
    if (method == "GetCapabilities") {
      GVariantBuilder list;
      g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
      for (const auto& capability : capabilities_)
        g_variant_builder_add(&list, "s", capability.c_str());
      return g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
    }
    // Only methods declared in kIntrospection are dispatched here, so the one left is
    // GetServerInformation.
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
  }

  void answer_notify(GVariant* parameters, GDBusMethodInvocation* invocation) {
    // The lock is held for the whole call, so refuse_notify and received() never see a
    // half-recorded notification.
    std::lock_guard lock(mutex_);
    // A refusal returns a D-Bus error carrying its text; nothing is recorded and no id is used.
    if (!refusal_.empty())
      return g_dbus_method_invocation_return_dbus_error(
          invocation, "org.freedesktop.Notifications.Error.Refused", refusal_.c_str());
    Received got;
    const gchar* strings[4] = {};
    GVariant* actions = nullptr;
    GVariant* hints = nullptr;
    // The & formats borrow strings from parameters, while @ gives new references to actions and
    // hints, which the two owners below release.
    g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &strings[0], &got.replaces_id, &strings[1],
                  &strings[2], &strings[3], &actions, &hints, &got.timeout);
    const GlibVariant actions_owner(actions);
    const GlibVariant hints_owner(hints);
    got.app_name = strings[0];
    got.icon = strings[1];
    got.summary = strings[2];
    got.body = strings[3];
    got.actions = g_variant_n_children(actions);
    got.hints = g_variant_n_children(hints);
    received_.push_back(got);
    // Ids count up from 41, so a server's first notification is 41 and its second is 42.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", next_id_++));
  }

  std::vector<std::string> capabilities_;
  std::thread thread_;
  GlibMainContext context_;
  GlibOwner<GMainLoop, g_main_loop_unref> loop_;
  GlibObject<GDBusConnection> connection_;
  std::mutex mutex_;
  std::string refusal_;
  std::vector<Received> received_;
  std::vector<std::uint32_t> closed_;
  std::uint32_t next_id_ = 41;
};

// Advertises "body" but not "body-markup", so the centre sends bodies unescaped.
const std::vector<std::string> kPlainServer = {"body"};

TEST(NotificationsWithoutServer, AreDeniedAndFailWithTheBusText) {
  PrivateBus bus;
  // The bus runs, but nobody owns the notification name and it is not activatable.
  NotificationCenter center("Kovanta", bus.address());
  EXPECT_FALSE(center.server_available());
  EXPECT_EQ(center.permission_state(), "denied");
  const auto shown = center.notify({.title = "Merhaba", .body = "Dünya"});
  ASSERT_FALSE(shown.has_value());
  EXPECT_NE(shown.error().find("org.freedesktop.Notifications"), std::string::npos)
      << shown.error();
  EXPECT_TRUE(center.active().empty());
}

TEST(NotificationsWithoutBus, AreDeniedAndSaySo) {
  // No file at this path, so connecting to the bus fails.
  const fs::path missing = fs::temp_directory_path() / "kovanta-no-such-bus" / "socket";
  NotificationCenter center("Kovanta", "unix:path=" + missing.string());
  EXPECT_FALSE(center.server_available());
  EXPECT_EQ(center.permission_state(), "denied");
  const auto shown = center.notify({.title = "t", .body = "b"});
  ASSERT_FALSE(shown.has_value());
  EXPECT_TRUE(shown.error().starts_with("no session bus: ")) << shown.error();
  EXPECT_TRUE(center.active().empty());
}

TEST(NotificationsWithActivatableServer, AreGrantedBeforeTheServerRuns) {
  PrivateBus bus(/*activatable_server=*/true);
  NotificationCenter center("Kovanta", bus.address());
  // The name counts as available because the bus could activate it, even though nobody owns it
  // yet.
  EXPECT_TRUE(center.server_available());
  EXPECT_EQ(center.permission_state(), "granted");
  // The service file starts a program that exits at once: the bus reports the failed start.
  const auto shown = center.notify({.title = "t", .body = "b"});
  EXPECT_FALSE(shown.has_value());
}

TEST(Notifications, ReachTheServerWithTitleBodyAndAppName) {
  PrivateBus bus;
  FakeServer server(bus.address(), kPlainServer);
  NotificationCenter center("Kovanta", bus.address());
  EXPECT_TRUE(center.server_available());
  EXPECT_EQ(center.permission_state(), "granted");
  const auto id = center.notify({.title = "Yeni mesaj", .body = "Ayşe: görüşürüz"});
  ASSERT_TRUE(id.has_value()) << id.error();
  EXPECT_EQ(*id, 41u);
  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].app_name, "Kovanta");
  EXPECT_EQ(received[0].replaces_id, 0u);
  EXPECT_EQ(received[0].icon, "");
  EXPECT_EQ(received[0].summary, "Yeni mesaj");
  EXPECT_EQ(received[0].body, "Ayşe: görüşürüz");
  EXPECT_EQ(received[0].actions, 0u);
  EXPECT_EQ(received[0].hints, 0u);
  // The centre sends no icon, actions or hints, replaces nothing, and leaves the timeout to the
  // server with -1.
  EXPECT_EQ(received[0].timeout, -1);
  const auto active = center.active();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].id, 41u);
  EXPECT_EQ(active[0].title, "Yeni mesaj");
  EXPECT_EQ(active[0].body, "Ayşe: görüşürüz");
}

struct BodyCase {
  std::string name;
  std::vector<std::string> capabilities;
  std::string body;
  // sent is the body the server should receive; the centre's active list keeps the original body.
  std::string sent;
};

// Lets gtest print a row by its name.
void PrintTo(const BodyCase& row, std::ostream* out) {
  *out << row.name;
}

class NotificationBody : public testing::TestWithParam<BodyCase> {};

TEST_P(NotificationBody, IsSentAsTextTheServerShowsVerbatim) {
  PrivateBus bus;
  FakeServer server(bus.address(), GetParam().capabilities);
  NotificationCenter center("Kovanta", bus.address());
  // Two calls check that the second notification is sent with the same body as the first.
  ASSERT_TRUE(center.notify({.title = "t", .body = GetParam().body}).has_value());
  ASSERT_TRUE(center.notify({.title = "t", .body = GetParam().body}).has_value());
  const auto received = server.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].body, GetParam().sent);
  EXPECT_EQ(received[1].body, GetParam().sent);
  // The active list keeps the text as given, not the escaped form.
  EXPECT_EQ(center.active().at(0).body, GetParam().body);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, NotificationBody,
    testing::Values(
        BodyCase{"MarkupServerGetsEscapedBody",
                 {"body", "body-markup"},
                 "a < b & <b>c</b> 'd' \"e\"",
                 "a &lt; b &amp; &lt;b&gt;c&lt;/b&gt; &apos;d&apos; &quot;e&quot;"},
        BodyCase{"PlainServerGetsBodyAsIs", {"body"}, "a < b & <b>c</b>", "a < b & <b>c</b>"},
        BodyCase{"ServerWithoutCapabilities", {}, "<i>x</i>", "<i>x</i>"}),
    [](const testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

// Two notifications the centre showed on a plain server, first "1" then "2".
class TwoShownNotifications : public ::testing::Test {
 protected:
  void SetUp() override {
    // bus, server and center are built in declaration order before SetUp runs, so the server owns
    // the name before the centre is made.
    const auto shown_first = center.notify({.title = "1", .body = ""});
    const auto shown_second = center.notify({.title = "2", .body = ""});
    ASSERT_TRUE(shown_first && shown_second);
    first = *shown_first;
    second = *shown_second;
  }

  PrivateBus bus;
  FakeServer server{bus.address(), kPlainServer};
  NotificationCenter center{"Kovanta", bus.address()};
  std::uint32_t first = 0;
  std::uint32_t second = 0;
};

TEST_F(TwoShownNotifications, CloseWithdrawsOurOwnNotification) {
  const auto closed = center.close(first);
  ASSERT_TRUE(closed.has_value()) << closed.error();
  // Closing reaches the server with our own id, and the NotificationClosed signal the server then
  // sends leaves only the second notification active.
  EXPECT_EQ(server.closed(), std::vector<std::uint32_t>{first});
  const auto active = center.active();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].id, second);
}

TEST(Notifications, CloseRefusesAnIdItDidNotShow) {
  PrivateBus bus;
  FakeServer server(bus.address(), kPlainServer);
  NotificationCenter center("Kovanta", bus.address());
  ASSERT_TRUE(center.notify({.title = "1", .body = ""}).has_value());
  // Id 7 was never handed out, since ids start at 41, so the centre refuses it without calling the
  // server.
  const auto closed = center.close(7);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), "notification 7 is not active");
  EXPECT_TRUE(server.closed().empty());
  EXPECT_EQ(center.active().size(), 1u);
}

TEST_F(TwoShownNotifications, ServerClosingOneRemovesItFromTheActiveList) {
  // The server sends NotificationClosed without any close call from the centre.
  server.expire(second);
  const auto active = center.active();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].id, first);
  // The expired id is no longer active, so closing it is refused.
  EXPECT_FALSE(center.close(second).has_value());
}

TEST(Notifications, RefusalByTheServerIsReportedAndNothingIsActive) {
  PrivateBus bus;
  FakeServer server(bus.address(), kPlainServer);
  server.refuse_notify("too many notifications");
  NotificationCenter center("Kovanta", bus.address());
  const auto shown = center.notify({.title = "t", .body = "b"});
  ASSERT_FALSE(shown.has_value());
  // The server's error text follows a fixed prefix.
  EXPECT_EQ(shown.error(), "could not show the notification: too many notifications");
  EXPECT_TRUE(center.active().empty());
}

TEST(Notifications, ServerThatQuitsTakesItsNotificationsAlong) {
  PrivateBus bus;
  auto server = std::make_unique<FakeServer>(bus.address(), kPlainServer);
  NotificationCenter center("Kovanta", bus.address());
  ASSERT_TRUE(center.notify({.title = "t", .body = "b"}).has_value());
  // Destroying the server stops its thread and closes its connection, so the bus drops the name.
  server.reset();
  EXPECT_TRUE(center.active().empty());
  EXPECT_FALSE(center.server_available());
  // A new server later serves the same centre.
  FakeServer again(bus.address(), kPlainServer);
  EXPECT_TRUE(center.notify({.title = "t", .body = "b"}).has_value());
  EXPECT_EQ(again.received().size(), 1u);
}

struct BadText {
  std::string name;
  DesktopNotification notification;
};

void PrintTo(const BadText& row, std::ostream* out) {
  *out << row.name;
}

class NotificationText : public testing::TestWithParam<BadText> {};

TEST_P(NotificationText, ThatIsNotUtf8IsRefusedBeforeTheBus) {
  PrivateBus bus;
  FakeServer server(bus.address(), kPlainServer);
  NotificationCenter center("Kovanta", bus.address());
  const auto shown = center.notify(GetParam().notification);
  ASSERT_FALSE(shown.has_value());
  // Such text is refused before anything is sent, so the server records nothing.
  EXPECT_NE(shown.error().find("UTF-8"), std::string::npos) << shown.error();
  EXPECT_TRUE(server.received().empty());
  EXPECT_TRUE(center.active().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, NotificationText,
    testing::Values(BadText{"BrokenUtf8Title",
                            {.title = "a\xff"
                                      "b",
                             .body = ""}},
                    BadText{"TruncatedUtf8Body", {.title = "t", .body = "\xc3"}},
                    BadText{"NulInBody", {.title = "t", .body = std::string("a\0b", 3)}}),
    [](const testing::TestParamInfo<BadText>& info) { return info.param.name; });

}  // namespace
}  // namespace kovanta
