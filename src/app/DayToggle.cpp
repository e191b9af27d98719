/*
 * Draws a day button entirely from palette colours, bypassing the style's own look. Checked state,
 * press state and the block's On flag choose the fill, ink and edge; focus marks go on last.
 */
#include "app/DayToggle.h"

#include "app/FocusFrame.h"

#include <QPainter>

namespace {

// share parts of a, the rest of b.
QColor blend(const QColor &a, const QColor &b, double share)
{
    // With share 0.45, channels of 200 in a and 100 in b mix to 200 * 0.45 + 100 * 0.55 = 145.
    return QColor::fromRgbF(static_cast<float>(a.redF() * share + b.redF() * (1 - share)),
        static_cast<float>(a.greenF() * share + b.greenF() * (1 - share)),
        static_cast<float>(a.blueF() * share + b.blueF() * (1 - share)));
}

} // namespace

DayToggle::DayToggle(const QString &caption, QWidget *parent)
    : QToolButton(parent)
{
    setText(caption);
    setCheckable(true);
}

void DayToggle::setBlockOn(bool on)
{
    // An unchanged state costs no repaint.
    if (on == m_blockOn)
        return;
    m_blockOn = on;
    update();
}

void DayToggle::paintEvent(QPaintEvent *)
{
    const QPalette &p = palette();
    // Colours come from the Active group, so the toggle looks the same while the window is
    // inactive.
    const QColor face = p.color(QPalette::Active, QPalette::Button);
    const QColor highlight = p.color(QPalette::Active, QPalette::Highlight);
    const bool down = isChecked() || isDown();
    QColor fill = face, ink = p.color(QPalette::Active, QPalette::ButtonText),
           edge = p.color(QPalette::Active, QPalette::Mid);
    if (down) {
        fill = m_blockOn ? highlight : blend(highlight, face, 0.45);
        ink = m_blockOn ? p.color(QPalette::Active, QPalette::HighlightedText) : ink;
        edge = m_blockOn ? highlight.darker(130) : highlight;
    }
    QPainter painter(this);
    const QRect all = rect();
    painter.fillRect(all, edge);
    // Inset by one pixel, leaving the edge colour as a border.
    painter.fillRect(all.adjusted(1, 1, -1, -1), fill);
    painter.setPen(ink);
    painter.setFont(font());
    painter.drawText(all, Qt::AlignCenter, text());
    if (hasFocus()) {
        // Over everything, so that no glyph breaks the frame; the ring keeps it apart from a
        // pressed face of the same colour.
        QPen ring(face, 1);
        painter.setPen(ring);
        painter.setBrush(Qt::NoBrush);
        // At 17 pixels this ring runs along pixels 2 and 14, just inside the frame's 0-1 and
        // 15-16.
        painter.drawRect(all.adjusted(2, 2, -3, -3));
        paintFocusFrame(painter, *this);
    }
}
