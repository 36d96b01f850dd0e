#include "core/notifications.h"

#include <gio/gio.h>

#include <algorithm>
#include <optional>

#include "core/glib_handles.h"

namespace kovanta {

namespace {

constexpr const char* kServer = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 5000;

using Connection = GlibObject<GDBusConnection>;

// A failed call's text without the remote error's D-Bus name in front; the name is stripped from
// the slot's error itself.
std::string error_text(GlibErrorSlot& error) {
  if (error.failed()) g_dbus_error_strip_remote_error(error.get());
  return error.message_or("unknown D-Bus failure");
}

bool is_gone(const GError* error) {
  return g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
         g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN);
}

struct Call {
  const char* destination;
  const char* path;
  const char* interface;
  const char* method;
  GVariant* parameters = nullptr;  // floating; consumed by the call
  const char* reply_type = nullptr;
  GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NONE;
};

// Returns the reply, or leaves the error in `error`.
GlibVariant call_sync(GDBusConnection* connection, const Call& call, GlibErrorSlot& error) {
  const GVariantType* reply = call.reply_type ? G_VARIANT_TYPE(call.reply_type) : nullptr;
  return GlibVariant(g_dbus_connection_call_sync(
      connection, call.destination, call.path, call.interface, call.method, call.parameters, reply,
      call.flags, kCallTimeoutMs, nullptr, error.out()));
}

std::expected<GlibVariant, std::string> call(GDBusConnection* connection, const Call& c) {
  GlibErrorSlot error;
  GlibVariant reply = call_sync(connection, c, error);
  if (!reply) return std::unexpected(error_text(error));
  return reply;
}

std::expected<GlibVariant, std::string> call_bus(GDBusConnection* connection, const char* method,
                                                 GVariant* parameters, const char* reply_type) {
  return call(connection, {.destination = "org.freedesktop.DBus",
                           .path = "/org/freedesktop/DBus",
                           .interface = "org.freedesktop.DBus",
                           .method = method,
                           .parameters = parameters,
                           .reply_type = reply_type});
}

bool strv_contains(GVariant* tuple, const char* wanted) {
  GlibVariant list(g_variant_get_child_value(tuple, 0));
  gsize count = 0;
  // The vector is ours, its texts the variant's.
  GlibMemory<const gchar*> items(g_variant_get_strv(list.get(), &count));
  return std::any_of(items.get(), items.get() + count,
                     [wanted](const gchar* item) { return g_strcmp0(item, wanted) == 0; });
}

// D-Bus texts must be UTF-8 without NUL bytes.
bool valid_text(const std::string& text) {
  return g_utf8_validate_len(text.data(), text.size(), nullptr) == TRUE;
}

std::string escape_markup(const std::string& text) {
  GlibMemory<> escaped(g_markup_escape_text(text.data(), static_cast<gssize>(text.size())));
  return std::string(escaped.get());
}

std::expected<std::string, std::string> bus_address(const std::string& configured) {
  if (!configured.empty()) return configured;
  GlibErrorSlot error;
  GlibMemory<> address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!address) return std::unexpected(error_text(error));
  return std::string(address.get());
}

}  // namespace

// One connection of our own (not the shared session bus object, which ends the process when the
// bus goes away) and the subscription to the server's NotificationClosed signal. The signal is
// dispatched on a private main context that only `drain_signals` iterates, under the centre's
// lock, so `closed` needs no lock of its own.
struct NotificationCenter::Bus {
  GlibMainContext context{g_main_context_new()};
  Connection connection;
  guint subscription = 0;
  std::optional<bool> body_markup;    // the server's capability, asked once
  std::vector<std::uint32_t> closed;  // ids the server reported closed, not yet drained

  ~Bus() {
    if (subscription != 0) g_dbus_connection_signal_unsubscribe(connection.get(), subscription);
    // Pending deliveries still hold the connection; let them run (they find no subscriber).
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    if (connection) g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
  }
};

namespace {

void on_notification_closed(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                            const gchar*, GVariant* parameters, gpointer user_data) noexcept {
  try {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) return;
    guint32 id = 0;
    guint32 reason = 0;
    g_variant_get(parameters, "(uu)", &id, &reason);
    static_cast<NotificationCenter::Bus*>(user_data)->closed.push_back(id);
  } catch (...) {
    // A lost signal only leaves a stale entry in the active list.
  }
}

std::expected<std::unique_ptr<NotificationCenter::Bus>, std::string> open_bus(
    const std::string& configured) {
  const auto address = bus_address(configured);
  if (!address) return std::unexpected(address.error());
  GlibErrorSlot error;
  auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  Connection connection(g_dbus_connection_new_for_address_sync(address->c_str(), flags, nullptr,
                                                               nullptr, error.out()));
  if (!connection) return std::unexpected(error_text(error));
  auto bus = std::make_unique<NotificationCenter::Bus>();
  bus->connection = std::move(connection);
  g_main_context_push_thread_default(bus->context.get());
  bus->subscription = g_dbus_connection_signal_subscribe(
      bus->connection.get(), kServer, kInterface, "NotificationClosed", kPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE, on_notification_closed, bus.get(), nullptr);
  g_main_context_pop_thread_default(bus->context.get());
  return bus;
}

