/*
 * Answers the command-line modes that need no window, and loads the window module for a start
 * without a mode. runCommandLine() parses the arguments, refuses combinations that make no sense
 * and passes control to the helper of the one mode asked for, whose result becomes the exit
 * status; an empty result tells main() to go on to runWindowModule(). Results go to standard
 * output and failures to standard error, both as UTF-8. Status 0 means done with nothing to
 * report, 1 a problem found or an action that failed, 2 a usage error or a reservation file that
 * cannot be opened.
 */
#include "app/cli/CommandLine.h"

#include "app/Version.h"
#include "platform/DateTime.h"
#include "platform/DesktopEntry.h"
#include "platform/ProgramPaths.h"
#include "recorder/Listing.h"
#include "recorder/SetupCheck.h"
#include "schedule/ReservationCheck.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>

#include <cstdio>
#include <cstring>
#include <dlfcn.h>

// The program's icon is a resource of the app library; a static library's resources are
// registered by hand, from the global namespace.
static QByteArray programIcon()
{
    Q_INIT_RESOURCE(cli);
    QFile icon(QStringLiteral(":/tempolin-cli/tray32.png"));
    // An icon that does not open gives an empty array, which installEntry() passes on to
    // DesktopEntry::writeIcon() as it is.
    return icon.open(QIODevice::ReadOnly) ? icon.readAll() : QByteArray();
}

