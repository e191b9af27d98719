#pragma once

#include "platform/DateTime.h"

#include <QString>

// Formats a date-time with the file-name date pattern of a schedule block or reservation.
//
// Pattern letters are matched without regard to case:
//   yyyy (3 or more y) year in four digits; yy / y  year, last two digits
//   mm / m   month, two digits / no leading zero; minutes instead when the nearest letter before
//            it is the h of an hour pattern (non-letters and quoted text do not count)
//   mmm / mmmm  month name, English, short / long ("May", "May"; "Jan", "January")
//   dd / d   day of month;  ddd / dddd  weekday name, English, short / long ("Sun", "Sunday")
//   ddddd    short date "yyyy/mm/dd";  dddddd  long date "yyyy年m月d日"
//   hh / h   hour 0..23 (1..12 when the pattern holds an am/pm mark anywhere)
//   nn / n   minutes;  ss / s  seconds;  zzz (2 or more z) / z  milliseconds, three digits / bare
//   t / tt   time "h:mm" / "h:mm:ss";  c  short date and long time, the time left out at midnight
//   e / ee   year of the era (the Gregorian year) / at least two digits;  g / gg  era "AD"
//   am/pm, a/p  "am"/"pm", "a"/"p" in the letter case written in the pattern;  ampm  "AM"/"PM"
//   "..." '...' text copied without its quotes (an open quote runs to the end)
// "/" and ":" stand for themselves; every other character is copied unchanged. Names are fixed
// English so that file names do not depend on the user's locale.
QString FormatDatePattern(const QString &pattern, TDateTime value);
// The same after `before`, made at its length in one allocation.
QString FormatDatePatternAfter(QStringView before, const QString &pattern, TDateTime value);
