#include "recorder/SlotRecord.h"

#include "platform/Convert.h"
#include "platform/ProfileFile.h"

#include <QFile>
#include <QRegularExpression>

namespace {

const QString kSection = QStringLiteral("Recorder");

// A fixed form, whatever the user's locale: the file is read back by the program, not shown.
QString timeText(TDateTime value)
{
    const DateTimeUtil::Parts p = DateTimeUtil::decode(value);
    return QString::asprintf(
        "%04d/%02d/%02d %02d:%02d:%02d", p.year, p.month, p.day, p.hour, p.minute, p.second);
}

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

bool sameSecond(TDateTime a, TDateTime b)
{
    return DateTimeUtil::toMilliseconds(a) / 1000 == DateTimeUtil::toMilliseconds(b) / 1000;
}

} // namespace

QString SlotRecordPath(const QString &slotFolder)
{
    return slotFolder + QStringLiteral("/tempolin.run");
}

void WriteSlotRecord(const QString &path, const SlotRecord &record)
{
    // A fresh file each time: nothing of an earlier record may remain in it.
    QFile::remove(path);
    ProfileFile file(path);
    file.writeString(kSection, QStringLiteral("Pid"), QString::number(record.pid));
    file.writeString(kSection, QStringLiteral("ProcessStart"), QString::number(record.processStart));
    file.writeInteger(kSection, QStringLiteral("Source"), record.source);
    file.writeString(kSection, QStringLiteral("Start"), timeText(record.start));
    file.writeString(kSection, QStringLiteral("End"), timeText(record.end));
    file.writeInteger(kSection, QStringLiteral("PowerOff"), record.powerOff);
    file.commit();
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
    r.source = file.readInteger(kSection, QStringLiteral("Source"), 0);
    r.powerOff = file.readInteger(kSection, QStringLiteral("PowerOff"), 0);
    const auto start = parseTime(file.readString(kSection, QStringLiteral("Start"), none));
    const auto end = parseTime(file.readString(kSection, QStringLiteral("End"), none));
    if (!pidOk || !startOk || r.pid <= 0 || r.source <= 0 || !start || !end)
        return std::nullopt;
    r.start = *start;
    r.end = *end;
    return r;
}

SlotRecord MakeSlotRecord(const NextStart &next, const Process &process, quint64 processStart)
{
    SlotRecord r;
    r.pid = process.pid();
    r.processStart = processStart;
    r.source = next.source;
    r.start = next.start;
    r.end = DateTimeUtil::addSeconds(next.start, std::int64_t(strToIntDef(next.duration, 0)) * 60);
    r.powerOff = next.powerOff;
    return r;
}

std::vector<int> AdoptRunningRecorders(const QString &programFolder, qint32 processMax, RecorderContext &ctx)
{
    std::vector<int> adopted;
    const int usable = SlotTable::usableSlots(processMax);
    for (int n = 1; n <= usable; ++n) {
        if (ctx.slotTable.slot(n).isBusy())
            continue;
        const QString path = SlotRecordPath(SlotTable::slotFolder(programFolder, n));
        if (!QFile::exists(path))
            continue;
        const std::optional<SlotRecord> record = ReadSlotRecord(path);
        Process process = record ? Process::adopt(record->pid, record->processStart) : Process();
        if (!process.isValid()) {
            QFile::remove(path); // its recorder is gone (or the record is unreadable)
            continue;
        }
        NextStart next;
        next.source = record->source;
        next.start = record->start;
        next.powerOff = record->powerOff;
        if (next.isReservation()) {
            // A reservation whose start has passed was not read again; then nothing is marked.
            for (int k = 1; k <= ctx.reservations.count(); ++k) {
                const ReservationRecord &r = ctx.reservations.record(k);
                if (!r.running && sameSecond(r.start, record->start)) {
                    next.recordNumber = k;
                    break;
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
