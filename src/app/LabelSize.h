#pragma once

class QLabel;

// Sizes a one-line plain-text label without frame, margin or indent to its text, as adjustSize()
// would, with one measurement: the label's own size hint lays its text out three times (for the
// hint, and for its minimum's width and height).
void fitLabelToText(QLabel *label);
