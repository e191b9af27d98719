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
    // When this start is due, every usable slot still holds an earlier recording.
    bool over = false;
};

struct Listing {
    std::vector<ListedStart> starts;
    QStringList errors; // one line each, naming the file
};

// The starts from clockNow + PreIdol1 (the moment the selection works with) until clockNow +
// days, in the order the program would take them: by time, then blocks before reservations,
// lower numbers first. Blocks repeat on their days; everything lies within the date range.
// A recording holds its slot from its launch, PreIdol1 + PreIdol2 seconds before its start, to its
// end; a start that then finds all Process_max slots taken is marked over. A block whose texts do
// not convert lists nothing and adds an error naming it.
Listing ListStarts(TDateTime clockNow, int days, const ScheduleBlocks &blocks, const ReservationTable &table,
    const OverrideFolders &overrideFolders, const Settings &settings);

// Reads the settings file and the reservation files it names as a start of the program does
// (reading stops at a file that fails, whose error is added as "PATH:LINE: message"), then lists.
// Changes nothing on disk.
Listing ListComingStarts(
    const QString &settingsPath, TDateTime clockNow, int days, const QLocale &locale = QLocale());

// start, end, source, folder, RecFilePre, power-off, over: separated by TABs.
QString ListedStartLine(const ListedStart &start);
