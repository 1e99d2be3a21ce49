/*
 * Checks TXPanel's painting by grabbing the widget into an image and reading single pixels. The
 * tests cover the BGR colour conversion, border rings blended between two colours, borders limited
 * to chosen sides, a vertical gradient face, and a custom paint callback that replaces the default
 * drawing. Each test sets public fields on a fresh panel and reads pixels straight away, so
 * painting happens during the grab without a shown window.
 */
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include "XPanel.h"

namespace {

// Each call renders the panel again, so field changes made between calls show up in the next pixel
// read.
QColor Pixel(TXPanel& panel, int x, int y) { return panel.grab().toImage().pixelColor(x, y); }

// The low byte becomes red and the high byte blue; for example, 0x123456 turns into red 0x56,
// green 0x34 and blue 0x12.
TEST(XPanelTest, WindowsColourValuesAreBlueGreenRed) {
  struct TCase {
    unsigned int bgr;
    QColor rgb;
  } cases[] = {
      {15394275, QColor(227, 229, 234)},
      {11382189, QColor(173, 173, 173)},
      {0x0000FF, QColor(255, 0, 0)},
      {0xFF0000, QColor(0, 0, 255)},
      {0x123456, QColor(0x56, 0x34, 0x12)},
  };
  for (const TCase& c : cases) EXPECT_EQ(ColorFromBgr(c.bgr), c.rgb) << c.bgr;
}

// With four rings, ring n lies n/4 of the way from BorderColor to BorderColor2. Ring 2 is 2/4 of
// (200,100,40), giving (100,50,20), and the innermost ring stops at 3/4. Each ring is checked at
// the same depth on all four sides.
TEST(XPanelTest, RingsMixFromBorderColorTowardsBorderColor2) {
  TXPanel panel;
  panel.resize(40, 30);
  panel.BorderWidth = 4;
  panel.BorderColor = QColor(0, 0, 0);
  panel.BorderColor2 = QColor(200, 100, 40);
  panel.Color1 = QColor(10, 200, 10);
  QColor expected[] = {QColor(0, 0, 0), QColor(50, 25, 10), QColor(100, 50, 20), QColor(150, 75, 30)};
  for (int ring = 0; ring < 4; ++ring) {
    EXPECT_EQ(panel.RingColor(ring), expected[ring]) << ring;
    EXPECT_EQ(Pixel(panel, ring, 15), expected[ring]) << "left side, ring " << ring;
    EXPECT_EQ(Pixel(panel, 39 - ring, 15), expected[ring]) << "right side, ring " << ring;
    EXPECT_EQ(Pixel(panel, 20, ring), expected[ring]) << "top side, ring " << ring;
    EXPECT_EQ(Pixel(panel, 20, 29 - ring), expected[ring]) << "bottom side, ring " << ring;
  }
  EXPECT_EQ(Pixel(panel, 20, 15), QColor(10, 200, 10));

  // An InnerBorderColor repaints only the innermost ring, index 3, and leaves ring 2 unchanged.
  panel.InnerBorderColor = QColor(255, 0, 255);
  EXPECT_EQ(Pixel(panel, 3, 15), QColor(255, 0, 255));
  EXPECT_EQ(Pixel(panel, 2, 15), expected[2]);
  panel.InnerBorderColor.reset();  // "none": the mixing rule again
  EXPECT_EQ(Pixel(panel, 3, 15), expected[3]);
  // With GradientBorder off, every ring takes BorderColor.
  panel.GradientBorder = false;
  EXPECT_EQ(Pixel(panel, 3, 15), QColor(0, 0, 0));
}

// With rings only on the left and top, the right and bottom edges show the face colour. FaceRect
// is inset only on those two sides, so 20 minus 2 leaves 18.
TEST(XPanelTest, OnlyTheChosenSidesGetRings) {
  TXPanel panel;
  panel.resize(20, 20);
  panel.BorderWidth = 2;
  panel.BorderColor = panel.BorderColor2 = QColor(0, 0, 255);
  panel.Color1 = QColor(255, 255, 255);
  panel.PaintBorders = TXPanel::bsLeft | TXPanel::bsTop;
  EXPECT_EQ(Pixel(panel, 0, 10), QColor(0, 0, 255));
  EXPECT_EQ(Pixel(panel, 10, 1), QColor(0, 0, 255));
  EXPECT_EQ(Pixel(panel, 19, 10), QColor(255, 255, 255));
  EXPECT_EQ(Pixel(panel, 10, 19), QColor(255, 255, 255));
  EXPECT_EQ(panel.FaceRect(), QRect(2, 2, 18, 18));
}

// A height of 101 puts row 50 at the midpoint, so its red should be near half of 200; the
// tolerances allow for rounding in the gradient.
TEST(XPanelTest, GradientFaceRunsFromColor1ToColor2) {
  TXPanel panel;
  panel.resize(20, 101);
  panel.BorderWidth = 0;
  panel.Gradient = true;
  panel.Color1 = QColor(0, 0, 0);
  panel.Color2 = QColor(200, 200, 200);
  QColor top = Pixel(panel, 10, 0), middle = Pixel(panel, 10, 50), bottom = Pixel(panel, 10, 100);
  EXPECT_LE(top.red(), 3);
  EXPECT_GE(bottom.red(), 197);
  EXPECT_NEAR(middle.red(), 100, 4);
}

// With OnCustomPaint set, its fill covers border and face alike. The callback receives the panel
// itself and runs at least once per grab.
TEST(XPanelTest, CustomPaintReplacesEverything) {
  TXPanel panel;
  panel.resize(10, 10);
  panel.BorderWidth = 2;
  panel.BorderColor = QColor(0, 0, 0);
  int calls = 0;
  panel.OnCustomPaint = [&](TXPanel* sender, QPainter& painter) {
    EXPECT_EQ(sender, &panel);
    ++calls;
    painter.fillRect(sender->rect(), QColor(1, 2, 3));
  };
  EXPECT_EQ(Pixel(panel, 0, 0), QColor(1, 2, 3));
  EXPECT_EQ(Pixel(panel, 5, 5), QColor(1, 2, 3));
  EXPECT_GE(calls, 1);
}

}  // namespace
