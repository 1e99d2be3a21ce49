// The main-thread dispatcher of the Qt programs: a QObject on the main thread
// that runs queued jobs when Qt delivers the queued call made for them.
#pragma once

#include <memory>

#include "MainThread.h"

class QObject;

class TQtMainThread : public TMainThreadQueue {
 public:
  // Create on the main thread (the thread of the QApplication).
  TQtMainThread();

 protected:
  ~TQtMainThread() override;
  void Wake() override;

 private:
  std::unique_ptr<QObject> receiver_;
};
