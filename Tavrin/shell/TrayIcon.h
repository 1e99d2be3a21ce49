// The notification-area icon with its tip, balloons and menu.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "BalloonQueue.h"

class QMenu;
class QSystemTrayIcon;

class ITrayIcon : public IBalloonShell {
 public:
  // Shows the icon with `tip`. False when the desktop has no tray; the
  // program then runs on without an icon.
  virtual bool Add(const std::string& tip) = 0;
  // Tip cut to 127 characters.
  virtual bool SetTip(const std::string& tip) = 0;
  // The menu the right button pops up (owned by the caller, outlives the icon).
  virtual void SetMenu(QMenu* menu) = 0;
  // Called on a left click.
  virtual void SetOnLeftClick(std::function<void()> handler) = 0;
  virtual void Delete() = 0;
};

// QSystemTrayIcon. Balloon texts are cut to 255 (message) and 63 (title) characters.
class TTrayIcon : public ITrayIcon {
 public:
  TTrayIcon();
  ~TTrayIcon() override;
  TTrayIcon(const TTrayIcon&) = delete;
  TTrayIcon& operator=(const TTrayIcon&) = delete;

  bool Add(const std::string& tip) override;
  bool SetTip(const std::string& tip) override;
  bool ShowBalloon(const TBalloonTip& tip) override;
  void SetMenu(QMenu* menu) override;
  void SetOnLeftClick(std::function<void()> handler) override;
  void Delete() override;

 private:
  std::unique_ptr<QSystemTrayIcon> icon_;
  QMenu* menu_ = nullptr;
  std::function<void()> onLeftClick_;
};
