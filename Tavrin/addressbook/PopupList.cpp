/*
 * Implements the completion list as one tool-tip style window holding a QListView over its own
 * item vector. It reacts to input through an application-wide event filter rather than through
 * focus. ShowPopupList stores the target box and the items, resets the model and sizes the window
 * to the item count. While the window is visible, eventFilter passes keys to HandleKeyPress and
 * button presses to HandleMousePress. Choosing an item hides the window first, then hands its text
 * to onSelItem_. PopupList creates the single instance lazily and deletes it when the event loop
 * is about to quit.
 */
#include "PopupList.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QListView>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <algorithm>

#include "DialogFont.h"

// Reads the window's items_ by reference and never copies it, so Reset must follow each
// replacement of that vector.
class TPopupItemModel : public QAbstractListModel {
 public:
  explicit TPopupItemModel(const std::vector<std::string>& items, QObject* parent)
      : QAbstractListModel(parent), items_(items) {}
  void Reset() {
    beginResetModel();
    endResetModel();
  }
  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(items_.size());
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || role != Qt::DisplayRole) return QVariant();
    return QString::fromStdString(items_[static_cast<size_t>(index.row())]);
  }

 private:
  const std::vector<std::string>& items_;
};

// Tool-tip window flags plus no activation keep keyboard focus in the recipient box while the list
// is shown over it.
TPopupListFrm::TPopupListFrm()
    : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus) {
  setObjectName("PopupListFrm");
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);
  model_ = new TPopupItemModel(items_, this);
  list_ = new QListView(this);
  list_->setModel(model_);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setUniformItemSizes(true);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setFont(GetDialogFont());
  // The window's height is set per item count, below what a list asks for.
  list_->setMinimumSize(1, 1);
  auto* box = new QVBoxLayout(this);
  box->setSizeConstraint(QLayout::SetNoConstraint);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(list_);
  resize(kDesignedWidth, kDesignedHeight);
  connect(list_, &QListView::clicked, this, [this](const QModelIndex& index) {
    SetSelectedIndex(index.row());
    ChooseSelected();
  });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) HidePopupList();
  });
  // Installed on the whole application, so keys and clicks aimed at the recipient box reach this
  // filter first; the destructor removes it.
  qApp->installEventFilter(this);
}

TPopupListFrm::~TPopupListFrm() { qApp->removeEventFilter(this); }

int TPopupListFrm::RowHeight() const {
  // Never below the designed item height of 13; larger when the list's font is taller.
  return std::max(kItemHeight, list_->fontMetrics().height());
}

void TPopupListFrm::ShowPopupList(QWidget* target, int x, int y, std::vector<std::string> items, int width) {
  target_ = target;
  items_ = std::move(items);
  // Must come right after items_ is replaced, since the model reads that vector by reference.
  model_->Reset();
  if (items_.empty()) {
    hide();
    return;
  }
  SetSelectedIndex(0);
  // 18 pixels per item at the designed font; more when the desktop font is larger.
  int perItem = kHeightPerItem + RowHeight() - kItemHeight;
  // The cap grows by eight rows' worth of the extra height. With a 16-pixel row, perItem is 18 +
  // 16 - 13 = 21 and maxHeight is 150 + 8 * 3 = 174, so 5 items take 105 pixels and 10 are capped
  // at 174.
  int maxHeight = kMaxHeight + 8 * (RowHeight() - kItemHeight);
  // Counting at most 1000 items keeps perItem * count within int range.
  int count = static_cast<int>(std::min<size_t>(items_.size(), 1000));
  setGeometry(x, y, width > 0 ? width : kDesignedWidth, std::min(perItem * count, maxHeight));
  show();
  raise();
}

void TPopupListFrm::HidePopupList() { hide(); }

int TPopupListFrm::SelectedIndex() const {
  QModelIndex current = list_->currentIndex();
  // A current index that is not selected counts as none, since clearSelection leaves the current
  // index in place.
  if (!current.isValid() || !list_->selectionModel()->isSelected(current)) return -1;
  return current.row();
}

