#pragma once

#include "platform/DateTime.h"
#include "schedule/Schedule.h"

#include <QString>

#include <cstdint>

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

// Writes RecTempFolder, RecFolder, RecFilePre, TIMER_ENABLE, TM_START, TM_END and TM_POWERDOWN,
// in this order, into the section "TPNadd" of iniPath and commits the file once. Every other
// line keeps its bytes. The file is read and written as the recorder, a Windows program, reads
// it: without a byte-order mark in CP932, with a UTF-16 mark in UTF-16 (TextEncoding.h); in CP932,
// RecFilePre takes the CP932 form of JIS characters (TextCodec::toCp932Forms). Throws ConvertError
// for a bad number text, AppError naming the file when it cannot be written or a folder or
// prefix holds a character the file cannot.
void WriteJobSection(const QString &iniPath, const NextStart &next);
