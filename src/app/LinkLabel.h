#pragma once

#include <QLabel>

// A label that reacts to a click, for the web addresses of the About frame. It is reached with
// Tab and opened with Enter or Space as well, and a screen reader meets it as a link it can press.
class LinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit LinkLabel(QWidget *parent = nullptr);

    // Opens the link as a click does.
    void activate() { emit clicked(); }

signals:
    void clicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};
