/*
 * Turns what the window holds into a list of problems that stand in the way of a meaningful save;
 * it changes nothing and writes nothing. CheckSettingsForSave drives one Checker through the date
 * range, then the blocks whose mode is 0, then the override folders, and the order of those calls
 * is the order of the list. The Checker's methods append their own problem and give back the
 * usable value or nothing, so one bad value never stops the rest from being looked at.
 * SettingsFieldName supplies the label that begins each message.
 */
#include "settings/SaveCheck.h"

#include "platform/Convert.h"

#include <QDate>
#include <QDir>

#include <limits>
#include <optional>

namespace {

const QString kDateRange = QStringLiteral("有効範囲");

// Joined with + and not through arg(), so a "%1" inside a typed value or path is shown as it is
// and not taken for a placeholder.
QString problemText(const SettingsField &field, const QString &value, const QString &why)
{
    return SettingsFieldName(field) + QStringLiteral("：") + value + why;
}

// Gathers the problems of one check. The list only grows, so callers get the problems in the order
// in which they made the calls.
class Checker {
public:
    std::vector<SettingsProblem> problems;

    void add(const SettingsField &field, const QString &message) { problems.push_back({field, message}); }

    // The text as an integer within low..high; a problem, and nothing, otherwise.
    std::optional<qint32> integerIn(const SettingsField &field, const QString &text, qint32 low, qint32 high)
    {
        // Without a number there is nothing to compare, so a text that does not parse gets its own
        // message. Empty text is shown as （空）, since the message would otherwise name no value at
        // all.
        const std::optional<qint32> value = parseInt(text);
        if (!value) {
            add(field,
                problemText(field, text.isEmpty() ? QStringLiteral("（空）") : text,
                    QStringLiteral(" は整数ではありません")));
            return std::nullopt;
        }
        if (*value < low || *value > high) {
            // An upper limit of the largest qint32 means "no upper limit": a length of 0 is
            // reported as not 1 以上, while an hour of 25 is reported as not 0〜23.
            const QString range = high == std::numeric_limits<qint32>::max()
                ? QStringLiteral(" は %1 以上ではありません").arg(low)
                : QStringLiteral(" は %1〜%2 ではありません").arg(low).arg(high);
            add(field, problemText(field, QString::number(*value), range));
            return std::nullopt;
        }
        return value;
    }

    // True when the text is an absolute folder (or an empty one where that is allowed).
    bool absoluteFolder(const SettingsField &field, const QString &text, bool mayBeEmpty)
    {
        // An empty text is settled here, before the path test, because it would otherwise be
        // reported as a relative path even where leaving it empty is allowed.
        if (text.isEmpty()) {
            if (!mayBeEmpty)
                add(field, SettingsFieldName(field) + QStringLiteral("：フォルダが空です"));
            return mayBeEmpty;
        }
        if (!QDir::isAbsolutePath(text)) {
            add(field,
                problemText(field, text, QStringLiteral(" は絶対パス（/ で始まるフォルダ）ではありません")));
            return false;
        }
        return true;
    }

    // Reads year, month and day from texts[first] to texts[first + 2], so first is 0 for the start
    // and 3 for the end. The result is empty when a part is bad or the three make no real day.
    std::optional<QDate> day(const std::array<QString, 6> &texts, int first, SettingsField::Kind yearKind)
    {
        // The month and day kinds are reached by adding 1 and 2 to the year's kind. This needs
        // Year, Month and Day to stay next to each other, in this order, in SettingsField::Kind.
        const SettingsField year{yearKind}, month{SettingsField::Kind(yearKind + 1)},
            day{SettingsField::Kind(yearKind + 2)};
        // All three parts are read before any is tested, so a range with a bad year and a bad
        // month lists both.
        const auto y = integerIn(year, texts[size_t(first)], 1, 9999);
        const auto m = integerIn(month, texts[size_t(first + 1)], 1, 12);
        const auto d = integerIn(day, texts[size_t(first + 2)], 1, 31);
        if (!y || !m || !d)
            return std::nullopt;
        const QDate date(*y, *m, *d);
        // Each part can be in range and the day still not exist: 2011, 2 and 30 pass the three
        // checks above, but February 2011 has no 30th. The problem goes to the day field.
        if (!date.isValid()) {
            add(day,
                problemText(
                    day, QString::number(*d), QStringLiteral(" 日は %1年%2月にありません").arg(*y).arg(*m)));
            return std::nullopt;
        }
        return date;
    }
};

QString dateText(const QDate &date)
{
    return date.toString(QStringLiteral("yyyy/MM/dd"));
}

} // namespace

