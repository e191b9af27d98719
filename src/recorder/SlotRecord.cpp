#include "recorder/SlotRecord.h"

#include "platform/AppError.h"
#include "platform/Convert.h"
#include "platform/FileReplace.h"
#include "platform/ProfileFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

#include <unistd.h>

namespace {

const QString kSection = QStringLiteral("Recorder");

// A fixed form, whatever the user's locale: the file is read back by the program, not shown.
QString timeText(TDateTime value)
{
    const DateTimeUtil::Parts p = DateTimeUtil::decode(value);
    return QString::asprintf(
        "%04d/%02d/%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
}

// The pattern covers the whole text with fixed digit counts, so a missing or cut-off value gives
// nullopt. A well-formed but impossible date such as 2024/02/31 passes it and is left to
// tryEncode.
std::optional<TDateTime> parseTime(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4})/(\\d{2})/(\\d{2}) (\\d{2}):(\\d{2}):(\\d{2})$"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    return DateTimeUtil::tryEncode(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
        m.captured(4).toInt(), m.captured(5).toInt(), m.captured(6).toInt());
}

// The record's text stops at seconds, so a start read back may lack the milliseconds of the one in
// the table: 5400 and 5999 ms both count as second 5.
bool sameSecond(TDateTime a, TDateTime b)
{
    return DateTimeUtil::toMilliseconds(a) / 1000 == DateTimeUtil::toMilliseconds(b) / 1000;
}

// canonicalFilePath is empty for a file that does not exist; the cleaned path then stands in, so
// the search still has a text to compare.
QString canonical(const QString &path)
{
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? QDir::cleanPath(path) : c;
}

// Wine names a Unix path "Z:\\work\\prog\\01\\tunra70.exe" in its processes' command lines.
QString unixFormOf(QString argument)
{
    // Backslashes are changed only behind the drive prefix, since in a plain Unix path a backslash
    // is an ordinary character. "Z:\work\01\a.exe" becomes "/work/01/a.exe". The size test comes
    // first because argument[2] is read below.
    if (argument.size() > 2
        && (argument.startsWith(QLatin1String("Z:")) || argument.startsWith(QLatin1String("z:")))
        && (argument[2] == QLatin1Char('\\') || argument[2] == QLatin1Char('/'))) {
        argument.remove(0, 2);
        argument.replace(QLatin1Char('\\'), QLatin1Char('/'));
    }
    return QDir::cleanPath(argument);
}

// The exe link settles a native program. Under Wine it names Wine's own loader, so the arguments
// are searched as well, as they are when the link cannot be read.
bool runs(const QString &procFolder, const QStringList &program)
{
    const QString exe = QFile::symLinkTarget(procFolder + QStringLiteral("/exe"));
    if (!exe.isEmpty() && program.contains(exe))
        return true;
    QFile cmdline(procFolder + QStringLiteral("/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = cmdline.read(64 * 1024);
    // The arguments are separated by NUL, and one follows the last argument too, so the split
    // leaves an empty piece that has to be skipped.
    for (const QByteArray &argument : bytes.split('\0')) {
        if (!argument.isEmpty() && program.contains(unixFormOf(QFile::decodeName(argument))))
            return true;
    }
    return false;
}

} // namespace

QString SlotRecordPath(const QString &slotFolder)
{
    return slotFolder + QStringLiteral("/tempolin.run");
}

void WriteSlotRecord(const QString &path, const SlotRecord &record)
{
    // Formed in memory under a name no file has, then put in place in one step: nothing of an
    // earlier record remains, and a crash leaves the old record or the new one.
    ProfileFile file(path + QStringLiteral(".new"));
    file.writeString(kSection, QStringLiteral("State"),
        record.launching ? QStringLiteral("launching") : QStringLiteral("running"));
    file.writeString(kSection, QStringLiteral("Pid"), QString::number(record.pid));
    file.writeString(kSection, QStringLiteral("ProcessStart"), QString::number(record.processStart));
    file.writeInteger(kSection, QStringLiteral("Source"), record.source);
    file.writeInteger(kSection, QStringLiteral("File"), record.fileNumber);
    file.writeInteger(kSection, QStringLiteral("Line"), record.line);
    file.writeString(kSection, QStringLiteral("Start"), timeText(record.start));
    file.writeString(kSection, QStringLiteral("End"), timeText(record.end));
    file.writeInteger(kSection, QStringLiteral("PowerOff"), record.powerOff);
    file.writeString(kSection, QStringLiteral("Program"), record.program);
    file.writeString(kSection, QStringLiteral("BootId"), record.bootId);
    if (record.quitAt)
        file.writeString(kSection, QStringLiteral("QuitAt"), timeText(*record.quitAt));
    if (record.endedAt)
        file.writeString(kSection, QStringLiteral("EndedAt"), timeText(*record.endedAt));
    // A write cut short by a crash left its temporary file beside the record; this one takes it
    // away, also when no record was put in place before.
    RemoveSaveLeftovers(path);
    if (!ReplaceFileContent(path, file.content()))
        throw AppError(path + QStringLiteral(" に書き込めません"));
}

std::optional<SlotRecord> ReadSlotRecord(const QString &path)
{
    if (!QFile::exists(path))
        return std::nullopt;
    const ProfileFile file(path);
    const QString none;
    bool pidOk = false, startOk = false;
    SlotRecord r;
    r.pid = static_cast<pid_t>(file.readString(kSection, QStringLiteral("Pid"), none).toInt(&pidOk));
    r.processStart = file.readString(kSection, QStringLiteral("ProcessStart"), none).toULongLong(&startOk);
    r.launching = file.readString(kSection, QStringLiteral("State"), none) == QStringLiteral("launching");
    r.source = file.readInteger(kSection, QStringLiteral("Source"), 0);
    r.fileNumber = file.readInteger(kSection, QStringLiteral("File"), 0);
    r.line = file.readInteger(kSection, QStringLiteral("Line"), 0);
    r.powerOff = file.readInteger(kSection, QStringLiteral("PowerOff"), 0);
    r.program = file.readString(kSection, QStringLiteral("Program"), none);
    r.bootId = file.readString(kSection, QStringLiteral("BootId"), none);
    const auto start = parseTime(file.readString(kSection, QStringLiteral("Start"), none));
    const auto end = parseTime(file.readString(kSection, QStringLiteral("End"), none));
    r.quitAt = parseTime(file.readString(kSection, QStringLiteral("QuitAt"), none));
    r.endedAt = parseTime(file.readString(kSection, QStringLiteral("EndedAt"), none));
    const bool processKnown = pidOk && startOk && r.pid > 0;
    if (r.source <= 0 || !start || !end || (r.launching ? r.program.isEmpty() : !processKnown))
        return std::nullopt;
    r.start = *start;
    r.end = *end;
    return r;
}

QString ReadBootId(const QString &file)
{
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(source.read(64)).trimmed();
}

std::optional<TDateTime> ReadBootTime(const QString &file, TDateTime now)
{
    QFile source(file);
    if (!source.open(QIODevice::ReadOnly))
        return std::nullopt;
    // "350735.47 234388.90": the seconds since the boot, then the idle seconds of all processors.
    const QList<QByteArray> fields = source.read(128).simplified().split(' ');
    bool ok = false;
    const double seconds = fields.value(0).toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0)
        return std::nullopt;
    return DateTimeUtil::fromMilliseconds(DateTimeUtil::toMilliseconds(now) - std::llround(seconds * 1000));
}

