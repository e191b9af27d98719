#pragma once

class QPainter;
class QWidget;

// The focus mark of the window's small controls: a 2-pixel frame in the palette's highlight
// colour along the widget's edge, plainly visible at 17 pixels and unlike a pressed face.
void paintFocusFrame(QPainter &painter, const QWidget &widget);
