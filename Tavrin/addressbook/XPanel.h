// A panel with a frame of nested rings: ring i (from the outside, from 0)
// is BorderColor moved towards BorderColor2 by i * 100 / BorderWidth percent
// in each of red, green and blue; the innermost ring may have a colour of
// its own. The face is plain (Color1) or a top-to-bottom gradient from
// Color1 to Color2. A custom paint handler replaces all of it.
#pragma once

#include <QColor>
#include <QWidget>
#include <functional>
#include <optional>

class QPainter;

// Converts a Windows colour value (0x00BBGGRR) to a QColor.
QColor ColorFromBgr(unsigned int bgr);
// `from` moved towards `to` by `percent` (0..100) in each channel.
QColor MixColor(const QColor& from, const QColor& to, int percent);

class TXPanel : public QWidget {
  Q_OBJECT

 public:
  enum TBorderSide { bsLeft = 1, bsTop = 2, bsRight = 4, bsBottom = 8, bsAll = 15 };

  explicit TXPanel(QWidget* parent = nullptr);

  int BorderWidth = 1;
  QColor BorderColor = Qt::gray;
  QColor BorderColor2 = Qt::gray;
  // Colour of the innermost ring; none leaves it to the mixing rule.
  std::optional<QColor> InnerBorderColor;
  QColor Color1 = Qt::white;
  QColor Color2 = Qt::white;
  bool Gradient = false;
  // False: every ring in BorderColor.
  bool GradientBorder = true;
  // Which sides get rings (TBorderSide flags).
  int PaintBorders = bsAll;
  // False: the face is not filled (what is behind shows through).
  bool EraseBkgnd = true;
  // True: the style draws the face as for a plain widget before the rings.
  bool InheritedPaint = false;
  std::function<void(TXPanel* sender, QPainter& painter)> OnCustomPaint;
  std::function<void(TXPanel* sender)> OnMouseLeave;

  // Colour of ring `ring` (0 = outermost).
  QColor RingColor(int ring) const;
  // The rectangle inside the rings.
  QRect FaceRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void leaveEvent(QEvent* event) override;
};
