#pragma once

#include "platform/DateTime.h"

#include <QString>

#include <optional>

// The moment the program last ticked, kept in a small file of its own beside the executable so
// that the next start can tell which starts passed while it was not running. The file is
// replaced whole by a rename (never half a line) and written at most once a minute unless asked
// to, so that a short tick period does not wear the disk. It is not synced: the tick does not wait
// for the disk, and a file that a crash left empty reads as no moment.
class LastTickFile {
public:
    static constexpr std::int64_t MinimumSpacingMs = 60'000;

    explicit LastTickFile(QString path);

    // "tempolin.state" in the program's folder.
    static QString defaultPath();

    const QString &path() const { return m_path; }

    // The moment written last, or nothing when there is no file or it holds no moment (a
    // first start ever).
    std::optional<TDateTime> read() const;

    // Writes the moment when the last write lies a minute or more back (or ahead: the clock
    // was set back), when nothing was written yet in this run, or when `force` is set.
    // Returns whether the file was written. Never raises.
    bool note(TDateTime moment, bool force = false) noexcept;

    // The file's text for a moment, and the moment of a text (nothing for any other text).
    static QByteArray format(TDateTime moment);
    static std::optional<TDateTime> parse(QByteArrayView text);

private:
    QString m_path;
    std::optional<std::int64_t> m_lastWrittenMs;
};
