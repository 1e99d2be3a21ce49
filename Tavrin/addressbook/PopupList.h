// The type-ahead completion list: one process-wide borderless window that
// shows offers under a text box without ever taking activation or focus.
// While it exists it watches the keyboard and the mouse of the main thread
// through an application event filter: Esc hides it; Tab/Down and Up move
// the selection (wrapping); Enter, Space, ";" and "," choose; a button press
// outside it (and outside its target box) hides it.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <set>
#include <string>
#include <vector>

class QListView;
class TPopupItemModel;

class TPopupListFrm : public QWidget {
  Q_OBJECT

 public:
  // Designed size of the window and of one item.
  static constexpr int kDesignedWidth = 280;
  static constexpr int kDesignedHeight = 151;
  static constexpr int kItemHeight = 13;
  static constexpr int kHeightPerItem = 18;
  static constexpr int kMaxHeight = 150;

  TPopupListFrm();
  ~TPopupListFrm() override;

  // Replaces the items and shows the list topmost at (x, y) in screen
  // coordinates, `width` wide (0: the designed width), without activating
  // it; with no items it is hidden. The first item is selected.
  void ShowPopupList(QWidget* target, int x, int y, std::vector<std::string> items, int width = 0);
  void HidePopupList();

  // Raised with the chosen item's text after the list hid itself.
  void SetOnSelItem(std::function<void(const std::string&)> handler) { onSelItem_ = std::move(handler); }

  QWidget* TargetWnd() const { return target_; }
  const std::vector<std::string>& Items() const { return items_; }
  // Selected row, -1 for none.
  int SelectedIndex() const;
  void SetSelectedIndex(int row);
  // Chooses the selected item (no-op without one); true when one was chosen.
  bool ChooseSelected();
  QListView* ListBox() const { return list_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  bool HandleKeyPress(int key);
  void HandleMousePress(const QPoint& globalPos);
  int RowHeight() const;

  QListView* list_ = nullptr;
  TPopupItemModel* model_ = nullptr;
  std::vector<std::string> items_;
  QPointer<QWidget> target_;
  std::function<void(const std::string&)> onSelItem_;
  // Keys whose press the list took: their releases are taken too, so the
  // box never reacts to half a key stroke (an Enter that chose an offer
  // must not also send the mail).
  std::set<int> swallowedKeys_;
};

// The process-wide completion list, created on first use; it lives until
// the application object goes.
TPopupListFrm* PopupList();
// The completion list when it was created, else null (never creates it).
TPopupListFrm* ExistingPopupList();
