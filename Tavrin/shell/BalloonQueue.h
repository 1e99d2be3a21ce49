// The tray balloons waiting to be shown. The head of the queue is the one on
// screen; a timer ticking once a second advances the queue, so a balloon
// shown at once stays two ticks and one shown from the queue stays one.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

// The shell's information icon; every balloon of the tray program uses it.
constexpr int kBalloonIconInfo = 1;

// Longest texts the tray keeps, in characters.
constexpr size_t kTrayTipMax = 127;
constexpr size_t kBalloonMessageMax = 255;
constexpr size_t kBalloonTitleMax = 63;

struct TBalloonTip {
  std::string Message;
  std::string Title;
  int IconFlag = kBalloonIconInfo;
};

// Where balloons appear (the tray icon). Returns false when the shell refuses.
class IBalloonShell {
 public:
  virtual ~IBalloonShell() = default;
  virtual bool ShowBalloon(const TBalloonTip& tip) = 0;
};

class TBalloonQueue {
 public:
  // `shell` must outlive the queue.
  explicit TBalloonQueue(IBalloonShell& shell) : shell_(shell) {}
  TBalloonQueue(const TBalloonQueue&) = delete;
  TBalloonQueue& operator=(const TBalloonQueue&) = delete;

  // Shows the balloon at once when none is queued (dropping it, with an
  // error line in the log, when the shell refuses), else queues it.
  void ShowBalloonTip(const std::string& message, const std::string& title, int iconFlag);
  // Drops every queued balloon.
  void ClearBalloonTips();
  // One timer tick: see the file comment.
  void Tick();

  size_t Count() const { return queue_.size(); }
  int Hold() const { return hold_; }
  const std::deque<TBalloonTip>& Items() const { return queue_; }

 private:
  IBalloonShell& shell_;
  std::deque<TBalloonTip> queue_;
  int hold_ = 0;  // ticks the head still stays before the queue advances
};

// `text` cut to at most `maxChars` characters (whole UTF-8 sequences).
std::string CutToChars(const std::string& text, size_t maxChars);