void TPopupListFrm::SetSelectedIndex(int row) {
  // Out-of-range rows, including -1, clear the selection instead of selecting anything.
  if (row < 0 || row >= static_cast<int>(items_.size())) {
    list_->clearSelection();
    return;
  }
  QModelIndex index = model_->index(row);
  list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  list_->scrollTo(index);
}

bool TPopupListFrm::ChooseSelected() {
  int row = SelectedIndex();
  if (row < 0) return false;
  // Copied before hiding and calling the handler, because the handler may show the list again and
  // replace items_.
  std::string text = items_[static_cast<size_t>(row)];
  hide();
  if (onSelItem_) onSelItem_(text);
  return true;
}

bool TPopupListFrm::HandleKeyPress(int key) {
  if (key == Qt::Key_Escape) {
    hide();
    return true;
  }
  int count = static_cast<int>(items_.size());
  if (count == 0) return false;
  switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Down:
      // With no selection (-1), Down goes to row 0; from the last row it wraps to 0.
      SetSelectedIndex(SelectedIndex() + 1 >= count ? 0 : SelectedIndex() + 1);
      return true;
    case Qt::Key_Up:
      // Up from no selection or from row 0 wraps to the last row.
      SetSelectedIndex(SelectedIndex() <= 0 ? count - 1 : SelectedIndex() - 1);
      return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
    case Qt::Key_Semicolon:
    case Qt::Key_Comma:
      // These keys count as taken only when an item was chosen; with no selection they pass on to
      // the box.
      return ChooseSelected();
    default:
      return false;
  }
}

void TPopupListFrm::HandleMousePress(const QPoint& globalPos) {
  // A press inside the list (whose clicks choose items) or inside the visible target box leaves
  // the list open.
  if (frameGeometry().contains(globalPos)) return;
  if (target_ && target_->isVisible() && QRect(target_->mapToGlobal(QPoint(0, 0)), target_->size()).contains(globalPos))
    return;
  hide();
}

bool TPopupListFrm::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      if (!isVisible()) break;
      auto* key = static_cast<QKeyEvent*>(event);
      if (HandleKeyPress(key->key())) {
        // Remembered so that the matching release is swallowed as well.
        swallowedKeys_.insert(key->key());
        return true;
      }
      break;
    }
    case QEvent::KeyRelease: {
      auto* key = static_cast<QKeyEvent*>(event);
      // Auto-repeat releases of a taken key are swallowed while the key stays in the set; only the
      // real release removes it.
      if (key->isAutoRepeat()) return swallowedKeys_.count(key->key()) > 0;
      if (swallowedKeys_.erase(key->key()) > 0) return true;
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonDblClick: {
      // Seen once per widget the press travels through; only the first matters.
      if (!isVisible() || !watched->isWidgetType()) break;
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() == Qt::LeftButton || mouse->button() == Qt::RightButton ||
          mouse->button() == Qt::MiddleButton)
        HandleMousePress(mouse->globalPosition().toPoint());
      break;
    }
    default:
      break;
  }
  // Mouse presses are never consumed here, so a click outside still reaches its widget after the
  // list hides.
  return QWidget::eventFilter(watched, event);
}

bool TPopupListFrm::event(QEvent* event) {
  // Never take activation or focus.
  if (event->type() == QEvent::WindowActivate || event->type() == QEvent::FocusIn) return true;
  return QWidget::event(event);
}

namespace {
// QPointer turns null once the window is deleted, so after the quit-time delete ExistingPopupList
// returns null and PopupList creates a new window.
QPointer<TPopupListFrm> instance;
}  // namespace

TPopupListFrm* ExistingPopupList() { return instance; }

TPopupListFrm* PopupList() {
  if (!instance) {
    instance = new TPopupListFrm();
    // Freed when the event loop ends; a program without a loop leaves it to
    // the application object, which still holds it.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, instance.data(), [] { delete instance.data(); });
  }
  return instance;
}
