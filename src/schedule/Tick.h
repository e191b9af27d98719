#pragma once

#include "platform/DateTime.h"
#include "schedule/MissedStarts.h"
#include "schedule/Schedule.h"
#include "settings/Settings.h"

#include <QLocale>
#include <QString>

#include <array>
#include <vector>

// What one tick needs from the window and from recorder control. The window implements it;
// tests implement it with plain values.
class TickHost {
public:
    virtual ~TickHost() = default;
    // str_yyyy, str_mm, str_dd, end_yyyy, end_mm, end_dd, as the edits hold them; read once a
    // tick, valid until the host is next asked.
    virtual const std::array<QString, 6> &dateRangeTexts() const = 0;
    // The five blocks as their controls hold them, with their running flags; read once a tick,
    // valid until the host is next asked or changes them.
    virtual const ScheduleBlocks &readBlocks() const = 0;
    // Edit4..Edit6; read once a tick, valid until the host is next asked.
    virtual const OverrideFolders &overrideFolders() const = 0;
    virtual int busyCount() const = 0;
    // Whether finished recordings are to be collected: a busy slot, or a power-off still owed.
    virtual bool needsPoll() const { return busyCount() > 0; }
    virtual void pollRecorderSlots() = 0;
    virtual QString statusText() const = 0;
    virtual void setStatusText(const QString &text) = 0;
    virtual void setTrayHint(const QString &text) = 0;
    // Launches the start into the lowest free slot and returns its number, or 0 when no slot is
    // free. Throws AppError (ConvertError) when the launch fails.
    virtual int launch(const NextStart &next) = 0;
    // Said to the user once (a block's error, a failed launch); the error box in the window.
    virtual void showError(const QString &text) { (void)text; }
    // Starts whose launch window closed and that no recorder recorded, each with its reason.
    virtual void reportMissed(const std::vector<UnlaunchedStart> &missed) { (void)missed; }
    // Whether a busy slot's recorder was launched for this start: one taken back from an earlier
    // run, which no tick of this run launched.
    virtual bool records(const NextStart &start) const
    {
        (void)start;
        return false;
    }
    // Whether the status line and the tray hint are shown at all (not over simulated time).
    virtual bool showsTexts() const { return true; }
    // Whether starts that no recorder recorded are reported (not over simulated time, whose
    // listing marks them from the launches alone).
    virtual bool reportsLosses() const { return true; }
};

enum class TickResult { OutOfRange, NoStart, CountingDown, Launched };

// One tick of a scheduler that keeps nothing from an earlier tick (see Scheduler::tick). The
// earliest start not launched (source 0 when none) is put into *chosen when given.
TickResult RunTick(TickHost &host, Settings &settings, const ReservationTable &table, TDateTime clockNow,
    const QString &versionText, const QLocale &locale = QLocale(), NextStart *chosen = nullptr);

// First and last moment of the date range: its first day at 00:00:00, its last at 23:59:59.
// Throws ConvertError for a day that is no calendar date.
struct DateRange {
    TDateTime first = 0;
    TDateTime last = 0;
    bool contains(TDateTime moment) const { return moment >= first && moment <= last; }
};
DateRange DateRangeOf(const Settings &settings);

// The six date-range texts as integers, each falling back to its default.
void ReadDateRange(const std::array<QString, 6> &texts, Settings &settings);