namespace {

// Also the status of --check when a file cannot be opened, so a script cannot tell that from a
// mistyped option by the number alone.
constexpr int kUsageError = 2;

void writeTo(std::FILE *stream, const QString &text)
{
    // UTF-8 whatever the locale says, so redirected output has the same bytes everywhere.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

void printLine(const QString &text)
{
    writeTo(stdout, text + QLatin1Char('\n'));
}

void printError(const QString &text)
{
    writeTo(stderr, text + QLatin1Char('\n'));
}

int usageError(const QString &message)
{
    printError(QStringLiteral("tempolin: ") + message);
    return kUsageError;
}

int listStarts(int days)
{
    const Listing listing = ListComingStarts(ProgramPaths::settingsFilePath(), SystemClock().now(), days);
    // Written in pieces of some 16,000 characters: a year's listing at once would double the
    // program's memory.
    constexpr qsizetype kPiece = 16 * 1024;
    QString text;
    // The extra 1024 characters hold the line that crosses the limit: at 16,383 characters the
    // text is still below kPiece, and a line of 200 with its newline brings it to 16,584, within
    // the 17,408 reserved.
    text.reserve(kPiece + 1024);
    const auto write = [&text] {
        const QByteArray out = text.toUtf8();
        std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
        // truncate(0) keeps the reserved memory for the next piece, where clear() would give it
        // back.
        text.truncate(0);
    };
    for (const ListedStart &start : listing.starts) {
        AppendListedStartLine(text, start);
        text += QLatin1Char('\n');
        if (text.size() >= kPiece)
            write();
    }
    // The last lines, which did not fill a piece; with no starts at all this writes nothing.
    write();
    // Standard output is buffered and standard error is not: without the flush, the errors could
    // appear in the middle of the listing when both go to the same place.
    std::fflush(stdout);
    for (const QString &error : listing.errors)
        printError(error);
    // The starts are printed even when there are errors; only the status and standard error tell
    // that something failed.
    return listing.errors.isEmpty() ? 0 : 1;
}

int checkFiles(const QStringList &files)
{
    // Taken once, so that all files are checked against the same moment.
    const TDateTime moment = SystemClock().now();
    bool anyError = false;
    bool unreadable = false;
    for (const QString &file : files) {
        ReservationCheck check = CheckReservationFile(file, moment);
        // Before the lines are made and the errors counted, so that both take in what the folder
        // check adds.
        AddFolderProblems(check);
        const QStringList lines = ReservationCheckLines(check);
        // A file that does not open has its lines sent to standard error and does not stop the
        // check of the files after it.
        if (!check.opened) {
            unreadable = true;
            printError(lines.join(QLatin1Char('\n')));
            continue;
        }
        anyError = anyError || check.errorCount() > 0;
        for (const QString &line : lines)
            printLine(line);
    }
    // The worse result wins: with one file that has errors and another that cannot be opened the
    // status is 2, though the first file's lines were printed.
    return unreadable ? kUsageError : anyError ? 1 : 0;
}

// The program folder's setup as the window would run it: one line per problem, "OK" when none.
int checkSetup()
{
    const std::vector<SetupProblem> problems = CheckProgramSetup(
        ProgramPaths::settingsFilePath(), ProgramPaths::programFolder(), SystemClock().now());
    for (const SetupProblem &problem : problems)
        printLine(SetupProblemLine(problem));
    if (problems.empty())
        printLine(QStringLiteral("OK"));
    return problems.empty() ? 0 : 1;
}

// The entry and the icon it names; 1 with the error on standard error when one cannot be written
// or the desktop could not start the executable from its path, and then nothing is written.
int installEntry(const QString &entryFile)
{
    const QString executable = ProgramPaths::executablePath();
    // Each step runs only while error is still empty, so the first failure is the one reported.
    // The entry comes last: when the icon cannot be written, no entry is written that names it.
    QString error = DesktopEntry::unusablePathText(executable);
    if (error.isEmpty())
        error = DesktopEntry::writeIcon(programIcon());
    if (error.isEmpty())
        error = DesktopEntry::writeEntry(entryFile, executable);
    if (!error.isEmpty()) {
        printError(error);
        return 1;
    }
    printLine(entryFile);
    return 0;
}

// An installed program's menu entry came with its package; a second one in the user's folder
// would show it twice.
int installMenuEntry()
{
    const QString installed = ProgramPaths::installedMenuEntry();
    // Both tests are needed: an installed program whose packaged entry is missing still gets one
    // in the user's folder.
    if (ProgramPaths::isInstalled() && QFile::exists(installed)) {
        printLine(
            QStringLiteral("インストールされた Tempolin のメニュー項目はすでにあります：%1").arg(installed));
        return 0;
    }
    return installEntry(DesktopEntry::applicationsFile());
}

// Expects nothing, "on" or "off", as runCommandLine() has checked; any other word would be taken
// for "off".
int autostart(const QStringList &positional)
{
    const QString entry = DesktopEntry::autostartFile();
    const QString executable = ProgramPaths::executablePath();
    // An entry that starts another executable does not start this one.
    const QString starts = DesktopEntry::entryExecutable(entry);
    if (positional.isEmpty()) {
        if (starts == executable)
            printLine(QStringLiteral("on: %1").arg(executable));
        else if (starts.isEmpty())
            printLine(QStringLiteral("off"));
        else
            printLine(QStringLiteral("off (%1 starts %2)").arg(entry, starts));
        return 0;
    }
    if (positional.first() == QStringLiteral("on"))
        return installEntry(entry);
    // Nor is it this copy's to remove: the other copy would no longer start at login.
    if (!starts.isEmpty() && starts != executable) {
        printLine(QStringLiteral("off (%1 starts %2; left as it is)").arg(entry, starts));
        return 0;
    }
    // Reached when the entry starts this executable or names none. A file that is not there counts
    // as off already, so "off" given twice succeeds twice.
    if (QFile::exists(entry) && !QFile::remove(entry)) {
        printError(QStringLiteral("%1 を削除できません").arg(entry));
        return 1;
    }
    printLine(QStringLiteral("off"));
    return 0;
}

// Options that Qt's own GUI start understands; they reach the window untouched.
void addQtWindowOptions(QCommandLineParser &parser)
{
    // These take a value, and the parser has to know it: otherwise the "offscreen" of "-platform
    // offscreen" would be left over as a positional argument and refused as unexpected.
    for (const char *name :
        {"platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
            "qwindowtitle", "display", "geometry", "style", "stylesheet", "session", "name", "title"}) {
        QCommandLineOption option(QString::fromLatin1(name), QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    // These stand alone; declared with a value, they would swallow the argument after them.
    for (const char *name : {"reverse", "widgetcount", "nograb", "dograb", "sync"}) {
        QCommandLineOption option(QString::fromLatin1(name));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

} // namespace

QStringList argumentsOf(int argc, char **argv)
{
    QStringList arguments;
    arguments.reserve(argc);
    // The program's own name at index 0 stays in the list, because QCommandLineParser::parse()
    // skips the first entry.
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

std::optional<int> runCommandLine(const QStringList &arguments)
{
    QCoreApplication::setApplicationName(QStringLiteral("tempolin"));
    QCommandLineParser parser;
    // "-platform offscreen" as Qt writes it, not as the letters p, l, a ...
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(QStringLiteral(
        "Weekly timer for the Tunra recorder. Without options it opens its window; the options below\n"
        "answer without a window. Settings are read from tempolin.ini beside the executable."));
    const QCommandLineOption help(
        {QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(
        {QStringLiteral("v"), QStringLiteral("version")}, QStringLiteral("Show the version and exit."));
    const QCommandLineOption list(QStringLiteral("list"),
        QStringLiteral("Print the coming starts, one per line, TAB-separated: start, end, source, folder, "
                       "RecFilePre, power-off, and \"over\" when no recorder slot would be free. "
                       "Exit status 1 when a reservation file fails to read."));
    const QCommandLineOption days(QStringLiteral("days"),
        QStringLiteral("With --list: how many days ahead (default %1, at most %2).")
            .arg(LISTING_DEFAULT_DAYS)
            .arg(LISTING_MAX_DAYS),
        QStringLiteral("N"));
    const QCommandLineOption check(QStringLiteral("check"),
        QStringLiteral("Read each FILE as a reservation file and print every problem with its line "
                       "(save folders included), then a summary per file. Exit status 1 when a file has an "
                       "error, 2 when a file cannot be opened. Without FILE: check the program folder's "
                       "setup (recorder, blocks that are on, date range, reservation files, save and slot "
                       "folders), one line per problem as WHERE: message, \"OK\" when there is none; exit "
                       "status 1 on a problem."));
    const QCommandLineOption autostartOption(QStringLiteral("autostart"),
        QStringLiteral("Start Tempolin at login: \"--autostart on\" writes the desktop's autostart entry for "
                       "this executable, \"--autostart off\" removes it, \"--autostart\" alone tells whether "
                       "it is on."));
    const QCommandLineOption installDesktop(QStringLiteral("install-desktop"),
        QStringLiteral("Add Tempolin to the desktop's applications menu, with its icon."));
    parser.addOptions({help, version, list, days, check, autostartOption, installDesktop});
    parser.addPositionalArgument(QStringLiteral("FILE"),
        QStringLiteral("With --check: reservation files. With --autostart: on or off."),
        QStringLiteral("[FILE...]"));
    addQtWindowOptions(parser);

    // parse() only reports a failure, where process() would print it and end the program by
    // itself, and needs an application object.
    if (!parser.parse(arguments))
        return usageError(parser.errorText());

    const QStringList positional = parser.positionalArguments();
    // Counts the modes given: "--list --check" makes 2 and is refused, and 0 lets the window
    // start.
    const int modes = int(parser.isSet(help)) + int(parser.isSet(version)) + int(parser.isSet(list))
        + int(parser.isSet(check)) + int(parser.isSet(autostartOption)) + int(parser.isSet(installDesktop));
    if (modes > 1)
        return usageError(QStringLiteral(
            "give only one of --help, --version, --list, --check, --autostart and --install-desktop"));
    if (parser.isSet(days) && !parser.isSet(list))
        return usageError(QStringLiteral("--days goes with --list"));
    // Handled before the general test of positional arguments, which would refuse its "on" and
    // "off".
    if (parser.isSet(autostartOption)) {
        if (positional.size() > 1
            || (positional.size() == 1 && positional.first() != QStringLiteral("on")
                && positional.first() != QStringLiteral("off")))
            return usageError(QStringLiteral("--autostart takes on, off or nothing"));
        return autostart(positional);
    }
    if (!positional.isEmpty() && !parser.isSet(check))
        return usageError(QStringLiteral("unexpected argument '%1'").arg(positional.first()));
    if (parser.isSet(installDesktop))
        return installMenuEntry();

    if (parser.isSet(help)) {
        // Without an application object Qt does not know the program's name.
        writeTo(stdout,
            parser.helpText().replace(QStringLiteral("<executable_name>"), QStringLiteral("tempolin")));
        return 0;
    }
    if (parser.isSet(version)) {
        printLine(ProgramVersionText());
        printLine(QStringLiteral("プログラムフォルダ：") + ProgramPaths::programFolder());
        return 0;
    }
    if (parser.isSet(list)) {
        int dayCount = LISTING_DEFAULT_DAYS;
        if (parser.isSet(days)) {
            bool ok = false;
            dayCount = parser.value(days).toInt(&ok);
            // A text that is no number clears ok, and 0, negative numbers and those above
            // LISTING_MAX_DAYS fail the range, so listStarts() gets at least 1 day.
            if (!ok || dayCount < 1 || dayCount > LISTING_MAX_DAYS)
                return usageError(
                    QStringLiteral("--days expects a number from 1 to %1").arg(LISTING_MAX_DAYS));
        }
        return listStarts(dayCount);
    }
    if (parser.isSet(check)) {
        if (positional.isEmpty())
            return checkSetup();
        return checkFiles(positional);
    }
    // No mode was given, at most options for Qt's window start, so main() goes on to the window.
    return std::nullopt;
}

int runWindowModule(int argc, char **argv)
{
    const QString path = ProgramPaths::windowModulePath();
    // Never unloaded: the window's objects and their clean-up at exit live in it.
    void *module = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW has resolved the module's functions by now, so a missing one shows up as a failed
    // load with a reason and not as a crash later on.
    void *entry = module ? ::dlsym(module, "tempolin_window_main") : nullptr;
    if (!entry) {
        // Holds the reason of whichever call failed last, and reading it clears it. It can be null
        // when the symbol was found but its address is null, hence the text to fall back on.
        const char *reason = ::dlerror();
        printError(
            QStringLiteral("tempolin: ウィンドウのモジュール %1 を読み込めません：%2")
                .arg(path, reason ? QString::fromLocal8Bit(reason) : QStringLiteral("入口がありません")));
        return 1;
    }
    // This type has to be kept equal to that of tempolin_window_main by hand: dlsym() gives a bare
    // address, and the compiler cannot compare the two.
    int (*run)(int, char **) = nullptr;
    static_assert(sizeof run == sizeof entry);
    // The bytes are copied because standard C++ does not promise a cast from an object pointer to
    // a function pointer; the assertion above makes sure that the sizes agree.
    std::memcpy(&run, &entry, sizeof run);
    return run(argc, argv);
}
