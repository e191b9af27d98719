#pragma once

#include "platform/DateTime.h"

#include <QString>

#include <deque>
#include <functional>

class QMessageBox;
class QWidget;

// The error box of the window: one non-modal box, so that showing it runs no event loop of
// its own. Errors pile up in it until the user closes it: its text is the newest error, and
// below it every error since the box was last closed, newest first, each with its time, so that
// an error coming every tick cannot hide the one before it.
class ErrorBox {
public:
    struct Entry {
        TDateTime when = 0;
        QString message;
    };
    // Entries shown in the box (what fits on a screen); older ones are counted, not shown.
    static constexpr size_t MaxEntries = 20;

    ErrorBox(QWidget *parent, const Clock &clock);

    void show(const QString &message);
    // Called with every text the box shows (the history keeps them).
    std::function<void(const QString &)> shown;
    // Made on first use: most runs show no error, and the box is a dialog of its own.
    QMessageBox *box();
    // The errors shown since the box was last closed, newest first.
    const std::deque<Entry> &entries() const { return m_entries; }

    // Runs a handler body; an error it raises is shown here and goes no further.
    // Returns false when the body ended in an error.
    bool run(const std::function<void()> &body) noexcept;

private:
    void closed();

    QWidget *m_parent;
    QMessageBox *m_box = nullptr;
    const Clock &m_clock;
    std::deque<Entry> m_entries;
    int m_dropped = 0; // older errors no longer in m_entries
};
