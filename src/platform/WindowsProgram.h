#pragma once

#include <QByteArrayView>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// Running a Windows program on Linux: telling one apart by its bytes, finding Wine, and the
// command that starts the program through Wine without a visible window.
namespace WindowsProgram {

// Whether bytes (a file's start, at least up to its PE signature) are a Windows image: "MZ" at the
// start and "PE\0\0" at the offset that the DOS header holds at 0x3C.
bool isImage(QByteArrayView bytes);
// The same for a file, reading only its DOS header and the four bytes of the signature. False for
// a missing or unreadable file.
bool isWindowsProgram(const QString &path);

// Our Windows-side starter, installed beside the tempolin executable: started by Wine with the
// program's Linux path, it starts the program hidden and ends when the program ends.
inline QString starterFileName()
{
    return QStringLiteral("tempolin-starter.exe");
}

// Wine's own places, tried after PATH.
QStringList defaultFallbacks();

// The Wine command to use, as an absolute path of an executable file, or empty when there is none.
// A configured command containing "/" is that path; another is a name looked up in searchPath.
// Without one: "wine", then "wine64" in searchPath, then the fallbacks in order. A configured
// command that is not found gives empty: the user's choice is not replaced by another Wine.
QString findWine(const QString &configured, const QStringList &searchPath, const QStringList &fallbacks);
// With the folders of our PATH and defaultFallbacks().
QString findWine(const QString &configured);

struct StartCommand {
    QStringList arguments; // the program to execute first
    QStringList environment; // "NAME=value" entries set over our own environment
    friend bool operator==(const StartCommand &, const StartCommand &) = default;
};

// Starts program through wine: through our starter when there is one (starter not empty), so that
// it runs hidden and the started process lives exactly as long as the program; else through
// Wine's "start" in a minimized window, waited for. WINEDEBUG=-all unless ours sets WINEDEBUG; and
// when ours gives the C locale (none, C, POSIX or one not installed), LC_CTYPE=C.UTF-8 (LC_ALL when
// ours sets that), so that Wine reads our UTF-8 file names right. The rest (WINEPREFIX, ...) is ours. With a
// statusFile the starter writes into it whether it started the program ("started"), or why not ("not-started
// CODE", "no-path"): its own failures then never pass for the program's exit status, which Linux cuts to 8
// bits.
StartCommand wineStart(const QString &wine, const QString &starter, const QString &program,
    const QProcessEnvironment &ours, const QString &statusFile = QString());

// The standby form of a command through our starter (one wineStart made with a starter): the
// same Wine, starter, program, status file and environment, the starter told to prepare and wait
// for a go on its standard input. Empty for a command of fewer than the three arguments.
StartCommand standbyStart(const StartCommand &throughStarter);

// The starter's status file in a slot folder.
inline QString starterStatusFileName()
{
    return QStringLiteral("tempolin-starter.status");
}

// Why Wine or the starter could not start the program, read from the starter's status file after
// the process ended; empty when the starter started it (the exit status is then the program's).
// Without the file, Wine never ran the starter: that is said with the exit status.
QString starterFailure(const QString &statusFile, int exitStatus);

} // namespace WindowsProgram
