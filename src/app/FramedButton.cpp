/*
 * Lets the style draw the button as usual, then paints the focus frame over it so that nothing
 * covers it.
 */
#include "app/FramedButton.h"

#include "app/FocusFrame.h"

#include <QPainter>

FramedButton::FramedButton(const QString &text, QWidget *parent)
    : QPushButton(text, parent)
{
}

void FramedButton::paintEvent(QPaintEvent *event)
{
    QPushButton::paintEvent(event);
    if (hasFocus()) {
        QPainter painter(this);
        paintFocusFrame(painter, *this);
    }
}
