#pragma once

#include "platform/AppError.h"
#include "platform/DateTime.h"
#include "platform/TextEncoding.h"
#include "schedule/Schedule.h"

#include <QString>

#include <cstdint>
#include <optional>

// The job the recorder reads from the section "TPNadd" of its "tunra.ini".
struct JobTimes {
    // Seconds since 1970-01-01 00:00 UTC, the local start read as UTC+9 whatever the system's
    // zone; seconds of the start do not enter. 64-bit, so starts after January 2038 stay right.
    std::int64_t start = 0;
    std::int64_t end = 0;
};

// From the start's day number and the hour, minute and duration (minutes) texts. Throws
// ConvertError when a text is no integer.
JobTimes ComputeJobTimes(
    TDateTime start, const QString &hour, const QString &minute, const QString &duration);

// "RecFilePre": the prefix followed by the start formatted with the date pattern ("_" when the
// pattern is empty).
QString JobFilePrefix(const NextStart &next);

// RecFilePre as it goes into an ini file of `encoding`: in CP932, JIS characters in the form
// CP932 holds (TextCodec::toCp932Forms) and "_" for each character CP932 has not.
QString JobFilePrefixFor(const NextStart &next, TextEncoding encoding);

// 「保存フォルダ X の名前には Shift-JIS の tunra.ini に書き込めない文字が含まれています」 when the
// folder cannot go into the ini file at iniPath as it is now (a launch into it would fail), else
// nothing.
std::optional<QString> JobFolderProblem(const QString &iniPath, const QString &folder);

// A job file that cannot be written where it lies (its folder missing or no folder, the file
// unreadable or no file): a fault of that one slot, which the other slots need not share.
class JobFileError : public AppError {
public:
    using AppError::AppError;
};

// Writes RecTempFolder, RecFolder, RecFilePre, TIMER_ENABLE, TM_START, TM_END and TM_POWERDOWN,
// in this order, into the section "TPNadd" of iniPath and commits the file once. Every other
// line keeps its bytes. The file is read and written as the recorder, a Windows program, reads
// it: without a byte-order mark in CP932, with a UTF-16 mark in UTF-16 (TextEncoding.h);
// RecFilePre as JobFilePrefixFor gives it. Throws ConvertError for a bad number text, AppError
// when the folder holds a character the file cannot, JobFileError naming the file when it cannot
// be written.
void WriteJobSection(const QString &iniPath, const NextStart &next);
