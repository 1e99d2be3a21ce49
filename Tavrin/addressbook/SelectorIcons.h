// Pictures of the selector, drawn at run time so that no image files need
// to ship: the node icons (a person for contacts, the desktop's folder for
// groups), the missing-password warning and the promotion panel's envelope.
#pragma once

#include <QIcon>
#include <QPixmap>

class QStyle;

QIcon ContactNodeIcon();
QIcon GroupNodeIcon(QStyle* style);
QPixmap WarningPixmap(QStyle* style);
QPixmap EnvelopePixmap(int size);
