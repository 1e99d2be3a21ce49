#include "QtMainThread.h"

#include <QMetaObject>
#include <QObject>

namespace {

// Lives on the main thread and runs the queue when Qt delivers the queued
// call. The call is made by name, so Qt alone builds and frees it: nothing a
// worker wrote reaches the main thread except through the queue's own lock,
// which the thread checker sees (it cannot see Qt's).
class TQtMainThreadReceiver : public QObject {
  Q_OBJECT

 public:
  explicit TQtMainThreadReceiver(TQtMainThread& owner) : owner_(owner) {}
  Q_INVOKABLE void RunQueued() { owner_.RunPending(); }

 private:
  TQtMainThread& owner_;
};

}  // namespace

TQtMainThread::TQtMainThread() : receiver_(std::make_unique<TQtMainThreadReceiver>(*this)) {}

TQtMainThread::~TQtMainThread() {
  // No Wake may reach the receiver once it is gone; calls already queued for it are dropped by Qt.
  Shutdown();
  receiver_.reset();
}

void TQtMainThread::Wake() { QMetaObject::invokeMethod(receiver_.get(), "RunQueued", Qt::QueuedConnection); }

#include "QtMainThread.moc"
