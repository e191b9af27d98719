#pragma once

#include "platform/DateTime.h"

#include <QString>

#include <optional>
#include <vector>

// A start that the running program found due and could not launch yet (no free slot, a recorder
// that ended before its start, a launch that failed, its block's earlier recording still running),
// kept with the moment so that a start of the program after its launch window closed reports it.
struct WaitingStart {
    int source = 0; // 1..5 a block, else a reservation
    int fileNumber = 0;
    int line = 0;
    TDateTime start = 0;
    int launches = 0; // tried so far
    bool failed = false; // a recorder of it ended before its start
    bool heldByBlock = false;
    QString error; // of a launch that failed
    friend bool operator==(const WaitingStart &, const WaitingStart &) = default;
};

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
    // The starts written with it; none for a file without a moment.
    std::vector<WaitingStart> readWaiting() const;

    // The starts the next write keeps. Returns whether they differ from those given before.
    bool setWaiting(std::vector<WaitingStart> waiting);

    // Writes the moment when the last write lies a minute or more back (or ahead: the clock
    // was set back), when nothing was written yet in this run, or when `force` is set.
    // Returns whether the file was written. Never raises.
    bool note(TDateTime moment, bool force = false) noexcept;

    // The file's text for a moment and the starts waiting then, and the moment of a text's first
    // line (nothing for any other text). Each start is a line of its own after the moment; one that
    // does not read is left out. Every byte is ASCII: the error is percent-encoded UTF-8.
    static QByteArray format(TDateTime moment, const std::vector<WaitingStart> &waiting = {});
    static std::optional<TDateTime> parse(QByteArrayView text);
    static std::vector<WaitingStart> parseWaiting(QByteArrayView text);

private:
    QString m_path;
    std::vector<WaitingStart> m_waiting;
    std::optional<std::int64_t> m_lastWrittenMs;
};