bool name_available(GDBusConnection* connection) {
  const auto owned = call_bus(connection, "NameHasOwner", g_variant_new("(s)", kServer), "(b)");
  if (!owned) return false;
  gboolean has_owner = FALSE;
  g_variant_get(owned->get(), "(b)", &has_owner);
  if (has_owner) return true;
  const auto activatable = call_bus(connection, "ListActivatableNames", nullptr, "(as)");
  return activatable && strv_contains(activatable->get(), kServer);
}

Call server_call(const char* method, GVariant* parameters, const char* reply_type) {
  return {.destination = kServer,
          .path = kPath,
          .interface = kInterface,
          .method = method,
          .parameters = parameters,
          .reply_type = reply_type};
}

}  // namespace

NotificationCenter::NotificationCenter(std::string app_name, std::string bus_address)
    : app_name_(std::move(app_name)), bus_address_(std::move(bus_address)) {}

NotificationCenter::~NotificationCenter() = default;

std::expected<NotificationCenter::Bus*, std::string> NotificationCenter::bus() {
  if (bus_ && !g_dbus_connection_is_closed(bus_->connection.get())) return bus_.get();
  bus_.reset();
  auto opened = open_bus(bus_address_);
  if (!opened) return std::unexpected("no session bus: " + opened.error());
  bus_ = std::move(*opened);
  return bus_.get();
}

void NotificationCenter::drain_signals() {
  if (!bus_) return;
  while (g_main_context_iteration(bus_->context.get(), FALSE)) {
  }
  for (const auto id : bus_->closed)
    std::erase_if(active_, [id](const ActiveNotification& shown) { return shown.id == id; });
  bus_->closed.clear();
}

bool NotificationCenter::server_available() {
  std::lock_guard lock(mutex_);
  const auto connected = bus();
  return connected && name_available((*connected)->connection.get());
}

std::string NotificationCenter::permission_state() {
  return server_available() ? "granted" : "denied";
}

std::expected<std::uint32_t, std::string> NotificationCenter::notify(
    const DesktopNotification& notification) {
  if (!valid_text(notification.title) || !valid_text(notification.body))
    return std::unexpected("the notification's title and body must be UTF-8 text without NUL");
  std::lock_guard lock(mutex_);
  const auto connected = bus();
  if (!connected) return std::unexpected(connected.error());
  Bus& b = **connected;
  drain_signals();
  if (!b.body_markup) {
    // A server that renders markup in the body must get the body as escaped text.
    if (const auto caps = call(b.connection.get(), server_call("GetCapabilities", nullptr, "(as)")))
      b.body_markup = strv_contains(caps->get(), "body-markup");
  }
  const std::string body =
      b.body_markup.value_or(false) ? escape_markup(notification.body) : notification.body;
  GVariant* parameters = g_variant_new(
      "(susss@as@a{sv}i)", app_name_.c_str(), 0u, "", notification.title.c_str(), body.c_str(),
      g_variant_new_strv(nullptr, 0), g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0), -1);
  const auto reply = call(b.connection.get(), server_call("Notify", parameters, "(u)"));
  if (!reply) return std::unexpected("could not show the notification: " + reply.error());
  guint32 id = 0;
  g_variant_get(reply->get(), "(u)", &id);
  active_.push_back({.id = id, .title = notification.title, .body = notification.body});
  return id;
}

std::expected<void, std::string> NotificationCenter::close(std::uint32_t id) {
  std::lock_guard lock(mutex_);
  drain_signals();
  // Only our own: the server would close another program's notification by its id too.
  if (std::ranges::none_of(active_, [id](const auto& shown) { return shown.id == id; }))
    return std::unexpected("notification " + std::to_string(id) + " is not active");
  const auto connected = bus();
  if (!connected) return std::unexpected(connected.error());
  const auto reply = call((*connected)->connection.get(),
                          server_call("CloseNotification", g_variant_new("(u)", id), "()"));
  if (!reply) return std::unexpected("could not close the notification: " + reply.error());
  std::erase_if(active_, [id](const auto& shown) { return shown.id == id; });
  return {};
}

std::vector<ActiveNotification> NotificationCenter::active() {
  std::lock_guard lock(mutex_);
  const auto connected = bus();
  if (!connected) return active_;
  // A round trip to the server: every NotificationClosed it sent before has arrived after it.
  Call ping{.destination = kServer,
            .path = kPath,
            .interface = "org.freedesktop.DBus.Peer",
            .method = "Ping",
            .reply_type = "()",
            .flags = G_DBUS_CALL_FLAGS_NO_AUTO_START};
  GlibErrorSlot error;
  GlibVariant reply = call_sync((*connected)->connection.get(), ping, error);
  // A server that has gone took its notifications with it.
  if (!reply && is_gone(error.get())) active_.clear();
  drain_signals();
  return active_;
}

}  // namespace kovanta
