#pragma once

#include <QToolButton>

// One day-of-week toggle of a block, 17 pixels square. It paints itself from its palette, which
// it takes from its block's frame: the face in the button colour, pressed in the highlight
// colour (faded towards the face while the block is Off) with the highlighted text colour, and
// keyboard focus as the window's focus frame with a ring of the face colour inside it, so that a
// focused pressed day still shows both. One rule for all 35 toggles, and no style sheet to parse.
class DayToggle : public QToolButton {
    Q_OBJECT

public:
    explicit DayToggle(const QString &caption, QWidget *parent = nullptr);

    // Whether the block is On: an Off block shows its pressed days faded.
    void setBlockOn(bool on);
    bool blockOn() const { return m_blockOn; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_blockOn = true;
};
