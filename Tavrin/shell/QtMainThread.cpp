#include "QtMainThread.h"

#include <QMetaObject>
#include <QObject>

TQtMainThread::TQtMainThread() : receiver_(std::make_unique<QObject>()) {}

TQtMainThread::~TQtMainThread() {
  // No Wake may reach the receiver once it is gone; calls already queued for it are dropped by Qt.
  Shutdown();
  receiver_.reset();
}

void TQtMainThread::Wake() {
  QMetaObject::invokeMethod(receiver_.get(), [this] { RunPending(); }, Qt::QueuedConnection);
}
