// Fakes and helpers for the tray shell's tests.
#pragma once

#include <QApplication>
#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "BalloonQueue.h"
#include "MessageBoxes.h"
#include "TrayIcon.h"

// Turns Qt's event loop until `done` holds or the time-out passes.
bool QtWaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Answers boxes from a list and records what was asked.
class TFakeMessageBoxes : public IMessageBoxes {
 public:
  struct TAsked {
    TMsgButtons buttons;
    std::string text;
    std::string title;
  };
  std::deque<TMsgAnswer> answers;
  std::vector<TAsked> asked;

  TMsgAnswer Ask(QWidget*, TMsgButtons buttons, TMsgIcon, const std::string& text, const std::string& title) override {
    asked.push_back({buttons, text, title});
    if (answers.empty()) return TMsgAnswer::Cancel;
    TMsgAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
};

// Records what the shell shows in the tray. Shared state so tests keep it
// after the form has freed the icon.
struct TTrayRecord {
  bool added = false;
  bool deleted = false;
  std::string addTip;
  std::vector<std::string> tips;
  std::vector<TBalloonTip> balloons;
  bool refuseBalloons = false;
  std::vector<bool> attention;  // every SetAttention call
  std::function<void()> leftClick;
};

class TFakeTray : public ITrayIcon {
 public:
  explicit TFakeTray(TTrayRecord& record) : r_(record) {}
  bool Add(const std::string& tip) override {
    r_.added = true;
    r_.addTip = tip;
    return true;
  }
  bool SetTip(const std::string& tip) override {
    r_.tips.push_back(tip);
    return true;
  }
  bool ShowBalloon(const TBalloonTip& tip) override {
    if (r_.refuseBalloons) return false;
    r_.balloons.push_back(tip);
    return true;
  }
  void SetMenu(QMenu*) override {}
  void SetOnLeftClick(std::function<void()> handler) override { r_.leftClick = std::move(handler); }
  void SetAttention(bool attention) override { r_.attention.push_back(attention); }
  void Delete() override { r_.deleted = true; }

 private:
  TTrayRecord& r_;
};
