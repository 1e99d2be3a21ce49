/*
 * Implements QtWaitFor, which polls a condition while turning Qt's event loop on the calling
 * thread in 5 ms slices with 2 ms sleeps, until the condition holds or the deadline passes.
 */
#include "ShellTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

bool QtWaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}
