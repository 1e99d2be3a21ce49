#include "TrayIcon.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <QStyle>
#include <QSystemTrayIcon>
#include <cerrno>

#include "LogFile.h"

TTrayIcon::TTrayIcon() = default;

TTrayIcon::~TTrayIcon() { Delete(); }

bool TTrayIcon::Add(const std::string& tip) {
  if (icon_) return true;
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    LogWarn("TTrayIcon: the desktop has no system tray; running without an icon");
    return false;
  }
  QIcon image = QIcon::fromTheme("mail-message-new",
                                 QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation));
  icon_ = std::make_unique<QSystemTrayIcon>(image);
  icon_->setToolTip(QString::fromStdString(CutToChars(tip, kTrayTipMax)));
  if (menu_) icon_->setContextMenu(menu_);
  QObject::connect(icon_.get(), &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger && onLeftClick_) onLeftClick_();
  });
  icon_->show();
  return true;
}

bool TTrayIcon::SetTip(const std::string& tip) {
  if (!icon_) return false;
  icon_->setToolTip(QString::fromStdString(CutToChars(tip, kTrayTipMax)));
  return true;
}

bool TTrayIcon::ShowBalloon(const TBalloonTip& tip) {
  if (!icon_ || !QSystemTrayIcon::supportsMessages()) {
    errno = ENOTSUP;
    return false;
  }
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

void TTrayIcon::Delete() {
  if (!icon_) return;
  icon_->hide();
  icon_.reset();
}
