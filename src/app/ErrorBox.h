#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

// The error box of the window: one non-modal box, so that showing it runs no event loop of
// its own; a further error while it is open replaces its text.
class ErrorBox {
public:
    explicit ErrorBox(QWidget *parent);

    void show(const QString &message);
    // Called with every text the box shows (the history keeps them).
    std::function<void(const QString &)> shown;
    QMessageBox *box() const { return m_box; }

    // Runs a handler body; an error it raises is shown here and goes no further.
    // Returns false when the body ended in an error.
    bool run(const std::function<void()> &body) noexcept;

private:
    QMessageBox *m_box;
};
