/*
 * Wraps one QSystemTrayIcon. Add builds and shows it, and the tip, balloon, menu and attention
 * calls act only while it exists. A menu set before Add is kept and attached once the icon is
 * made. When the desktop has no tray yet, a one-second timer polls until one appears and then
 * shows the icon again. Delete stops that poll and frees the icon, and the destructor calls it.
 */
#include "TrayIcon.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QTimer>
#include <cerrno>

#include "AppIcon.h"
#include "LogFile.h"

TTrayIcon::TTrayIcon() = default;

TTrayIcon::~TTrayIcon() { Delete(); }

bool TTrayIcon::Add(const std::string& tip) {
  // A second Add keeps the existing icon and its old tip, and still reports success.
  if (icon_) return true;
  icon_ = std::make_unique<QSystemTrayIcon>(AppIcon());
  icon_->setToolTip(QString::fromStdString(CutToChars(tip, kTrayTipMax)));
  if (menu_) icon_->setContextMenu(menu_);
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
    // Only a plain click (Trigger) runs the handler; context-menu and double clicks do not.
    if (reason == QSystemTrayIcon::Trigger && onLeftClick_) onLeftClick_();
  });
  icon_->show();
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    // Panels start late at log-in, and an icon shown before the tray exists
    // is never embedded: watch for the tray and show the icon again then.
    LogWarn("TTrayIcon: the desktop has no system tray yet; the icon appears when it does");
    trayWatch_ = std::make_unique<QTimer>();
    trayWatch_->setInterval(kTrayWatchIntervalMs);
    QObject::connect(trayWatch_.get(), &QTimer::timeout, [this] { WatchForTray(); });
    trayWatch_->start();
  }
  return true;
}

void TTrayIcon::WatchForTray() {
  // While the tray is still missing the poll keeps running; once it exists, hiding and showing
  // again lets the new tray embed the icon.
  if (!icon_ || !QSystemTrayIcon::isSystemTrayAvailable()) return;
  trayWatch_->stop();
  icon_->hide();
  icon_->show();
  LogInfo("TTrayIcon: the system tray appeared; icon shown");
}

bool TTrayIcon::SetTip(const std::string& tip) {
  if (!icon_) return false;
  icon_->setToolTip(QString::fromStdString(CutToChars(tip, kTrayTipMax)));
  return true;
}

bool TTrayIcon::ShowBalloon(const TBalloonTip& tip) {
  if (!icon_ || !QSystemTrayIcon::supportsMessages()) {
    // Fails with errno set to ENOTSUP when there is no icon or the platform cannot show messages.
    errno = ENOTSUP;
    return false;
  }
  // Only the info flag gets an icon; any other flag shows the balloon without one.
  QSystemTrayIcon::MessageIcon kind =
      tip.IconFlag == kBalloonIconInfo ? QSystemTrayIcon::Information : QSystemTrayIcon::NoIcon;
  icon_->showMessage(QString::fromStdString(CutToChars(tip.Title, kBalloonTitleMax)),
                     QString::fromStdString(CutToChars(tip.Message, kBalloonMessageMax)), kind);
  return true;
}

void TTrayIcon::SetMenu(QMenu* menu) {
  menu_ = menu;
  if (icon_) icon_->setContextMenu(menu);
}

void TTrayIcon::SetOnLeftClick(std::function<void()> handler) { onLeftClick_ = std::move(handler); }

void TTrayIcon::SetAttention(bool attention) {
  if (icon_) icon_->setIcon(AppIcon(attention));
}

void TTrayIcon::Delete() {
  if (trayWatch_) trayWatch_->stop();
  if (!icon_) return;
  icon_->hide();
  icon_.reset();
}
