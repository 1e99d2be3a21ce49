// Row-by-row placement of dialog controls as plain geometry: the windows
// ask for a rectangle and apply it to their widget.
#pragma once

struct TLayoutRect {
  int Left = 0;
  int Top = 0;
  int Width = 0;
  int Height = 0;
  bool operator==(const TLayoutRect&) const = default;
};

class TLayout {
 public:
  // Kind 0: left 8, top 8, gaps 5/5. Kind 1 (inside group boxes): left 8,
  // top 24, horizontal gap 5, vertical gap 15. Other kinds use kind 0.
  explicit TLayout(int kind = 0);
  TLayout(int left, int top, int horizontalGap, int verticalGap);

  // A control of `width` at the current position with the current row
  // height; the position moves right by the width and the horizontal gap.
  TLayoutRect Place(int width);
  void SetRowHeight(int height);
  // Moves right by `width` (no gap added).
  void Skip(int width);
  // Back to the left margin, down by the row height and the vertical gap,
  // row height 0.
  void NewRow();
  // A control alone on a row at its own height (a new row is started first
  // when the current one holds something; another one afterwards).
  TLayoutRect PlaceAlone(int width, int height);
  // Like PlaceAlone, stretched to the parent's client width less twice the
  // left margin.
  TLayoutRect PlaceStretched(int parentClientWidth, int height);

  int Left() const { return left_; }
  int Top() const { return top_; }
  int HorizontalGap() const { return hGap_; }
  int VerticalGap() const { return vGap_; }
  int X() const { return x_; }
  int Y() const { return y_; }
  int RowHeight() const { return rowHeight_; }

 private:
  int left_, top_, hGap_, vGap_;
  int x_, y_;
  int rowHeight_ = 0;
};
