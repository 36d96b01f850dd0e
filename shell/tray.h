#pragma once
// The tray facility: one QSystemTrayIcon (a StatusNotifierItem over D-Bus where the desktop has
// a watcher, an XEmbed icon otherwise) with its menu.

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <memory>

#include "host/shell_api.h"

namespace kovanta {

class Tray final : public QObject {
  Q_OBJECT

 public:
  // Main thread only. The handlers of `icon` are called on the main thread.
  static std::expected<Tray*, std::string> build(AppHandle& app, TrayIcon icon, QObject* parent);

 private:
  Tray(AppHandle& app, TrayIcon icon, QObject* parent);
  void activated(QSystemTrayIcon::ActivationReason reason);
  void icon_event(const TrayIconEvent& event) noexcept;
  void menu_event(const std::string& id) noexcept;

  AppHandle& app_;
  TrayIcon settings_;
  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* icon_ = nullptr;
};

}  // namespace kovanta
