// A seeded soak of the whole window over simulated days: random blocks, reservation files that
// change while the program runs, ticks at their period with suspends and restarts in between,
// and stand-in recorders that end when the soak says. Every start the days hold must be recorded
// once or reported, and nothing launched outside its window or with a wrong job.
#include "FormTestSupport.h"

#include "platform/ProfileFile.h"
#include "recorder/SlotRecord.h"
#include "support/SeededRandom.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <utime.h>

using namespace DateTimeUtil;

namespace {

constexpr std::int64_t kSecondMs = 1000, kMinuteMs = 60'000,
                       kNever = std::numeric_limits<std::int64_t>::max();

using Random = SeededRandom;

// One start as the user knows it: a block's number, or a reservation file and line, and its moment.
struct StartId {
    int source = 0; // 1..5 a block, SOURCE_RESERVATION a reservation
    int file = 0;
    int line = 0;
    std::int64_t startMs = 0;
    bool isBlock() const { return source < SOURCE_RESERVATION; }
    friend auto operator<=>(const StartId &, const StartId &) = default;
};

// What a start's job must say.
struct StartFacts {
    StartId id;
    int minutes = 0;
    QString folder;
    QString recFilePre;
};

std::string timeString(std::int64_t ms)
{
    return toText(fromMilliseconds(ms)).toStdString();
}

std::string describe(const StartId &id)
{
    std::ostringstream out;
    if (id.isBlock())
        out << "block " << id.source;
    else
        out << "file " << id.file << " line " << id.line;
    out << " at " << timeString(id.startMs);
    return out.str();
}

QString two(int value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

// "yyyy/MM/dd HH:mm" or with seconds, as a programme guide writes it.
QString reservationTime(std::int64_t ms)
{
    const Parts p = decode(fromMilliseconds(ms));
    QString text = QStringLiteral("%1/%2/%3 %4:%5")
                       .arg(QString::number(p.year), two(p.month), two(p.day), two(p.hour), two(p.minute));
    if (p.second != 0)
        text += QLatin1Char(':') + two(p.second);
    return text;
}

struct BlockDef {
    bool on = false;
    std::array<bool, 7> days{}; // Monday first
    int minuteOfDay = 0;
    int minutes = 1;
};

struct Line {
    std::int64_t startMs = 0; // 0: a comment
    int minutes = 1;
    QString folder;
};

// How a launched recorder ends.
enum class Fate { Records, EndsEarly, CutShort, RunsLate };

struct Recorder {
    StartId id;
    int slot = 0;
    pid_t pid = 0;
    int instance = 0; // the run of the program that launched it
    std::int64_t launchedAt = 0;
    std::int64_t endAt = kNever; // when it ends
    std::int64_t jobEndAt = 0; // the end of the recording its job asks for
    bool ended = false;
    bool seen = false; // a running program saw it end
    bool adopted = false; // a later run of the program took it back
    std::optional<int> heldBy; // the run that holds its slot until it collects it
    std::optional<std::int64_t> collectedAt;
    int collectedBy = 0; // the run that collected it
    bool recordedThroughStart() const { return endAt >= id.startMs; }
};

struct HistoryLine {
    std::int64_t atMs = 0;
    QString event;
    QString details;
};

QString field(const QString &details, const QString &name)
{
    const QString key = name + QStringLiteral("=\"");
    const qsizetype at = details.indexOf(key);
    if (at < 0)
        return QString();
    const qsizetype from = at + key.size();
    return details.mid(from, details.indexOf(QLatin1Char('"'), from) - from);
}

std::int64_t historyTime(const QString &text)
{
    const QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return toMilliseconds(encode(t.date().year(), t.date().month(), t.date().day(), t.time().hour(),
        t.time().minute(), t.time().second()));
}

class Soak {
public:
    Soak(std::uint32_t seed)
        : m_seed(seed)
        , m_random(seed)
    {
    }

    ~Soak()
    {
        m_form.reset();
        for (Recorder &r : m_recorders) {
            if (!r.ended) {
                ::kill(r.pid, SIGKILL);
                ::waitpid(r.pid, nullptr, 0);
            }
        }
        reapEnded();
        ProgramPaths::setExecutablePath(QString());
    }

    void run();

private:
    // The recorders that ended and that no program waits for any more, reaped as the parent of a
    // program that ended would have them reaped. One reaped already does not hold its pid.
    void reapEnded()
    {
        for (const Recorder &r : m_recorders)
            if (r.ended)
                ::waitpid(r.pid, nullptr, WNOHANG);
    }

    // ---- Set-up ----
    void makeCase();
    void writeSettings();
    void writeFile(int number);
    void startProgram();

    // ---- The run ----
    void tickAt(std::int64_t clockMs);
    void endRecordersUntil(std::int64_t clockMs);
    void endRecorder(Recorder &r);
    int launch(const NextStart &next);
    void maybeEditFile(std::int64_t clockMs);
    std::int64_t nextInteresting(std::int64_t fromMs) const;

    // ---- The expected outcome ----
    // Each start with its line as it was when the start came; anyVersion: as any version had it.
    std::vector<StartFacts> startsBetween(
        std::int64_t fromMs, std::int64_t toMs, bool anyVersion = false) const;
    std::optional<StartFacts> factsOf(const StartId &id) const;
    std::int64_t lastClose(const StartId &id) const // the last tick now that may launch it
    {
        return id.isBlock() ? id.startMs + 999 : id.startMs;
    }
    std::int64_t firstOpen(const StartId &id) const
    {
        return id.startMs - std::int64_t(m_preIdol2) * 1000 - 999;
    }
    const std::vector<Line> &contentAt(int file, std::int64_t ms) const;
    void check();

    std::string where() const { return "seed " + std::to_string(m_seed); }
    std::string contentsText(int file) const
    {
        std::string text;
        if (file < 1 || file > m_fileCount)
            return text;
        for (const auto &[since, lines] : m_contents[static_cast<size_t>(file - 1)]) {
            text += "\n since " + timeString(since) + ":";
            for (const Line &l : lines)
                text += " [" + (l.startMs ? timeString(l.startMs) : std::string("#")) + "]";
        }
        return text;
    }
    std::string downText() const
    {
        std::string text;
        for (const auto &[from, to] : m_down)
            text += " down " + timeString(from) + " .. " + timeString(to);
        return text;
    }

    std::uint32_t m_seed;
    Random m_random;
    TempDir m_dir;
    FakeClock m_clock;
    std::unique_ptr<TForm1> m_form;
    int m_instance = 0;

    qint32 m_preIdol1 = 30, m_preIdol2 = 180, m_timerInterval = 60, m_processMax = 2;
    std::int64_t m_period = 60'000;
    std::int64_t m_firstMs = 0, m_endMs = 0; // the simulated stretch of the clock
    std::int64_t m_rangeLastMs = kNever;
    QString m_rangeEnd; // end_yyyy, end_mm, end_dd in the settings
    std::array<BlockDef, BLOCK_COUNT> m_blocks{};
    int m_fileCount = 0;
    std::array<QString, 3> m_filePaths, m_overrides;
    // Each file's contents, and since when.
    std::array<std::vector<std::pair<std::int64_t, std::vector<Line>>>, 3> m_contents;
    const std::int64_t m_stampBase = QDateTime::currentSecsSinceEpoch() - 10;
    int m_stampCount = 0;

    std::vector<Recorder> m_recorders;
    struct LaunchSeen {
        StartId id;
        std::int64_t clockMs;
        int slot;
        size_t recorder; // into m_recorders
    };
    std::vector<LaunchSeen> m_launches;
    std::vector<std::pair<StartId, std::int64_t>> m_noSlot; // hook calls that found no slot
    std::vector<std::int64_t> m_moments; // ticks, starts and resumes: when the program looks at the clock
    std::vector<std::pair<std::int64_t, std::int64_t>> m_down; // the program not running, from .. to
    std::int64_t m_tickClockMs = 0;
};

void Soak::makeCase()
{
    Random &r = m_random;
    m_preIdol1 = qint32(r.chance(6) ? r.between(-20, -1) : r.between(0, 60));
    m_preIdol2 = qint32(r.between(30, 300));
    m_timerInterval = qint32(r.between(15, 120));
    m_processMax = qint32(r.between(1, 3));
    m_period = std::int64_t(std::min(m_timerInterval, m_preIdol2)) * 1000;

    // Monday 2 May 2011, some time in the day.
    m_firstMs = toMilliseconds(encode(2011, 5, 2, 0, 0)) + r.between(6 * 60, 20 * 60) * kMinuteMs
        + r.below(60) * kSecondMs;
    m_endMs = m_firstMs + r.between(2, 3) * kMsPerDay;
    if (r.chance(5)) {
        // A date range that ends in the stretch.
        const Parts p = decode(fromMilliseconds(m_firstMs + kMsPerDay));
        m_rangeEnd = QStringLiteral("end_yyyy=%1\nend_mm=%2\nend_dd=%3\n")
                         .arg(QString::number(p.year), QString::number(p.month), QString::number(p.day));
        m_rangeLastMs = toMilliseconds(encode(p.year, p.month, p.day, 23, 59, 59));
    }

    // A few moments of the day that several starts share or lie near, so that they compete for slots.
    std::vector<int> popular;
    for (int k = int(r.between(2, 4)); k > 0; --k)
        popular.push_back(int(r.between(0, 1439)));
    const auto aMinute = [&] {
        const int base = popular[static_cast<size_t>(r.below(std::int64_t(popular.size())))];
        return int((base + (r.chance(2) ? 0 : r.between(-40, 40)) + 1440) % 1440);
    };
    for (BlockDef &b : m_blocks) {
        b.on = !r.chance(4);
        for (bool &day : b.days)
            day = !r.chance(4);
        b.minuteOfDay = aMinute();
        b.minutes = int(r.between(1, 90));
    }
    m_fileCount = int(r.below(4));
    for (int f = 1; f <= m_fileCount; ++f) {
        const size_t i = static_cast<size_t>(f - 1);
        m_filePaths[i] = m_dir.filePath(QStringLiteral("res%1.txt").arg(f));
        if (r.chance(3)) {
            m_overrides[i] = m_dir.filePath(QStringLiteral("over%1").arg(f));
            QDir().mkpath(m_overrides[i]);
        }
        std::vector<Line> lines;
        for (int k = int(r.between(1, 8)); k > 0; --k) {
            Line line;
            if (r.chance(8)) {
                lines.push_back(line); // a comment
                continue;
            }
            // Most in the stretch, some beyond a reading's eight days.
            const std::int64_t day
                = (m_firstMs / kMsPerDay) + (r.chance(6) ? r.between(4, 11) : r.between(0, 3));
            line.startMs
                = day * kMsPerDay + aMinute() * kMinuteMs + (r.chance(3) ? r.between(1, 59) * 1000 : 0);
            line.minutes = int(r.between(1, 60));
            line.folder = m_dir.filePath(QStringLiteral("rec"));
            lines.push_back(line);
        }
        m_contents[i].push_back({0, lines});
    }
}

void Soak::writeSettings()
{
    static const char *const dayKeys[]
        = {"WeekMon", "WeekTue", "WeekWed", "WeekThu", "WeekFri", "WeekSat", "WeekSun"};
    QString ini;
    for (int n = 1; n <= BLOCK_COUNT; ++n) {
        const BlockDef &b = m_blocks[static_cast<size_t>(n - 1)];
        ini += QStringLiteral("[Block%1]\nMode=%2\n").arg(n).arg(b.on ? 0 : 1);
        for (size_t d = 0; d < 7; ++d)
            ini += QStringLiteral("%1=%2\n").arg(QLatin1String(dayKeys[d])).arg(b.days[d] ? 1 : 0);
        ini += QStringLiteral("StartTimeHour=%1\nStartTimeSecond=%2\nminute=%3\nFolder=%4\nPrefix1=B%5x\n"
                              "Prefix2=yymmddhhmm\n")
                   .arg(b.minuteOfDay / 60)
                   .arg(two(b.minuteOfDay % 60))
                   .arg(b.minutes)
                   .arg(m_dir.filePath(QStringLiteral("rec")))
                   .arg(n);
    }
    ini += QStringLiteral("[DEFAULT]\nPreIdol1=%1\nPreIdol2=%2\nTimerInterval=%3\nProcess_max=%4\n")
               .arg(m_preIdol1)
               .arg(m_preIdol2)
               .arg(m_timerInterval)
               .arg(m_processMax);
    static const char *const fileKeys[] = {"YoyakuFile", "YoyakuFile2", "YoyakuFile3"};
    static const char *const folderKeys[] = {"Yoyaku_Dir", "Yoyaku_Dir2", "Yoyaku_Dir3"};
    for (size_t i = 0; i < 3; ++i) {
        if (!m_filePaths[i].isEmpty())
            ini += QStringLiteral("%1=%2\n").arg(QLatin1String(fileKeys[i]), m_filePaths[i]);
        if (!m_overrides[i].isEmpty())
            ini += QStringLiteral("%1=%2\n").arg(QLatin1String(folderKeys[i]), m_overrides[i]);
    }
    ini += QStringLiteral("[DateRange]\n") + m_rangeEnd;
    ini += QStringLiteral("[ZipProgram]\nName1=%1\n")
               .arg(m_dir.filePath(QStringLiteral("tunra/tunra70.exe")));
    m_dir.write(QStringLiteral("tempolin.ini"), ini.toUtf8());
}

void Soak::writeFile(int number)
{
    const size_t i = static_cast<size_t>(number - 1);
    QString text;
    int k = 0;
    for (const Line &line : m_contents[i].back().second) {
        ++k;
        if (line.startMs == 0)
            text += QStringLiteral("# -\n");
        else
            text += QStringLiteral("%1,%2,%3,r%4_%5_,0\n")
                        .arg(reservationTime(line.startMs))
                        .arg(line.minutes)
                        .arg(line.folder)
                        .arg(number)
                        .arg(k);
    }
    m_dir.write(QFileInfo(m_filePaths[i]).fileName(), text.toUtf8());
    // Written a while ago as far as the settling of a change goes, and each time another stamp.
    const std::int64_t seconds = m_stampBase - (++m_stampCount);
    const utimbuf times{seconds, seconds};
    ::utime(QFile::encodeName(m_filePaths[i]).constData(), &times);
}

void Soak::startProgram()
{
    ++m_instance;
    m_form = std::make_unique<TForm1>(m_clock);
    m_form->setSystemBus(QDBusConnection(QStringLiteral("no system bus in widget tests")));
    m_form->setSessionBus(QDBusConnection(QStringLiteral("no session bus in widget tests")));
    m_form->launchHook = [this](const NextStart &next) { return launch(next); };
    m_form->FormCreate();
    if (m_instance == 1) {
        m_form->Button5Click(); // the slot folders
        ASSERT_TRUE(QFile::exists(m_dir.filePath(QStringLiteral("01/tunra70.exe"))));
    }
    m_form->reportMissedSinceLastRun();
    m_form->Timer1->setInterval(0); // the ticks come from the soak alone, at its clock
    m_moments.push_back(toMilliseconds(m_clock.value));
    // The recorders that still run are the new run's.
    for (Recorder &r : m_recorders) {
        r.heldBy = !r.ended && !r.collectedAt ? std::optional<int>(m_instance) : std::nullopt;
        r.adopted = r.adopted || r.heldBy;
    }
}

int Soak::launch(const NextStart &next)
{
    // The slots as the program should see them: the lowest free one, the slot where this start's
    // recorder ended before its start last.
    std::set<int> held;
    std::optional<int> failedHere;
    const StartId id{next.source, next.isBlock() ? 0 : next.fileNumber, next.isBlock() ? 0 : next.line,
        toMilliseconds(next.start)};
    for (const Recorder &r : m_recorders) {
        if (r.heldBy == m_instance && !(r.ended && r.endAt <= m_tickClockMs))
            held.insert(r.slot);
        // The program keeps where it collected a recorder that ended before its start.
        const bool collectedHere
            = r.collectedBy == m_instance || (r.heldBy == m_instance && r.ended && r.endAt <= m_tickClockMs);
        if (r.id == id && collectedHere && r.endAt < r.id.startMs)
            failedHere = r.slot;
    }
    std::vector<int> order;
    for (int s = 1; s <= m_processMax; ++s)
        if (!held.count(s) && s != failedHere)
            order.push_back(s);
    if (failedHere && !held.count(*failedHere) && *failedHere <= m_processMax)
        order.push_back(*failedHere);

    const int slot = m_form->launchRecorder(next);
    if (slot == 0) {
        EXPECT_TRUE(order.empty()) << where() << ": no slot for " << describe(id) << " with " << order.size()
                                   << " free";
        m_noSlot.push_back({id, m_tickClockMs});
        return 0;
    }
    EXPECT_TRUE(!order.empty() && slot == order.front())
        << where() << ": " << describe(id) << " launched into slot " << slot << " at "
        << timeString(m_tickClockMs) << ", expected " << (order.empty() ? 0 : order.front())
        << (failedHere ? " (ended early before)" : "") << downText();

    Recorder r;
    r.id = id;
    r.slot = slot;
    r.pid = m_form->slotTable().slot(slot).process.pid();
    r.instance = m_instance;
    r.heldBy = m_instance;
    r.launchedAt = m_tickClockMs;
    const std::int64_t jobEnd
        = id.startMs / kMinuteMs * kMinuteMs + std::int64_t(next.duration.toInt()) * kMinuteMs;
    r.jobEndAt = jobEnd;
    Fate fate = Fate::Records;
    const int roll = int(m_random.below(20));
    if (roll < 3 && m_tickClockMs < id.startMs)
        fate = Fate::EndsEarly;
    else if (roll == 3)
        fate = Fate::CutShort;
    else if (roll == 4)
        fate = Fate::RunsLate;
    switch (fate) {
    case Fate::Records:
        r.endAt = jobEnd;
        break;
    case Fate::EndsEarly:
        r.endAt = m_random.between(m_tickClockMs, id.startMs - 1);
        break;
    case Fate::CutShort:
        r.endAt = std::max(id.startMs, jobEnd - m_random.between(2, 30) * kMinuteMs);
        break;
    case Fate::RunsLate:
        r.endAt = jobEnd + m_random.between(1, 40) * kMinuteMs;
        break;
    }
    m_launches.push_back({id, m_tickClockMs, slot, m_recorders.size()});
    m_recorders.push_back(r);

    // The job the recorder got.
    const std::optional<StartFacts> facts = factsOf(id);
    EXPECT_TRUE(facts) << where() << ": launched " << describe(id) << ", no such start, at "
                       << timeString(m_tickClockMs) << contentsText(id.file);
    if (facts) {
        ProfileFile job(
            m_dir.filePath(QStringLiteral("%1/tunra.ini").arg(two(slot))), MarklessRule::WindowsAnsi);
        const auto value = [&](const char *key) {
            return job.readString(QStringLiteral("TPNadd"), QString::fromLatin1(key), QString());
        };
        // Seconds do not enter, and the start is read as UTC+9.
        const std::int64_t startSeconds
            = (id.startMs / kMinuteMs * kMinuteMs - kUnixEpochDay * kMsPerDay) / 1000 - 9 * 3600;
        EXPECT_EQ(value("TM_START"), QString::number(startSeconds)) << where() << ": " << describe(id);
        EXPECT_EQ(value("TM_END"), QString::number(startSeconds + facts->minutes * 60))
            << where() << ": " << describe(id);
        EXPECT_EQ(value("RecFolder"), facts->folder) << where() << ": " << describe(id);
        EXPECT_EQ(value("RecFilePre"), facts->recFilePre) << where() << ": " << describe(id);
    }
    return slot;
}

void Soak::endRecorder(Recorder &r)
{
    m_clock.value = fromMilliseconds(std::max(r.endAt, toMilliseconds(m_clock.value)));
    ::kill(r.pid, SIGKILL);
    r.ended = true;
    if (m_form && r.heldBy == m_instance) {
        const int slot = r.slot;
        const pid_t pid = r.pid;
        ASSERT_TRUE(waitFor([&] {
            const RecorderSlot &s = m_form->slotTable().slot(slot);
            return s.process.pid() != pid || s.endSeenAt.has_value();
        })) << where();
        r.seen = true;
    }
    // A recorder that its own program no longer waits for is reaped as its parent would.
    if (r.instance != m_instance || !m_form)
        ::waitpid(r.pid, nullptr, 0);
}

void Soak::endRecordersUntil(std::int64_t clockMs)
{
    for (;;) {
        Recorder *first = nullptr;
        for (Recorder &r : m_recorders)
            if (!r.ended && r.endAt <= clockMs && (!first || r.endAt < first->endAt))
                first = &r;
        if (!first)
            return;
        endRecorder(*first);
    }
}

void Soak::tickAt(std::int64_t clockMs)
{
    endRecordersUntil(clockMs);
    maybeEditFile(clockMs);
    m_clock.value = fromMilliseconds(clockMs);
    m_tickClockMs = clockMs;
    int held = 0;
    for (const Recorder &r : m_recorders)
        held += r.heldBy == m_instance ? 1 : 0;
    EXPECT_EQ(m_form->busyCount(), held) << where() << ": busy slots at " << timeString(clockMs);
    m_form->Timer1Timer();
    m_form->Timer1->setInterval(0);
    m_moments.push_back(clockMs);
    for (Recorder &r : m_recorders) {
        if (r.heldBy == m_instance && r.ended && r.endAt <= clockMs) {
            r.heldBy.reset();
            r.collectedAt = clockMs;
            r.collectedBy = m_instance;
        }
    }
    // Now and then the user closes the error box.
    if (m_random.chance(5))
        m_form->errorBox()->hide();
}

void Soak::maybeEditFile(std::int64_t clockMs)
{
    if (m_fileCount == 0 || !m_random.chance(40))
        return;
    const int number = int(m_random.between(1, m_fileCount));
    const size_t i = static_cast<size_t>(number - 1);
    // Only starts whose launch window is far off change: the reading is then free to come late.
    const std::int64_t margin
        = std::int64_t(std::abs(m_preIdol1) + m_preIdol2) * 1000 + 3 * m_period + 10 * kMinuteMs;
    std::vector<Line> lines = m_contents[i].back().second;
    const auto farOff = [&](const Line &l) { return l.startMs == 0 || l.startMs > clockMs + margin; };
    const std::int64_t firstMinute = (clockMs + margin) / kMinuteMs + 1, lastMinute = m_endMs / kMinuteMs;
    if (firstMinute > lastMinute)
        return;
    Line fresh;
    fresh.startMs = m_random.between(firstMinute, lastMinute) * kMinuteMs;
    fresh.minutes = int(m_random.between(1, 60));
    fresh.folder = m_dir.filePath(QStringLiteral("rec"));
    const int op = int(m_random.below(3));
    if (op == 0 || lines.empty()) {
        lines.push_back(fresh);
    } else {
        Line &line = lines[static_cast<size_t>(m_random.below(std::int64_t(lines.size())))];
        if (!farOff(line))
            return;
        if (op == 1)
            line = fresh;
        else
            line = Line(); // taken out, as a comment
    }
    m_contents[i].push_back({clockMs, lines});
    writeFile(number);
}

const std::vector<Line> &Soak::contentAt(int file, std::int64_t ms) const
{
    const auto &versions = m_contents[static_cast<size_t>(file - 1)];
    const std::vector<Line> *content = &versions.front().second;
    for (const auto &[since, lines] : versions)
        if (since <= ms)
            content = &lines;
    return *content;
}

std::vector<StartFacts> Soak::startsBetween(std::int64_t fromMs, std::int64_t toMs, bool anyVersion) const
{
    std::vector<StartFacts> found;
    for (std::int64_t day = fromMs / kMsPerDay - 1; day <= toMs / kMsPerDay + 1; ++day) {
        const int weekday = dayOfWeek(fromMilliseconds(day * kMsPerDay)); // 1 = Monday
        for (int n = 1; n <= BLOCK_COUNT; ++n) {
            const BlockDef &b = m_blocks[static_cast<size_t>(n - 1)];
            const std::int64_t ms = day * kMsPerDay + b.minuteOfDay * kMinuteMs;
            if (!b.on || !b.days[static_cast<size_t>(weekday - 1)] || ms < fromMs || ms > toMs)
                continue;
            const Parts p = decode(fromMilliseconds(ms));
            found.push_back({{n, 0, 0, ms}, b.minutes, m_dir.filePath(QStringLiteral("rec")),
                QStringLiteral("B%1x%2%3%4%5%6")
                    .arg(n)
                    .arg(two(p.year % 100), two(p.month), two(p.day), two(p.hour), two(p.minute))});
        }
    }
    for (int f = 1; f <= m_fileCount; ++f) {
        // A line as it was when its start came: a change is made only far ahead of its start.
        const std::vector<Line> &now = m_contents[static_cast<size_t>(f - 1)].back().second;
        for (size_t k = 0; k < now.size(); ++k) {
            for (const auto &[since, lines] : m_contents[static_cast<size_t>(f - 1)]) {
                if (k >= lines.size() || lines[k].startMs == 0)
                    continue;
                const Line &l = lines[k];
                if (l.startMs < fromMs || l.startMs > toMs)
                    continue;
                if (!anyVersion && &contentAt(f, l.startMs) != &lines)
                    continue;
                const Parts p = decode(fromMilliseconds(l.startMs));
                const QString &override = m_overrides[static_cast<size_t>(f - 1)];
                found.push_back({{SOURCE_RESERVATION, f, int(k) + 1, l.startMs}, l.minutes,
                    override.isEmpty() ? l.folder : override,
                    QStringLiteral("r%1_%2_%3%4%5%6%7_")
                        .arg(f)
                        .arg(k + 1)
                        .arg(QString::number(p.year), two(p.month), two(p.day), two(p.hour), two(p.minute))});
            }
        }
    }
    std::erase_if(found, [&](const StartFacts &s) { return s.id.startMs > m_rangeLastMs; });
    std::sort(
        found.begin(), found.end(), [](const StartFacts &a, const StartFacts &b) { return a.id < b.id; });
    found.erase(std::unique(found.begin(), found.end(),
                    [](const StartFacts &a, const StartFacts &b) { return a.id == b.id; }),
        found.end());
    return found;
}

std::optional<StartFacts> Soak::factsOf(const StartId &id) const
{
    // A line taken out while a recorder ran may still be launched: checked against the run's word.
    for (const StartFacts &s : startsBetween(id.startMs, id.startMs, true))
        if (s.id == id)
            return s;
    return std::nullopt;
}

// The next moment of the clock from which ticks at their period matter: a launch window ahead,
// the end of a recorder, the collecting after it.
std::int64_t Soak::nextInteresting(std::int64_t fromMs) const
{
    std::int64_t best = kNever;
    const std::int64_t lead = std::int64_t(m_preIdol1) * 1000;
    const std::int64_t before = 2 * m_period + 90 * kSecondMs, after = m_period + 2 * kSecondMs;
    for (const StartFacts &s : startsBetween(fromMs - kMsPerDay, fromMs + 2 * kMsPerDay)) {
        const std::int64_t from = firstOpen(s.id) - lead - before, to = lastClose(s.id) - lead + after;
        if (to > fromMs)
            best = std::min(best, std::max(from, fromMs));
    }
    for (const Recorder &r : m_recorders) {
        if (!r.ended && r.endAt + after > fromMs)
            best = std::min(best, std::max(r.endAt - before, fromMs));
    }
    return best;
}

void Soak::run()
{
    makeCase();
    QDir().mkpath(m_dir.filePath(QStringLiteral("rec")));
    QDir().mkpath(m_dir.filePath(QStringLiteral("tunra")));
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(TUNRA_STANDIN_PATH), m_dir.filePath(QStringLiteral("tunra/tunra70.exe"))));
    // Recorders that run until the soak ends them.
    m_dir.write(QStringLiteral("tunra/tunra.ini"), "[StandIn]\r\nMode=hang\r\n");
    m_dir.write(QStringLiteral("tunra/gogo.dll"), "lib");
    ProgramPaths::setExecutablePath(m_dir.filePath(QStringLiteral("tempolin")));
    writeSettings();
    for (int f = 1; f <= m_fileCount; ++f)
        writeFile(f);

