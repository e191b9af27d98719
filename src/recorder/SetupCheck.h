#pragma once

#include "platform/DateTime.h"
#include "schedule/ReservationCheck.h"
#include "schedule/Schedule.h"
#include "settings/Settings.h"

#include <QLocale>
#include <QString>
#include <QStringList>

#include <vector>

// What would go wrong when the program folder's setup runs, found before a recording is lost:
// the recorder, the blocks that are On, the date range, the reservation files and their
// folders, the slot folders. Reads only; the folder checks make and remove a hidden file.

struct SetupProblem {
    QString where; // "Tunra", "Block1", "DateRange", "FILE:LINE", "FILE", a slot folder
    QString message;
};

// "WHERE: message".
QString SetupProblemLine(const SetupProblem &problem);

// The recorder as the environment copy and a launch use it: it is there, a program, and a
// Windows program has a Wine (the settings' Wine, or one found).
std::vector<SetupProblem> CheckRecorder(const QString &recorderPath, const QString &wine);

// A block that is On: its texts convert as a launch converts them, and its save folder takes a
// recording of its length.
std::vector<SetupProblem> CheckBlock(const ScheduleBlock &block, TDateTime clockNow);

// Adds, to a read reservation file's problems, the save-folder problems of its records (after
// the replacement folder, when one is given), in line order with the reading's own problems.
void AddFolderProblems(ReservationCheck &check, const QString &overrideFolder = QString());

// The folder problems of one file's reservations in the table, as the box after its reading
// lists them: "LINE 行目（start）: message" each; empty when none.
QStringList ReservationFolderProblems(
    const ReservationTable &table, int fileNumber, const OverrideFolders &overrideFolders);

// The whole setup of the program folder as a start of the window would run it, read from the
// settings file there. Empty when all is well.
std::vector<SetupProblem> CheckProgramSetup(const QString &settingsPath, const QString &programFolder,
    TDateTime clockNow, const QLocale &locale = QLocale());
