/*
 * Cuts UTF-8 text to a character count and runs the tray's balloon queue. ShowBalloonTip shows a
 * balloon at once only when the queue is empty, and that balloon becomes the head. Tick first
 * counts down the head's hold, then pops the head and shows the next one.
 */
#include "BalloonQueue.h"

#include <cerrno>

#include "LogFile.h"

std::string CutToChars(const std::string& text, size_t maxChars) {
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Count lead bytes only, so a cut never splits a sequence.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // For "héllo" with maxChars 2, chars reaches 2 at byte 3, so the result is "hé".
      if (chars == maxChars) return text.substr(0, i);
      ++chars;
    }
  }
  return text;
}

void TBalloonQueue::ShowBalloonTip(const std::string& message, const std::string& title, int iconFlag) {
  TBalloonTip tip{message, title, iconFlag};
  if (queue_.empty()) {
    // Cleared so that the logged number comes from this call alone.
    errno = 0;
    if (!shell_.ShowBalloon(tip)) {
      LogError("ShowBalloonTipW: " + std::to_string(errno));
      return;
    }
    // One extra tick before the head is popped.
    hold_ = 1;
  }
  queue_.push_back(std::move(tip));
}

void TBalloonQueue::ClearBalloonTips() {
  queue_.clear();
  hold_ = 0;
}

void TBalloonQueue::Tick() {
  if (queue_.empty()) return;
  if (hold_ > 0) {
    --hold_;
    return;
  }
  queue_.pop_front();
  // A refused balloon still becomes the head, so the next tick drops it.
  if (!queue_.empty() && !shell_.ShowBalloon(queue_.front()))
    LogError("ShowBalloonTipW: " + std::to_string(errno));
}
