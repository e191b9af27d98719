// Start at login and the applications menu, against temporary base directories, with a program
// path holding a blank and a quote.
#include "cli/ProgramFolder.h"

#include <QFile>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace {

// Runs the program with its home and base directories moved into a temporary folder, so the
// entries of the user running the tests are neither read nor changed.
class DesktopTest : public ::testing::Test {
protected:
    DesktopTest()
        : folder(QStringLiteral("my \"radio\" timer"))
    {
        env = programEnvironment(false);
        // The XDG variables take precedence over the defaults below HOME. All three are set, so
        // that no path leads back to the real home.
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        // Where the program has to put its files, derived from the variables above: autostart
        // below the config directory, the menu entry and the icon below the data directory.
        autostartFile = home.filePath(QStringLiteral("config/autostart/tempolin.desktop"));
        applicationsFile = home.filePath(QStringLiteral("data/applications/tempolin.desktop"));
        iconFile = home.filePath(QStringLiteral("data/icons/hicolor/32x32/apps/tempolin.png"));
    }

    Outcome run(const QStringList &arguments) { return runProgram(folder.program, arguments, env); }

    // A missing validator counts as a failure rather than a skip, so the format cannot go
    // unchecked unnoticed.
    static void expectValid(const QString &file)
    {
        const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
        if (validator.isEmpty()) {
            ADD_FAILURE() << "desktop-file-validate (desktop-file-utils) is not installed";
            return;
        }
        QProcess process;
        process.start(validator, {file});
        ASSERT_TRUE(process.waitForFinished(30'000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAll().toStdString();
        // The message above is built just when its check fails, so after exit status 0 the output
        // is still unread here. Even a remark that leaves the status at 0 then fails the test.
        EXPECT_EQ(process.readAll(), QByteArray()) << "warnings or hints";
    }

    // The Exec line as the desktop would run it, unquoted by a reader of its own.
    QByteArray execLine(const QString &file) const
    {
        // Gives the first Exec line without its line end, or an empty array if there is none.
        for (const QByteArray &line : home.read(file).split('\n'))
            if (line.startsWith("Exec="))
                return line;
        return {};
    }

    TempDir home;
    ProgramFolder folder;
    QProcessEnvironment env;
    QString autostartFile, applicationsFile, iconFile;
};

TEST_F(DesktopTest, AutostartOnStatusOff)
{
    // The status shows the plain path, without the quoting that the Exec line needs.
    const QString onText = QStringLiteral("on: ") + folder.program + QLatin1Char('\n');

    Outcome r = run({QStringLiteral("--autostart")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, QStringLiteral("off\n"));

    r = run({QStringLiteral("--autostart"), QStringLiteral("on")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_TRUE(QFile::exists(autostartFile));
    expectValid(autostartFile);
    const QByteArray entry = home.read(autostartFile);
    for (const char *line : {"Type=Application\n", "Name=Tempolin\n", "Icon=tempolin\n", "Terminal=false\n",
             "X-GNOME-Autostart-enabled=true\n"})
        EXPECT_TRUE(entry.contains(line)) << line;
    EXPECT_TRUE(entry.contains("Comment=Tunra")) << entry.toStdString();
    // The blank and the quote of the path, quoted as the Desktop Entry specification asks.
    const QString expectedExec = QStringLiteral("Exec=\"") + folder.dir.path()
        + QStringLiteral("/my \\\\\"radio\\\\\" timer/tempolin\"");
    // A quote in the path is escaped twice. Quoting the argument puts one backslash before it, and
    // writing the value as a desktop entry string doubles that backslash, so the file holds two
    // backslashes before each quote around radio.
    EXPECT_EQ(QString::fromUtf8(execLine(autostartFile)), expectedExec);
    EXPECT_TRUE(QFile::exists(iconFile));

    r = run({QStringLiteral("--autostart")});
    EXPECT_EQ(r.out, onText);

    // An entry for another executable is off, and "on" replaces it.
    home.write(QStringLiteral("config/autostart/tempolin.desktop"),
        "[Desktop Entry]\nType=Application\nName=Tempolin\nExec=/opt/old/tempolin\n");
    r = run({QStringLiteral("--autostart")});
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("off"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("/opt/old/tempolin")));
    // Off for this copy is off already: the entry of the other copy still starts it at login.
    r = run({QStringLiteral("--autostart"), QStringLiteral("off")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("off"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QStringLiteral("/opt/old/tempolin"))) << r.out.toStdString();
    // The foreign entry is left as it was: off removes an entry for this executable, not one that
    // starts another.
    EXPECT_EQ(execLine(autostartFile), QByteArray("Exec=/opt/old/tempolin"));
    run({QStringLiteral("--autostart"), QStringLiteral("on")});
    EXPECT_EQ(run({QStringLiteral("--autostart")}).out, onText);

    // Now the entry names this executable, so off does delete the file, unlike above.
    r = run({QStringLiteral("--autostart"), QStringLiteral("off")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_FALSE(QFile::exists(autostartFile));
    EXPECT_EQ(run({QStringLiteral("--autostart")}).out, QStringLiteral("off\n"));
    // Off twice is no error.
    EXPECT_EQ(run({QStringLiteral("--autostart"), QStringLiteral("off")}).exitCode, 0);

    r = run({QStringLiteral("--autostart"), QStringLiteral("maybe")});
    // An unknown word is a usage error: status 2 and a single line.
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.err.count(QLatin1Char('\n')), 1);
}

TEST_F(DesktopTest, InstallDesktopAddsTheMenuEntryAndTheIcon)
{
    const Outcome r = run({QStringLiteral("--install-desktop")});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    ASSERT_TRUE(QFile::exists(applicationsFile));
    expectValid(applicationsFile);
    // The menu entry needs the same double escaping as the autostart entry.
    EXPECT_TRUE(execLine(applicationsFile).contains("my \\\\\"radio\\\\\" timer"));
    const QByteArray icon = home.read(iconFile);
    // The hex escape ends before the P, which is no hex digit, so the literal is the byte 0x89
    // followed by PNG, the first four bytes of a PNG file.
    EXPECT_TRUE(icon.startsWith("\x89PNG")) << "the icon is a PNG";
    // Adding the menu entry must not switch on the start at login.
    EXPECT_FALSE(QFile::exists(autostartFile));
}

} // namespace
