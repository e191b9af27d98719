/*
 * Builds, writes and reads back the desktop entry that starts the program, and writes the icon
 * that goes with it. An executable path goes out through execArgument into entryText and
 * writeEntry, and comes back through entryExecutable and firstExecArgument, which take the same
 * layers off in reverse order. unusableCharacterAt and unusablePathText tell whether a path is to
 * be refused; writeEntry does not ask them itself. The writing functions return an empty string on
 * success and a message for the user otherwise.
 */
#include "platform/DesktopEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>

namespace DesktopEntry {

namespace {

const QString kEntryName = QStringLiteral("tempolin.desktop");

QString baseDir(const char *variable, const QString &fallbackBelowHome)
{
    const QString value = qEnvironmentVariable(variable);
    // The Base Directory specification ignores relative paths.
    if (!value.isEmpty() && QDir::isAbsolutePath(value))
        return value;
    return QDir::homePath() + QLatin1Char('/') + fallbackBelowHome;
}

QString configHome()
{
    return baseDir("XDG_CONFIG_HOME", QStringLiteral(".config"));
}

QString dataHome()
{
    return baseDir("XDG_DATA_HOME", QStringLiteral(".local/share"));
}

bool isReserved(QChar c)
{
    return QStringLiteral(" \t\n\"'\\><~|&;$*?#()`").contains(c);
}

// A value of type string: backslash, newline, tab and carriage return escaped.
QString escapeString(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\':
            out += QStringLiteral("\\\\");
            break;
        case '\n':
            out += QStringLiteral("\\n");
            break;
        case '\t':
            out += QStringLiteral("\\t");
            break;
        case '\r':
            out += QStringLiteral("\\r");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString unescapeString(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A lone backslash at the end is kept. Otherwise the backslash is taken off and the next
        // character translated, or kept as it is when it is no known escape.
        if (text[i] != QLatin1Char('\\') || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        const QChar next = text[++i];
        switch (next.unicode()) {
        case 's':
            out += QLatin1Char(' ');
            break;
        case 'n':
            out += QLatin1Char('\n');
            break;
        case 't':
            out += QLatin1Char('\t');
            break;
        case 'r':
            out += QLatin1Char('\r');
            break;
        default:
            out += next;
        }
    }
    return out;
}

QString writeAtomically(const QString &path, const QByteArray &bytes)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return QStringLiteral("%1 を作れません").arg(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // Without the fallback, a folder that allows no temporary file makes open fail, and the
    // existing file is not overwritten in place.
    file.setDirectWriteFallback(false);
    // commit is reached only after a full write and puts the new file in place of the old; on a
    // failure before it the old one stays as it was.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("%1 に書き込めません（%2）").arg(path, file.errorString());
    return {};
}

// The replacement character stands where bytes could not be decoded, so such a path no longer
// names the real file.
bool isUnusable(QChar c)
{
    return c == QLatin1Char('%') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f
        || c == QChar::ReplacementCharacter;
}

QString characterName(QChar c)
{
    switch (c.unicode()) {
    case '\n':
        return QStringLiteral("改行");
    case '\t':
        return QStringLiteral("タブ");
    case QChar::ReplacementCharacter:
        return QStringLiteral("文字として読めないバイト");
    default:
        break;
    }
    if (c.unicode() < 0x20 || c.unicode() == 0x7f)
        return QStringLiteral("制御文字 U+%1").arg(c.unicode(), 4, 16, QLatin1Char('0')).toUpper();
    return QStringLiteral("「%1」").arg(c);
}

// The path on one line: control characters as C escapes.
QString visible(const QString &path)
{
    QString out;
    for (const QChar c : path) {
        if (c == QLatin1Char('\n'))
            out += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            out += QStringLiteral("\\t");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

qsizetype unusableCharacterAt(const QString &executable)
{
    const auto found = std::find_if(executable.begin(), executable.end(), isUnusable);
    return found == executable.end() ? -1 : found - executable.begin();
}

QString unusablePathText(const QString &executable)
{
    const qsizetype at = unusableCharacterAt(executable);
    if (at < 0)
        return {};
    const qsizetype nameStart = executable.lastIndexOf(QLatin1Char('/')) + 1;
    // A character before the file name puts the blame on the folder, shown without its last slash:
    // in "/opt/a%b/tempolin" at is 6 and nameStart 9, so "/opt/a%b" is named. Without any slash
    // nameStart is 0 and the whole path is shown.
    const QString place = at < nameStart
        ? QStringLiteral("フォルダ %1").arg(visible(executable.left(nameStart - 1)))
        : visible(executable);
    // Both texts go in with one arg call: a "%2" inside the path would be filled in by a second
    // call.
    return QStringLiteral("%1 には%2が含まれています。デスクトップはこの場所のプログラムを起動できないため、"
                          "登録しません（文字を含まないフォルダに移してください）")
        .arg(place, characterName(executable[at]));
}

QString execArgument(const QString &executable)
{
    // Three layers in a fixed order: percent signs are doubled, the argument is quoted if need be,
    // and the result is escaped as a string value. /opt/a$b becomes "/opt/a\$b" with its quotes
    // and then "/opt/a\\$b", since the last step doubles the backslash of the second.
    QString argument = executable;
    argument.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (std::any_of(argument.begin(), argument.end(), isReserved)) {
        QString quoted = QStringLiteral("\"");
        for (const QChar c : argument) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$')
                || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        argument = quoted + QLatin1Char('"');
    }
    return escapeString(argument);
}

QString firstExecArgument(const QString &execValue)
{
    // The string escapes come off first, as they were put on last; only then do the tests below
    // see the quoting itself.
    const QString value = unescapeString(execValue);
    QString argument;
    qsizetype i = 0;
    if (value.startsWith(QLatin1Char('"'))) {
        for (i = 1; i < value.size() && value[i] != QLatin1Char('"'); ++i) {
            // The character after a backslash is taken as it is, so an escaped quote does not end
            // the argument.
            if (value[i] == QLatin1Char('\\') && i + 1 < value.size())
                ++i;
            argument += value[i];
        }
        if (i == value.size())
            return {}; // no closing quote
    } else {
        for (; i < value.size() && value[i] != QLatin1Char(' '); ++i)
            argument += value[i];
    }
    return argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

QByteArray entryText(const QString &executable)
{
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Tempolin\n"
                                        "Comment=Tunraの録音を曜日と時刻で予約するタイマー\n"
                                        "Exec=%1\n"
                                        "Icon=tempolin\n"
                                        "Terminal=false\n"
                                        "Categories=AudioVideo;Audio;\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(execArgument(executable));
    return text.toUtf8();
}

QString autostartFile()
{
    return configHome() + QStringLiteral("/autostart/") + kEntryName;
}

QString applicationsFile()
{
    return dataHome() + QStringLiteral("/applications/") + kEntryName;
}

QString iconFile()
{
    return dataHome() + QStringLiteral("/icons/hicolor/32x32/apps/tempolin.png");
}

QString entryExecutable(const QString &entryFile)
{
    QFile file(entryFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    bool inEntry = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Each group header sets the flag anew, so an Exec line of another group is passed over.
        if (line.startsWith(QLatin1Char('[')))
            inEntry = line == QStringLiteral("[Desktop Entry]");
        else if (inEntry && line.startsWith(QStringLiteral("Exec"))) {
            const qsizetype equals = line.indexOf(QLatin1Char('='));
            // The prefix test above also lets longer keys through; here the key must be Exec
            // exactly, with blanks around the equals sign allowed. The first match ends the
            // search, even if its value yields an empty text.
            if (equals > 0 && line.left(equals).trimmed() == QStringLiteral("Exec"))
                return firstExecArgument(line.mid(equals + 1).trimmed());
        }
    }
    return {};
}

QString writeEntry(const QString &entryFile, const QString &executable)
{
    return writeAtomically(entryFile, entryText(executable));
}

QString writeIcon(const QByteArray &png)
{
    return writeAtomically(iconFile(), png);
}

} // namespace DesktopEntry
