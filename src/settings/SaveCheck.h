#pragma once

#include "settings/SettingsFile.h"

#include <QString>

#include <array>
#include <functional>
#include <optional>
#include <vector>

// A value the window holds, named as a screen reader and a problem list name it, so that the
// window can take the user to it.
struct SettingsField {
    enum Kind {
        StartYear,
        StartMonth,
        StartDay,
        EndYear,
        EndMonth,
        EndDay,
        BlockHour,
        BlockMinute,
        BlockLength,
        BlockFolder,
        BlockPrefix,
        BlockDateFormat,
        ReservationFile,
        OverrideFolder,
        RecorderPath,
    };
    Kind kind = StartYear;
    int number = 0; // block 1..5 or reservation file 1..3; 0 for the others

    friend bool operator==(const SettingsField &, const SettingsField &) = default;
};

// 「有効範囲 開始 年」, 「ブロック2 開始時刻（時）」, 「予約ファイル2の置き換え保存フォルダ」, ...
QString SettingsFieldName(const SettingsField &field);
// 「ブロック2」: the context every field of a block begins its name with.
QString BlockName(int block);

// One value that should not be saved as it is; message names the field and says why
// (「ブロック2 開始時刻（時）：25 は 0〜23 ではありません」).
struct SettingsProblem {
    SettingsField field;
    QString message;
};

// What 設定保存 would write that the program cannot use as meant: in the blocks that are On,
// hours 0..23, minutes 0..59, lengths above 0 and absolute save folders; a date range of real days
// whose start is not after its end; override folders absolute where given. Off blocks are drafts
// the tick never reads (and their unused defaults would bury the real problems), so they are not
// checked. Problems come in the window's reading order; callers may append their own.
// folderCheck, where given, looks at the folder of each On block whose folder is absolute (the
// folder exists, takes a file, has room for the block's minutes) and returns its problem; it is
// passed in so that this check stays free of the file system.
using SaveFolderCheck = std::function<std::optional<QString>(const QString &folder, int minutes)>;
std::vector<SettingsProblem> CheckSettingsForSave(const WindowSettings &values,
    const std::array<QString, 6> &dateRangeTexts, const SaveFolderCheck &folderCheck = {});