QString BlockName(int block)
{
    return QStringLiteral("ブロック%1").arg(block);
}

QString SettingsFieldName(const SettingsField &field)
{
    // Both labels are built before the switch, though a date field has number 0 and uses neither.
    const QString block = BlockName(field.number);
    const QString file = QStringLiteral("予約ファイル%1").arg(field.number);
    switch (field.kind) {
    case SettingsField::StartYear:
        return kDateRange + QStringLiteral(" 開始 年");
    case SettingsField::StartMonth:
        return kDateRange + QStringLiteral(" 開始 月");
    case SettingsField::StartDay:
        return kDateRange + QStringLiteral(" 開始 日");
    case SettingsField::EndYear:
        return kDateRange + QStringLiteral(" 終了 年");
    case SettingsField::EndMonth:
        return kDateRange + QStringLiteral(" 終了 月");
    case SettingsField::EndDay:
        return kDateRange + QStringLiteral(" 終了 日");
    case SettingsField::BlockHour:
        return block + QStringLiteral(" 開始時刻（時）");
    case SettingsField::BlockMinute:
        return block + QStringLiteral(" 開始時刻（分）");
    case SettingsField::BlockLength:
        return block + QStringLiteral(" 録音分数");
    case SettingsField::BlockFolder:
        return block + QStringLiteral(" 保存フォルダ");
    case SettingsField::BlockPrefix:
        return block + QStringLiteral(" ファイルプレフィックス（文字）");
    case SettingsField::BlockDateFormat:
        return block + QStringLiteral(" ファイルプレフィックス（日時の書式）");
    case SettingsField::ReservationFile:
        return file;
    case SettingsField::OverrideFolder:
        return file + QStringLiteral("の置き換え保存フォルダ");
    case SettingsField::RecorderPath:
        return QStringLiteral("Tunra（tunra70.exe）の場所");
    }
    // Reached only by a kind outside the enum. The switch has no default, so a compiler that warns
    // about unhandled enum values can point out a newly added kind.
    return {};
}

std::vector<SettingsProblem> CheckSettingsForSave(const WindowSettings &values,
    const std::array<QString, 6> &dateRangeTexts, const SaveFolderCheck &folderCheck)
{
    Checker check;
    const auto first = check.day(dateRangeTexts, 0, SettingsField::StartYear);
    const auto last = check.day(dateRangeTexts, 3, SettingsField::EndYear);
    // Compared only when both ends are real days; a bad end has been reported already. Equal days
    // pass, giving a range of one day. The problem is attached to the start year, the first field
    // of the range.
    if (first && last && *first > *last)
        check.add(SettingsField{SettingsField::StartYear},
            kDateRange
                + QStringLiteral("：開始 %1 が終了 %2 より後です").arg(dateText(*first), dateText(*last)));

    // Counts from 1 because the number goes into the field's name; the array index is one less.
    for (int number = 1; number <= int(values.blocks.size()); ++number) {
        const BlockSettings &block = values.blocks[size_t(number - 1)];
        // Skips -1 (no choice made) as well as 1 (Off); only 0 is On.
        if (block.mode != 0)
            continue;
        check.integerIn({SettingsField::BlockHour, number}, block.startTimeHour, 0, 23);
        check.integerIn({SettingsField::BlockMinute, number}, block.startTimeSecond, 0, 59);
        // The default length "00" parses to 0 and so is a problem as soon as the block is On.
        const auto minutes = check.integerIn(
            {SettingsField::BlockLength, number}, block.minute, 1, std::numeric_limits<qint32>::max());
        const SettingsField folder{SettingsField::BlockFolder, number};
        // The order of the conditions matters: folderCheck sees only an absolute, non-empty
        // folder, and is not called at all when the caller passed none.
        if (check.absoluteFolder(folder, block.folder, false) && folderCheck) {
            // A bad length still has its folder looked at, with no room asked for the recording.
            if (const auto problem = folderCheck(block.folder, minutes.value_or(0)))
                check.add(folder, SettingsFieldName(folder) + QStringLiteral("：") + *problem);
        }
    }
    for (int number = 1; number <= int(values.overrideFolders.size()); ++number)
        check.absoluteFolder(
            {SettingsField::OverrideFolder, number}, values.overrideFolders[size_t(number - 1)], true);
    // A member is not moved out by a plain return, so without std::move the whole list would be
    // copied.
    return std::move(check.problems);
}