    m_clock.value = fromMilliseconds(m_firstMs);
    startProgram();
    if (::testing::Test::HasFatalFailure())
        return;
    std::int64_t clock = m_firstMs + 500;
    while (clock < m_endMs) {
        tickAt(clock);
        if (::testing::Test::HasFatalFailure())
            return;
        std::int64_t next = clock + m_period + (m_random.chance(4) ? m_random.between(1, 2) * 1000 : 0);
        if (m_random.chance(150)) {
            // The program ends (killed, or its computer's session) and is started again later.
            const std::int64_t quitMs = clock + m_random.below(m_period);
            m_form.reset();
            reapEnded();
            const std::int64_t backMs = quitMs
                + (m_random.chance(3) ? m_random.between(1, 180) : m_random.between(0, 20)) * kMinuteMs
                + m_random.below(60'000);
            endRecordersUntil(backMs);
            m_down.push_back({clock, backMs}); // from its last tick
            m_clock.value = fromMilliseconds(backMs);
            startProgram();
            if (::testing::Test::HasFatalFailure())
                return;
            next = backMs + m_random.between(100, 999);
        } else if (m_random.chance(100)) {
            // Asleep, minutes or now and then days; logind's word comes or not.
            const std::int64_t backMs = next
                + (m_random.chance(8) ? m_random.between(1, 9) * kMsPerDay
                                      : m_random.between(3, 60) * kMinuteMs);
            endRecordersUntil(backMs);
            if (m_random.chance(2)) {
                m_clock.value = fromMilliseconds(backMs);
                m_form->computerResumed();
                m_form->Timer1->setInterval(0);
                m_moments.push_back(backMs);
                next = backMs + m_random.between(100, 999);
            } else {
                next = backMs;
            }
            m_endMs = std::max(m_endMs, next + kMsPerDay);
        } else {
            const std::int64_t ahead = nextInteresting(next);
            // Nothing due for a while: the computer sleeps until shortly before it.
            if (ahead != kNever && ahead > next)
                next = std::max(next, ahead - m_random.below(m_period));
            else if (ahead == kNever)
                next = m_endMs;
        }
        clock = next;
    }
    check();
}

void Soak::check()
{
    // The history as the program wrote it.
    std::vector<HistoryLine> history;
    const QString text = QString::fromUtf8(m_dir.read(QStringLiteral("tempolin.log")));
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList parts = line.split(QLatin1Char('\t'));
        if (parts.size() == 3)
            history.push_back({historyTime(parts[0]), parts[1], parts[2]});
    }
    const auto idOf = [&](const QString &source, const QString &start) -> std::optional<StartId> {
        const std::int64_t ms = historyTime(start);
        if (source.startsWith(QLatin1String("block ")))
            return StartId{source.mid(6).toInt(), 0, 0, ms};
        for (int f = 1; f <= m_fileCount; ++f) {
            const QString prefix = m_filePaths[static_cast<size_t>(f - 1)] + QLatin1Char(':');
            if (source.startsWith(prefix))
                return StartId{SOURCE_RESERVATION, f, source.mid(prefix.size()).toInt(), ms};
        }
        return std::nullopt;
    };
    std::map<StartId, std::vector<std::int64_t>> missed, noSlot, failed, earlyTold;
    std::map<StartId, std::vector<QString>> reasons;
    std::vector<std::pair<int, std::int64_t>> changesSaid; // file, when
    for (const HistoryLine &h : history) {
        if (h.event == QLatin1String("failed")) {
            const std::optional<StartId> id
                = idOf(field(h.details, QStringLiteral("source")), field(h.details, QStringLiteral("start")));
            ASSERT_TRUE(id) << where() << ": " << h.details.toStdString();
            failed[*id].push_back(h.atMs);
        }
        if (h.event == QLatin1String("missed") || h.event == QLatin1String("no-slot")) {
            const std::optional<StartId> id
                = idOf(field(h.details, QStringLiteral("source")), field(h.details, QStringLiteral("start")));
            ASSERT_TRUE(id) << where() << ": " << h.details.toStdString();
            if (h.event == QLatin1String("missed")) {
                missed[*id].push_back(h.atMs);
                reasons[*id].push_back(field(h.details, QStringLiteral("reason")));
                // The error box said it at the same moment.
                const QString shown = toText(fromMilliseconds(id->startMs));
                EXPECT_TRUE(std::any_of(history.begin(), history.end(),
                    [&](const HistoryLine &e) {
                        return e.event == QLatin1String("error") && e.atMs == h.atMs
                            && e.details.contains(QStringLiteral("録音できなかった予約があります"))
                            && e.details.contains(shown);
                    }))
                    << where() << ": no error box for the loss of " << describe(*id);
            } else {
                noSlot[*id].push_back(h.atMs);
            }
        }
        if (h.event == QLatin1String("warning")
            && field(h.details, QStringLiteral("problem"))
                == QStringLiteral("録音が予定より早く終了しました")) {
            const std::optional<StartId> id
                = idOf(field(h.details, QStringLiteral("source")), field(h.details, QStringLiteral("start")));
            ASSERT_TRUE(id) << where() << ": " << h.details.toStdString();
            earlyTold[*id].push_back(h.atMs);
        }
        if (h.event == QLatin1String("read") && h.details.contains(QLatin1String("changed, read once"))) {
            for (int f = 1; f <= m_fileCount; ++f)
                if (field(h.details, QStringLiteral("file")) == m_filePaths[static_cast<size_t>(f - 1)])
                    changesSaid.push_back({f, h.atMs});
        }
    }

