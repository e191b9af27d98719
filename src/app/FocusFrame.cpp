#include "app/FocusFrame.h"

#include <QPainter>
#include <QPalette>
#include <QWidget>

void paintFocusFrame(QPainter &painter, const QWidget &widget)
{
    QPen pen(widget.palette().color(QPalette::Active, QPalette::Highlight), 2);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.save();
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A 2-pixel pen on a rectangle inset by one pixel covers the outer two pixels exactly.
    painter.drawRect(QRectF(widget.rect()).adjusted(1, 1, -1, -1));
    painter.restore();
}
