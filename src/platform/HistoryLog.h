#pragma once

#include "platform/DateTime.h"

#include <QString>

#include <functional>

// What the history records, one kind per line.
enum class HistoryEvent {
    Start,
    End,
    Missed,
    NoSlot,
    PowerOff,
    Error,
    Save,
    Read,
    SleepLock,
    RestartAdopted,
    Failed,
    Warning
};

// The word that names the event in the file ("start", "no-slot", "sleep-lock", ...).
QString historyEventName(HistoryEvent event);

// The history of what the program did, beside the executable: UTF-8, one line per event,
//   yyyy-MM-dd HH:mm:ss <TAB> event <TAB> details
// When a line would take the file past MaxBytes, the file becomes <name>.1 (replacing the one
// kept before) and a new file is begun. A line goes into the file whole or not at all: one write
// of the whole line to a file opened for appending, and a line cut short (a full disk) is cut
// away again, so that the next line never joins a fragment. Writing never raises and never shows
// anything: a history that cannot be written is simply not written, and the program goes on as
// if it were; whoever wants to know is told through the outcome callback.
class HistoryLog {
public:
    static constexpr qint64 MaxBytes = 1024 * 1024;

    // A history that writes nothing.
    HistoryLog() = default;
    HistoryLog(QString path, const Clock &clock);

    // "tempolin.log" in the program's folder.
    static QString defaultPath();

    bool isEnabled() const { return !m_path.isEmpty() && m_clock; }
    const QString &path() const { return m_path; }

    // Appends one line stamped with the clock's time. Tabs and line ends in the details become
    // blanks, so that every event stays one line. Returns whether the line was written.
    bool write(HistoryEvent event, const QString &details) const noexcept;

    // Called after every write that was tried: whether the line went in, and else why not.
    using Outcome = std::function<void(bool written, const QString &error)>;
    void setOutcome(Outcome outcome) { m_outcome = std::move(outcome); }

    // The line as it goes into the file, without its line end.
    static QString formatLine(TDateTime when, HistoryEvent event, const QString &details);
    // "yyyy-MM-dd HH:mm:ss", the form of every moment in the history.
    static QString timeText(TDateTime value);
    // A text value for the details, in double quotes, with backslashes and quotes escaped.
    static QString quoted(const QString &text);

private:
    QString m_path;
    const Clock *m_clock = nullptr;
    Outcome m_outcome;
};