    const std::int64_t lead = std::int64_t(m_preIdol1) * 1000;
    const auto firstMomentFrom = [&](std::int64_t ms) {
        std::int64_t best = kNever;
        for (const std::int64_t m : m_moments)
            if (m >= ms)
                best = std::min(best, m);
        return best;
    };
    const std::int64_t lastTick = m_moments.back();

    std::map<StartId, std::vector<const LaunchSeen *>> launches;
    for (const LaunchSeen &l : m_launches) {
        launches[l.id].push_back(&l);
        const std::int64_t nowMs = l.clockMs + lead;
        EXPECT_TRUE(nowMs >= firstOpen(l.id) && nowMs <= lastClose(l.id))
            << where() << ": " << describe(l.id) << " launched by the tick at " << timeString(l.clockMs);
    }
    for (const auto &[id, list] : missed)
        EXPECT_EQ(list.size(), 1u) << where() << ": " << describe(id) << " reported " << list.size()
                                   << " times";

    const std::vector<StartFacts> starts = startsBetween(m_firstMs - kMsPerDay, m_endMs + 20 * kMsPerDay);
    std::set<StartId> known;
    for (const StartFacts &s : starts)
        known.insert(s.id);
    // A line taken out while a recorder ran is read only once none runs: until then the program
    // still holds it, and may report it.
    const auto heldUnread = [&](const StartId &id, std::int64_t at) {
        if (id.isBlock())
            return false;
        bool existed = false;
        for (const auto &[since, lines] : m_contents[static_cast<size_t>(id.file - 1)])
            existed = existed
                || (size_t(id.line) <= lines.size() && lines[size_t(id.line - 1)].startMs == id.startMs);
        return existed && std::any_of(changesSaid.begin(), changesSaid.end(), [&](const auto &c) {
            return c.first == id.file && c.second <= at;
        });
    };
    for (const auto &[id, list] : launches)
        EXPECT_TRUE(known.count(id) || heldUnread(id, list.front()->clockMs))
            << where() << ": launched " << describe(id) << ", no such start";
    for (const auto &[id, list] : missed)
        EXPECT_TRUE(known.count(id) || heldUnread(id, list.front()))
            << where() << ": reported " << describe(id) << ", no such start, at " << timeString(list.front())
            << " (" << reasons[id].front().toStdString() << ")" << downText() << contentsText(id.file);