SlotRecord MakeSlotRecord(const NextStart &next, const QString &program, const ReservationTable &reservations,
    const QString &bootId)
{
    SlotRecord r;
    r.launching = true;
    r.source = next.source;
    r.start = next.start;
    r.end = DateTimeUtil::addSeconds(next.start, std::int64_t(strToIntDef(next.duration, 0)) * 60);
    r.powerOff = next.powerOff;
    r.program = program;
    r.bootId = bootId;
    if (next.isReservation() && next.recordNumber >= 1 && next.recordNumber <= reservations.count()) {
        r.fileNumber = reservations.record(next.recordNumber).fileNumber;
        r.line = reservations.record(next.recordNumber).line;
    }
    return r;
}

SlotRecord CompletedSlotRecord(SlotRecord record, const Process &process, quint64 processStart)
{
    record.launching = false;
    record.pid = process.pid();
    record.processStart = processStart;
    return record;
}

void MarkSlotRecordsQuit(const SlotTable &slotTable, TDateTime quitAt)
{
    for (int n = 1; n <= SlotTable::SLOT_COUNT; ++n) {
        const RecorderSlot &slot = slotTable.slot(n);
        if (!slot.isBusy() || slot.recordFile.isEmpty())
            continue;
        std::optional<SlotRecord> record = ReadSlotRecord(slot.recordFile);
        if (!record)
            continue;
        record->quitAt = quitAt;
        try {
            WriteSlotRecord(slot.recordFile, *record);
        } catch (const AppError &) {
            // Left unmarked: a later start of another boot may take the recording for cut short.
        }
    }
}

void MarkSlotRecordEnded(const SlotTable &slotTable, int slot, TDateTime endedAt)
{
    if (slot < 1 || slot > SlotTable::SLOT_COUNT)
        return;
    const RecorderSlot &s = slotTable.slot(slot);
    if (!s.isBusy() || s.recordFile.isEmpty())
        return;
    std::optional<SlotRecord> record = ReadSlotRecord(s.recordFile);
    if (!record)
        return; // collected already, or never written
    record->endedAt = endedAt;
    try {
        WriteSlotRecord(s.recordFile, *record);
    } catch (const AppError &) {
        // Left unmarked: a stop before the next tick may be taken for one that cut it short.
    }
}

