/*
 * Paints a panel with a plain or vertically gradient face and a border of one-pixel rings on the
 * chosen sides, each ring coloured by RingColor; a custom paint callback replaces all of that.
 */
#include "XPanel.h"

#include <QLinearGradient>
#include <QPainter>
#include <QStyleOption>

// The low byte becomes red; e.g. 0x00FF8000 gives red 0x00, green 0x80, blue 0xFF.
QColor ColorFromBgr(unsigned int bgr) { return QColor(bgr & 0xFF, (bgr >> 8) & 0xFF, (bgr >> 16) & 0xFF); }

QColor MixColor(const QColor& from, const QColor& to, int percent) {
  // Integer linear blend: 0 gives from, 100 gives to; e.g. red 0 towards 200 at 25 percent gives
  // 50.
  auto mix = [percent](int a, int b) { return a + (b - a) * percent / 100; };
  return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()));
}

TXPanel::TXPanel(QWidget* parent) : QWidget(parent) {}

// An inner border colour overrides the innermost ring. Otherwise the rings blend at ring * 100 /
// BorderWidth percent, so a width of 4 uses 0, 25, 50 and 75 and never reaches BorderColor2
// itself.
QColor TXPanel::RingColor(int ring) const {
  if (InnerBorderColor && ring == BorderWidth - 1) return *InnerBorderColor;
  if (!GradientBorder || BorderWidth <= 0) return BorderColor;
  return MixColor(BorderColor, BorderColor2, ring * 100 / BorderWidth);
}

QRect TXPanel::FaceRect() const {
  // A negative width counts as zero; only the sides that get a border are inset.
  int width = std::max(0, BorderWidth);
  return rect().adjusted(PaintBorders & bsLeft ? width : 0, PaintBorders & bsTop ? width : 0,
                         PaintBorders & bsRight ? -width : 0, PaintBorders & bsBottom ? -width : 0);
}

void TXPanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A custom painter replaces the whole paint, style background, face and border.
  if (OnCustomPaint) {
    OnCustomPaint(this, painter);
    return;
  }
  if (InheritedPaint) {
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
  }
  if (EraseBkgnd) {
    QRect face = FaceRect();
    if (Gradient) {
      QLinearGradient gradient(face.topLeft(), face.bottomLeft());
      gradient.setColorAt(0, Color1);
      gradient.setColorAt(1, Color2);
      painter.fillRect(face, gradient);
    } else {
      painter.fillRect(face, Color1);
    }
  }
  // Rings from the outside in, one pixel each, on the chosen sides only.
  QRect ring = rect();
  // Stops early once the ring rectangle has collapsed, so a wide border on a small panel does not
  // paint past its middle.
  for (int i = 0; i < BorderWidth && ring.width() > 0 && ring.height() > 0; ++i) {
    QColor color = RingColor(i);
    if (PaintBorders & bsLeft) painter.fillRect(QRect(ring.left(), ring.top(), 1, ring.height()), color);
    if (PaintBorders & bsRight) painter.fillRect(QRect(ring.right(), ring.top(), 1, ring.height()), color);
    if (PaintBorders & bsTop) painter.fillRect(QRect(ring.left(), ring.top(), ring.width(), 1), color);
    if (PaintBorders & bsBottom) painter.fillRect(QRect(ring.left(), ring.bottom(), ring.width(), 1), color);
    ring.adjust(PaintBorders & bsLeft ? 1 : 0, PaintBorders & bsTop ? 1 : 0, PaintBorders & bsRight ? -1 : 0,
                PaintBorders & bsBottom ? -1 : 0);
  }
}

void TXPanel::leaveEvent(QEvent* event) {
  // The callback runs before the base handler.
  if (OnMouseLeave) OnMouseLeave(this);
  QWidget::leaveEvent(event);
}