    for (const StartFacts &s : starts) {
        const StartId &id = s.id;
        SCOPED_TRACE(describe(id));
        const std::vector<const LaunchSeen *> &ls = launches[id];
        bool recorded = false;
        for (size_t k = 0; k < ls.size(); ++k) {
            const Recorder &r = m_recorders[ls[k]->recorder];
            EXPECT_FALSE(recorded) << where() << ": launched again after it was recorded";
            if (k > 0) {
                const Recorder &before = m_recorders[ls[k - 1]->recorder];
                EXPECT_TRUE(before.ended && before.endAt < id.startMs && before.endAt <= ls[k]->clockMs)
                    << where() << ": launched again while its recorder ran through the start";
            }
            recorded = recorded || r.recordedThroughStart();
        }
        EXPECT_LE(ls.size(), 2u) << where();
        const bool reported = !missed[id].empty();
        EXPECT_FALSE(recorded && reported)
            << where() << ": recorded and reported (" << reasons[id].front().toStdString() << ")";

        // Settled within the run: its window opened after the first tick and closed before the last.
        const std::int64_t closeClock = lastClose(id) - lead;
        if (firstOpen(id) - lead <= m_firstMs + 500 || closeClock + 1 >= lastTick)
            continue;
        if (reported) {
            // Not while it could still be launched, and at the latest by the first look after.
            const std::int64_t at = missed[id].front();
            // The history's times are whole seconds.
            EXPECT_GT(at + 1000 + lead, lastClose(id) - (id.isBlock() ? 999 : 0))
                << where() << ": reported before its window closed";
            // A recorder still running when the window closed is waited for.
            std::int64_t settled = closeClock + 1;
            for (const LaunchSeen *l : ls)
                settled = std::max(settled, m_recorders[l->recorder].endAt + 1);
            EXPECT_LE(at, firstMomentFrom(settled) + 1000)
                << where() << ": reported late, at " << timeString(at) << " ("
                << reasons[id].front().toStdString() << ")" << downText();
        }
        if (recorded || reported)
            continue;
        // A change that the program could not read while a recorder ran is said instead.
        bool changeSaid = false;
        if (!id.isBlock())
            for (const auto &[file, at] : changesSaid)
                changeSaid = changeSaid || (file == id.file && at <= closeClock);
        // A recorder that ended before its start while the program was not running is not seen;
        // one that a later run took back and saw end before its start is said as a failed launch.
        bool unseenEnd = false;
        for (const LaunchSeen *l : ls) {
            const Recorder &r = m_recorders[l->recorder];
            unseenEnd = unseenEnd || (r.ended && !r.seen) || (r.adopted && !failed[id].empty());
            if (!r.ended || r.seen)
                continue;
            // Ended while no run held it: the next run finds its record. Back more than a minute
            // before the recording's end, and past what the tick launches anew, that run tells it.
            for (const auto &[from, to] : m_down) {
                if (to <= r.endAt || from < r.launchedAt)
                    continue;
                const std::int64_t nowMs = to + lead;
                const bool anew = id.isBlock() ? nowMs < id.startMs + 1000 : id.startMs >= nowMs;
                if (!anew && to + 2 * kMinuteMs < r.jobEndAt) {
                    EXPECT_FALSE(earlyTold[id].empty())
                        << where() << ": its recorder ended at " << timeString(r.endAt)
                        << " while the program was down until " << timeString(to) << ", not told";
                }
                break;
            }
        }
        if (changeSaid || unseenEnd)
            continue;
        ADD_FAILURE() << where() << ": lost without a word (" << ls.size() << " launches, "
                      << noSlot[id].size() << " no-slot lines)";
    }
}

// Random blocks, reservation files that change, settings, ticks, suspends, restarts and recorders:
// over days of the program's life each start is recorded or reported once, and every launch comes
// in its window with the job its block or reservation asks for.
TEST(Soak, EveryStartOfTheDaysIsRecordedOrReported)
{
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    // SOAK_SEED runs one seed alone, SOAK_SEEDS as many from 1.
    const char *one = std::getenv("SOAK_SEED");
    const char *count = std::getenv("SOAK_SEEDS");
    const std::uint32_t first = one ? std::uint32_t(std::atoi(one)) : 1;
    const std::uint32_t last = one ? first : count ? std::uint32_t(std::atoi(count)) : 30;
    for (std::uint32_t seed = first; seed <= last; ++seed) {
        {
            Soak soak(seed);
            soak.run();
        }
        if (::testing::Test::HasFailure())
            break;
    }
    QLocale::setDefault(saved);
}

} // namespace
