/*
 * Draws the selector's pictures with QPainter on transparent pixmaps, or takes them from the
 * current style's standard icons.
 */
#include "SelectorIcons.h"

#include <QPainter>
#include <QPainterPath>
#include <QStyle>

QIcon ContactNodeIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(QColor(40, 80, 140), 1));
  painter.setBrush(QColor(90, 140, 210));
  // A 6-pixel head near the top, above a body closed by one cubic curve from x 2.5 to 13.5 on the
  // bottom line.
  painter.drawEllipse(QRectF(5, 1.5, 6, 6));
  QPainterPath body;
  body.moveTo(2.5, 15);
  body.cubicTo(2.5, 9, 13.5, 9, 13.5, 15);
  body.closeSubpath();
  painter.drawPath(body);
  return QIcon(pixmap);
}

QIcon GroupNodeIcon(QStyle* style) { return style->standardIcon(QStyle::SP_DirIcon); }

QPixmap WarningPixmap(QStyle* style) { return style->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16); }

QPixmap EnvelopePixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  // The envelope body is 60% of the size high, starting at 20%; e.g. size 32 gives a rectangle
  // from y 6.9 with height 19.2.
  QRectF body(1.5, size * 0.2 + 0.5, size - 3, size * 0.6);
  painter.setPen(QPen(QColor(40, 90, 160), 1.5));
  painter.setBrush(QColor(250, 250, 255));
  painter.drawRect(body);
  // The two flap lines run from the top corners to a point just below the centre.
  painter.drawLine(body.topLeft(), QPointF(body.center().x(), body.center().y() + size * 0.05));
  painter.drawLine(body.topRight(), QPointF(body.center().x(), body.center().y() + size * 0.05));
  return pixmap;
}