std::vector<pid_t> ProcessesRunning(const QString &program)
{
    std::vector<pid_t> found;
    // Both forms are wanted: the exe link shows the path with symbolic links resolved, while a
    // command line keeps it as it was given.
    const QStringList wanted{canonical(program), QDir::cleanPath(program)};
    const pid_t self = ::getpid();
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool ok = false;
        const pid_t pid = static_cast<pid_t>(entry.toInt(&ok));
        // Entries of /proc that are not numbers are not processes, and this program itself must
        // not be taken for a recorder.
        if (!ok || pid <= 0 || pid == self)
            continue;
        if (runs(QStringLiteral("/proc/") + entry, wanted))
            found.push_back(pid);
    }
    std::sort(found.begin(), found.end());
    return found;
}

namespace {

// The process of a record: the one it names, or for a launch cut short the slot's recorder
// found running; then the record is completed with it.
Process recorderOf(SlotRecord &record, const QString &path)
{
    if (!record.launching)
        return Process::adopt(record.pid, record.processStart);
    // The one started first: under Wine the starter, whose end is the recorder's end.
    std::vector<std::pair<quint64, pid_t>> running;
    for (const pid_t pid : ProcessesRunning(record.program)) {
        // A process may end between the search and this call; without a start time it is left out.
        if (const std::optional<quint64> started = Process::startTimeOf(pid))
            running.emplace_back(*started, pid);
    }
    std::sort(running.begin(), running.end());
    for (const auto &[started, pid] : running) {
        Process process = Process::adopt(pid, started);
        if (!process.isValid())
            continue;
        // The caller's record is completed through the reference even when the write below fails;
        // a failed write does not keep the recorder from being adopted.
        record = CompletedSlotRecord(record, process, started);
        try {
            WriteSlotRecord(path, record);
        } catch (const AppError &) {
            // Found again by the same search at the next start.
        }
        return process;
    }
    return Process();
}

} // namespace

std::vector<int> AdoptRunningRecorders(const QString &programFolder, RecorderContext &ctx,
    const QString &bootIdFile, std::vector<SlotRecord> *earlierBoot, std::vector<GoneRecorder> *goneThisBoot)
{
    const QString bootId = ReadBootId(bootIdFile);
    std::vector<int> adopted;
    // Every slot, not only those a launch may use now: with Process_max lowered since the run that
    // launched it, a recorder left out would have its start launched a second time.
    for (int n = 1; n <= SlotTable::SLOT_COUNT; ++n) {
        if (ctx.slotTable.slot(n).isBusy())
            continue;
        const QString path = SlotRecordPath(SlotTable::slotFolder(programFolder, n));
        if (!QFile::exists(path))
            continue;
        std::optional<SlotRecord> record = ReadSlotRecord(path);
        // A recorder of an earlier boot ended with it, and its pid and start time, counted from
        // that boot, may name a process of this one.
        const bool otherBoot
            = record && !record->bootId.isEmpty() && !bootId.isEmpty() && record->bootId != bootId;
        Process process = record && !otherBoot ? recorderOf(*record, path) : Process();
        if (!process.isValid()) {
            QFile::remove(path); // its recorder is gone (or the record is unreadable)
            if (otherBoot && earlierBoot)
                earlierBoot->push_back(*record);
            else if (record && !otherBoot && goneThisBoot)
                goneThisBoot->push_back({n, *record});
            continue;
        }
        if (record->quitAt) {
            record->quitAt.reset();
            try {
                WriteSlotRecord(path, *record);
            } catch (const AppError &) {
                // The mark stays: a stop of the computer under this run is then judged as after a quit.
            }
        }
        NextStart next;
        next.source = record->source;
        next.start = record->start;
        next.powerOff = record->powerOff;
        // Its own file and line, also when the table no longer has it.
        next.fileNumber = record->fileNumber;
        next.line = record->line;
        if (next.isReservation()) {
            // A reservation whose start has passed was not read again; then nothing is marked.
            // Among those of the same start its own file and line come first: marking another
            // one would launch this start a second time and never launch that one.
            // One elsewhere (its file rewritten, the reservation moved to another file) is taken
            // for it only with the recording's length: one of another length is another
            // recording that happens to start then, and marked it would never be launched.
            const std::int64_t minutes = (DateTimeUtil::toMilliseconds(record->end)
                                             - DateTimeUtil::toMilliseconds(record->start) + 30'000)
                / 60'000;
            int rank = 0;
            for (int k = 1; k <= ctx.reservations.count() && rank < 3; ++k) {
                const ReservationRecord &r = ctx.reservations.record(k);
                if (r.running || !sameSecond(r.start, record->start))
                    continue;
                const bool sameFile = r.fileNumber == record->fileNumber;
                const int here = sameFile && r.line == record->line ? 3 : sameFile ? 2 : 1;
                if (here < 3 && r.duration != minutes)
                    continue;
                if (here > rank) {
                    rank = here;
                    next.recordNumber = k;
                    next.fileNumber = r.fileNumber;
                    next.line = r.line;
                }
            }
        }
        SetRunningFlag(next.source, next.recordNumber, true, ctx.blockRunning, ctx.reservations);
        ctx.slotTable.fill(n, next, std::move(process));
        ctx.slotTable.slot(n).recordFile = path;
        adopted.push_back(n);
    }
    return adopted;
}
