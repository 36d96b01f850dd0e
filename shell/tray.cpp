#include "shell/tray.h"

#include <QCursor>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <set>

namespace kovanta {
namespace {

// A label is shown as it is: an ampersand is no mnemonic marker here.
QString plain_label(const std::string& label) {
  return QString::fromStdString(label).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// The image was checked by the host's build_tray, which makes every tray icon.
std::optional<std::string> menu_problem(const TrayIcon& icon) {
  std::set<std::string> ids;
  for (const MenuItem& item : icon.menu)
    if (item.id.empty() || !ids.insert(item.id).second)
      return "tray menu: item id \"" + item.id + "\" is empty or repeated";
  return std::nullopt;
}

}  // namespace

std::expected<Tray*, std::string> Tray::build(AppHandle& app, TrayIcon icon, QObject* parent) {
  if (auto problem = menu_problem(icon)) return std::unexpected(*problem);
  return new Tray(app, std::move(icon), parent);
}

Tray::Tray(AppHandle& app, TrayIcon icon, QObject* parent)
    : QObject(parent), app_(app), settings_(std::move(icon)), menu_(std::make_unique<QMenu>()) {
  for (const MenuItem& item : settings_.menu) {
    QAction* action = menu_->addAction(plain_label(item.label));
    action->setEnabled(item.enabled);
    connect(action, &QAction::triggered, this, [this, id = item.id] { menu_event(id); });
  }
  const QImage image(settings_.rgba.data(), settings_.width, settings_.height,
                     QImage::Format_RGBA8888);
  icon_ = new QSystemTrayIcon(QIcon(QPixmap::fromImage(image.copy())), this);
  icon_->setToolTip(QString::fromStdString(settings_.tooltip));
  if (settings_.menu_on_right_click) icon_->setContextMenu(menu_.get());
  connect(icon_, &QSystemTrayIcon::activated, this, &Tray::activated);
  icon_->show();
}

void Tray::activated(QSystemTrayIcon::ActivationReason reason) {
  using K = TrayIconEvent::Kind;
  using B = TrayIconEvent::Button;
  using S = TrayIconEvent::ButtonState;
  switch (reason) {
    case QSystemTrayIcon::Trigger:
      icon_event({K::Click, B::Left, S::Up});
      if (settings_.menu_on_left_click) menu_->popup(QCursor::pos());
      break;
    case QSystemTrayIcon::Context:
      icon_event({K::Click, B::Right, S::Up});
      break;
    case QSystemTrayIcon::DoubleClick:
      icon_event({K::DoubleClick, B::Left, S::Up});
      break;
    case QSystemTrayIcon::MiddleClick:
      icon_event({K::Click, B::Middle, S::Up});
      break;
    default:
      break;
  }
}

void Tray::icon_event(const TrayIconEvent& event) noexcept {
  try {
    if (settings_.on_icon_event) settings_.on_icon_event(app_, event);
  } catch (...) {
    // Tray handlers report nothing.
  }
}

void Tray::menu_event(const std::string& id) noexcept {
  try {
    if (settings_.on_menu_event) settings_.on_menu_event(app_, TrayMenuEvent{id});
  } catch (...) {
  }
}

}  // namespace kovanta
