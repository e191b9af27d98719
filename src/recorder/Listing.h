#pragma once

#include "platform/DateTime.h"
#include "schedule/ReservationTable.h"
#include "schedule/Schedule.h"
#include "settings/Settings.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <vector>

constexpr int LISTING_DEFAULT_DAYS = 8;
constexpr int LISTING_MAX_DAYS = 366;

// One start the program would launch, with what its launch would write.
struct ListedStart {
    TDateTime start = 0;
    TDateTime end = 0;
    int source = 0; // block number, or SOURCE_RESERVATION
    int fileNumber = 0; // of a reservation
    int line = 0; // of a reservation, in its file
    QString folder; // after the file's replacement folder
    QString filePrefix; // "RecFilePre"
    bool powerOff = false;
    // Every usable slot is held by an earlier recording during this start's whole launch window.
    bool over = false;
};

struct Listing {
    std::vector<ListedStart> starts;
    QStringList errors; // one line each, naming the file
};

// A slot that a recorder running now holds: the start it records (source, recordNumber, file,
// line and start) and the end of its recording.
struct HeldSlot {
    int slot = 0; // 1..20
    NextStart start;
    TDateTime end = 0;
};

// The starts from clockNow + PreIdol1 (the moment the selection works with) until clockNow +
// days, in the order the program would take them: by time, then blocks before reservations,
// lower numbers first. Blocks repeat on their days; everything lies within the date range.
// A start is marked over when the program, started at clockNow with every slot free and ticking at
// once and then every tick period, would find no free slot for it during its whole launch window:
// the tick's own Scheduler decides, over simulated time, with each recording holding its slot until
// the first tick after its end. With `held`, the slots are those of the running program instead:
// each held slot is busy until the first tick after its recording's end, and the start it records
// is launched already. A block whose texts do not convert lists nothing and adds an error naming it.
Listing ListStarts(TDateTime clockNow, int days, const ScheduleBlocks &blocks, const ReservationTable &table,
    const OverrideFolders &overrideFolders, const Settings &settings, const std::vector<HeldSlot> &held = {});
// The same with a table that the listing uses up (the simulation changes its running flags),
// so that it needs no copy of it.
Listing ListStarts(TDateTime clockNow, int days, const ScheduleBlocks &blocks, ReservationTable &&table,
    const OverrideFolders &overrideFolders, const Settings &settings, const std::vector<HeldSlot> &held = {});

// Reads the settings file and the reservation files it names as a start of the program does
// (a file that fails keeps the reservations before its error, which is added as "PATH:LINE: message",
// and the later files are still read), then lists.
// Changes nothing on disk.
Listing ListComingStarts(
    const QString &settingsPath, TDateTime clockNow, int days, const QLocale &locale = QLocale());

// start, end, source, folder, RecFilePre, power-off, over: separated by TABs.
QString ListedStartLine(const ListedStart &start);
// The same line appended to out, for a listing written at once.
void AppendListedStartLine(QString &out, const ListedStart &start);
