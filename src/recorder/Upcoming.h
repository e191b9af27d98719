#pragma once

#include "platform/DateTime.h"
#include "recorder/Listing.h"
#include "recorder/SlotTable.h"
#include "schedule/ReservationTable.h"
#include "schedule/Schedule.h"
#include "settings/Settings.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <vector>

// What the 予定 page shows: the listing of the coming starts (the one the command line prints),
// the recordings running now, and the problems that keep starts from being launched at all.

// A recording whose recorder runs now, as the slot table knows it.
struct RunningRecording {
    int slot = 0; // 1..20
    ListedStart start; // its start, end, source, folder, RecFilePre and power-off
    int recordNumber = 0; // of a reservation, in the table
};

// The busy slots whose recorders have not ended, lowest slot first. A block's start and end come
// from what its launch left in the slot folder; a reservation's from its record. The block's
// folder and RecFilePre are those its controls give now. A reservation taken back without a record
// of the table (its start had passed when the files were read) is told by its slot folder: start,
// end, file and line from the launch's record, folder and RecFilePre from its job section.
std::vector<RunningRecording> CurrentRecordings(
    const SlotTable &slotTable, const ReservationTable &table, const ScheduleBlocks &blocks);

// The problem a save folder has, or an empty text. Injected so the page can use a fuller check
// than the plain existence test.
using FolderCheck = std::function<QString(const QString &folder)>;
// An empty name or one that is no existing folder.
QString MissingFolderProblem(const QString &folder);

// One row of the page.
struct UpcomingRow {
    ListedStart start;
    int slot = 0; // the slot recording it now, else 0
    // For an over start: the starts that hold the slots when it is due (texts made only when shown).
    std::vector<ListedStart> clashes;
    QString folderProblem;

    bool running() const { return slot > 0; }
    bool isBlock() const { return start.source > 0 && start.source < SOURCE_RESERVATION; }
};

struct Upcoming {
    std::vector<UpcomingRow> rows; // recordings already past their start first, then the listing
    QStringList problems; // one line each
};

struct UpcomingSources {
    TDateTime clockNow = 0;
    const ScheduleBlocks &blocks;
    const ReservationTable &table;
    const OverrideFolders &overrideFolders;
    // With the date range as the controls hold it now.
    const Settings &settings;
    const std::vector<RunningRecording> &running;
    // Reservation files whose last reading failed, one line each (ReservationReadProblem).
    QStringList readProblems;
    int days = LISTING_DEFAULT_DAYS;
};

// The rows are ListStarts' starts in its order, with the running recordings holding their slots as
// they do for the tick, each running one marked with its slot; running
// recordings whose start has passed (so no longer listed) come before them. Problems: the reading
// failures, the listing's errors, and a date range that ends before starts that would come.
Upcoming BuildUpcoming(const UpcomingSources &sources, const FolderCheck &folderCheck = MissingFolderProblem);

// 「ブロック1」, 「予約ファイル2 の 14 行目」.
QString UpcomingSourceText(const ListedStart &start);
// 「05/02(月) 21:00」.
QString UpcomingTimeText(TDateTime value);
// 「05/02(月) 21:00 ブロック1」.
QString UpcomingStartText(const ListedStart &start);
// 「予約ファイル2（/home/me/week.txt）の 4 行目：…」; line 0 leaves the line out.
QString ReservationReadProblem(int fileNumber, const QString &path, int line, const QString &message);
