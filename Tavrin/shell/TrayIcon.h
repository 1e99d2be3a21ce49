// The notification-area icon with its tip, balloons and menu.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "BalloonQueue.h"

class QMenu;
class QSystemTrayIcon;
class QTimer;

class ITrayIcon : public IBalloonShell {
 public:
  // Shows the icon with `tip`. When the desktop has no tray yet the icon
  // appears as soon as one does. False when no icon can be made.
  virtual bool Add(const std::string& tip) = 0;
  // Tip cut to 127 characters.
  virtual bool SetTip(const std::string& tip) = 0;
  // The menu the right button pops up (owned by the caller, outlives the icon).
  virtual void SetMenu(QMenu* menu) = 0;
  // Called on a left click.
  virtual void SetOnLeftClick(std::function<void()> handler) = 0;
  // Shows the icon asking for attention (a refused password), or the normal one.
  virtual void SetAttention(bool attention) = 0;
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
  void SetAttention(bool attention) override;
  void Delete() override;

  // How often a missing tray is looked for.
  static constexpr int kTrayWatchIntervalMs = 1000;

 private:
  void WatchForTray();

  std::unique_ptr<QSystemTrayIcon> icon_;
  std::unique_ptr<QTimer> trayWatch_;
  QMenu* menu_ = nullptr;
  std::function<void()> onLeftClick_;
};
