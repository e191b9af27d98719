/*
 * Checks the quoting of a desktop entry's Exec value, the paths that such an entry cannot carry,
 * and the places of the entry files and the icon. The Exec table is run in both directions, so
 * that writing an argument and reading it back stay inverse to each other. The last test changes
 * environment variables of the whole process, then writes a real entry below a temporary folder
 * and reads its program path back.
 */
#include "platform/DesktopEntry.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(DesktopEntry, ExecArgumentQuotedAndEscapedForTheDesktop)
{
    struct Case {
        const char16_t *path;
        const char16_t *exec; // as the file holds it
    };
    // Two layers of escaping add up here. Inside quotes, a double quote, backslash, dollar or
    // backtick gets one backslash; the file's string format then doubles each backslash. So one
    // `"` is held as `\\"` and one backslash as four. A space or an apostrophe only calls for the
    // surrounding quotes, and `%` is doubled without calling for them.
    const std::vector<Case> cases = {
        {u"/opt/tempolin/tempolin", u"/opt/tempolin/tempolin"},
        {u"/home/me/my progs/tempolin", u"\"/home/me/my progs/tempolin\""},
        {u"/home/me/say \"hi\"/tempolin", u"\"/home/me/say \\\\\"hi\\\\\"/tempolin\""},
        {u"/home/me/it's/tempolin", u"\"/home/me/it's/tempolin\""},
        {u"/home/me/back\\slash/tempolin", u"\"/home/me/back\\\\\\\\slash/tempolin\""},
        {u"/home/me/$HOME/tempolin", u"\"/home/me/\\\\$HOME/tempolin\""},
        {u"/home/me/`x`/tempolin", u"\"/home/me/\\\\`x\\\\`/tempolin\""},
        {u"/home/me/100%/tempolin", u"/home/me/100%%/tempolin"},
        {u"/home/me/100% sure/tempolin", u"\"/home/me/100%% sure/tempolin\""},
        {u"/home/me/録音/tempolin", u"/home/me/録音/tempolin"},
    };
    for (const Case &c : cases) {
        const QString path = QString::fromUtf16(c.path);
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(DesktopEntry::execArgument(path), QString::fromUtf16(c.exec));
        EXPECT_EQ(DesktopEntry::firstExecArgument(QString::fromUtf16(c.exec)), path);
    }
    // Outside quotes the first space ends the argument, so the flag is not part of the program.
    EXPECT_EQ(DesktopEntry::firstExecArgument(QStringLiteral("/usr/bin/other --flag")),
        QStringLiteral("/usr/bin/other"));
    // A quote that is never closed gives an empty string, not the part read so far.
    EXPECT_EQ(DesktopEntry::firstExecArgument(QStringLiteral("\"/no/closing quote")), QString());
}

// What GLib or systemd's autostart generator would not run as written is refused, with the folder
// (or the whole path, when the character is in the program's name) and the character named.
TEST(DesktopEntry, PathsTheDesktopCannotCarryAreNamed)
{
    struct Case {
        const char16_t *path;
        // Counted from 0 in UTF-16 units: in `/home/me/100%/tempolin` the prefix `/home/me/` fills
        // 0 to 8, so `%` stands at 12.
        qsizetype at; // -1: usable
        const char16_t *place;
        const char16_t *character;
    };
    // The place ends with the folder that holds the character, not at the character: for `a\b` the
    // position is 10, but the whole name is shown. Control characters appear escaped, as `\n`,
    // `\t` or `\x0d`, while U+FFFD stays as it is.
    const std::vector<Case> cases = {
        {u"/home/me/my \"radio\" $HOME `x` it's/tempolin", -1, u"", u""},
        {u"/home/me/録音/tempolin", -1, u"", u""},
        {u"/home/me/100%/tempolin", 12, u"フォルダ /home/me/100%", u"「%」"},
        {u"/home/me/a\\b/tempolin", 10, u"フォルダ /home/me/a\\b", u"「\\」"},
        {u"/home/me/a\nb/tempolin", 10, u"フォルダ /home/me/a\\nb", u"改行"},
        {u"/home/me/a\tb/tempolin", 10, u"フォルダ /home/me/a\\tb", u"タブ"},
        {u"/home/me/a\rb/tempolin", 10, u"フォルダ /home/me/a\\x0db", u"制御文字 U+000D"},
        {u"/home/me/a\x7f/tempolin", 10, u"フォルダ /home/me/a\\x7f", u"制御文字 U+007F"},
        {u"/home/me/a\xfffd/tempolin", 10, u"フォルダ /home/me/a\xfffd", u"文字として読めないバイト"},
        {u"/home/me/tempo%lin", 14, u"/home/me/tempo%lin", u"「%」"},
    };
    for (const Case &c : cases) {
        const QString path = QString::fromUtf16(c.path);
        SCOPED_TRACE(path.toStdString());
        EXPECT_EQ(DesktopEntry::unusableCharacterAt(path), c.at);
        const QString text = DesktopEntry::unusablePathText(path);
        if (c.at < 0) {
            EXPECT_EQ(text, QString());
            continue;
        }
        // The text that follows the place is part of the check; without it a message that named
        // the full path would pass too, since that begins with the folder.
        EXPECT_TRUE(text.startsWith(QString::fromUtf16(c.place) + QStringLiteral(" には")))
            << text.toStdString();
        EXPECT_TRUE(text.contains(QString::fromUtf16(c.character))) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1Char('\n')));
    }
}

TEST(DesktopEntry, FilesGoWhereTheBaseDirectoriesSay)
{
    TempDir dir;
    // Kept because HOME is pointed at the temporary folder further down, and the variable belongs
    // to the whole process.
    const QByteArray home = qgetenv("HOME");
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
    EXPECT_EQ(
        DesktopEntry::autostartFile(), dir.filePath(QStringLiteral("config/autostart/tempolin.desktop")));
    EXPECT_EQ(
        DesktopEntry::applicationsFile(), dir.filePath(QStringLiteral("data/applications/tempolin.desktop")));
    EXPECT_EQ(
        DesktopEntry::iconFile(), dir.filePath(QStringLiteral("data/icons/hicolor/32x32/apps/tempolin.png")));

    // A relative value is ignored: the default below the home folder applies.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    // Must be set before the next call, or the default would lead into the real home folder.
    qputenv("HOME", dir.path().toUtf8());
    EXPECT_EQ(
        DesktopEntry::autostartFile(), dir.filePath(QStringLiteral(".config/autostart/tempolin.desktop")));

    const QString executable = QStringLiteral("/home/me/my \"progs\"/tempolin");
    // The result is the error text, empty on success. XDG_DATA_HOME still points into the
    // temporary folder, and nothing here makes `data/applications` first, so the write has to. The
    // quotes in the path take it through the escaping once more.
    EXPECT_EQ(DesktopEntry::writeEntry(DesktopEntry::applicationsFile(), executable), QString());
    EXPECT_EQ(DesktopEntry::entryExecutable(DesktopEntry::applicationsFile()), executable);
    EXPECT_EQ(DesktopEntry::entryExecutable(dir.filePath(QStringLiteral("none.desktop"))), QString());
    // The checks above are EXPECT, which carry on after a failure, so these lines run even when
    // one of them fails.
    qunsetenv("XDG_CONFIG_HOME");
    qunsetenv("XDG_DATA_HOME");
    qputenv("HOME", home);
}

} // namespace
