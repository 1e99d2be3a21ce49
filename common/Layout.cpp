/*
 * Places controls left to right in rows as tall as the last SetRowHeight value, with fixed margins
 * and gaps.
 */
#include "Layout.h"

// Kind 1 gets a top of 24 and a vertical gap of 15; any other kind gets 8 and 5.
TLayout::TLayout(int kind) : TLayout(8, kind == 1 ? 24 : 8, 5, kind == 1 ? 15 : 5) {}

TLayout::TLayout(int left, int top, int horizontalGap, int verticalGap)
    : left_(left), top_(top), hGap_(horizontalGap), vGap_(verticalGap), x_(left), y_(top) {}

TLayoutRect TLayout::Place(int width) {
  TLayoutRect r{x_, y_, width, rowHeight_};
  x_ += width + hGap_;
  return r;
}

void TLayout::SetRowHeight(int height) { rowHeight_ = height; }

void TLayout::Skip(int width) { x_ += width; }

void TLayout::NewRow() {
  x_ = left_;
  y_ += rowHeight_ + vGap_;
  rowHeight_ = 0;
}

TLayoutRect TLayout::PlaceAlone(int width, int height) {
  if (x_ != left_) NewRow();
  rowHeight_ = height;
  TLayoutRect r = Place(width);
  NewRow();
  return r;
}

TLayoutRect TLayout::PlaceStretched(int parentClientWidth, int height) {
  // Uses the left margin on both sides, e.g. 300 wide with left 8 gives 284.
  int width = parentClientWidth - 2 * left_;
  return PlaceAlone(width < 0 ? 0 : width, height);
}
