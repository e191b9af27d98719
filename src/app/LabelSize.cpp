#include "app/LabelSize.h"

#include <QFontMetrics>
#include <QLabel>
#include <QStyle>

void fitLabelToText(QLabel *label)
{
    // The measurement QLabel makes for its size hint: its alignment without the centring, in a
    // 2000-pixel box.
    const int flags = QStyle::visualAlignment(label->layoutDirection(), label->alignment())
        & ~(Qt::AlignVCenter | Qt::AlignHCenter);
    label->resize(label->fontMetrics().boundingRect(0, 0, 2000, 2000, flags, label->text()).size());
}
