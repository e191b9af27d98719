#pragma once

#include <QPushButton>

// A push button that shows keyboard focus with the window's focus frame: the styles' own focus
// marks are a faint dotted line or none on a 17-pixel button.
class FramedButton : public QPushButton {
    Q_OBJECT

public:
    explicit FramedButton(const QString &text, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
