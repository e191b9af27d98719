#pragma once

#include "platform/ProfileFile.h"
#include "settings/Settings.h"

#include <QString>

#include <array>

// One "BlockN" section as the block's controls hold it.
struct BlockSettings {
    int mode = 1; // radio item index: 0 On, 1 Off, -1 none (clamped to -1..1 on load)
    std::array<bool, 7> days{}; // WeekMon..WeekSun
    QString startTimeHour = QStringLiteral("00"); // "StartTimeHour"
    QString startTimeSecond = QStringLiteral("00"); // "StartTimeSecond" (holds the minute)
    QString minute = QStringLiteral("00"); // "minute" (length in minutes)
    QString folder, prefix1; // "Folder", "Prefix1"
    QString prefix2 = QStringLiteral("yyyymmddhhnn_"); // "Prefix2"

    friend bool operator==(const BlockSettings &, const BlockSettings &) = default;
};

// Every settings value that a control of the window holds.
struct WindowSettings {
    std::array<BlockSettings, 5> blocks;
    bool residentMode = false; // CheckBox2, "TunraTrayicon"
    std::array<QString, 3> reservationFiles; // Edit1..Edit3
    std::array<QString, 3> overrideFolders; // Edit4..Edit6
    QString recorderPath; // Edit_tunra1, "ZipProgram"/"Name1"

    friend bool operator==(const WindowSettings &, const WindowSettings &) = default;
};

// One load of the settings file: read once, then handed out in the three stretches that the
// start-up separates by other steps. Reading never fails; what is missing or no number gives
// the key's default.
class SettingsFile {
public:
    explicit SettingsFile(const QString &path);

    // The five block sections, then PreIdol1, PreIdol2, TimerInterval, TunraTrayicon,
    // HiddenInterval and the six date-range values.
    void loadStretch1(std::array<BlockSettings, 5> &blocks, bool &residentMode, Settings &settings) const;
    // YoyakuFile, Yoyaku_Dir, YoyakuFile2, YoyakuFile3, Yoyaku_Dir2, Yoyaku_Dir3, Process_max
    // (limited to Settings::kMaxSlots), and Wine and AwakeMinutes, which only the user writes.
    void loadStretch2(std::array<QString, 3> &reservationFiles, std::array<QString, 3> &overrideFolders,
        Settings &settings) const;
    // The recorder path; the current one when the file names none.
    QString loadStretch3(const QString &currentRecorderPath) const;

private:
    ProfileFile m_file;
};

// What the start reads before the reservation files, for the modes without a window.
struct StartValues {
    std::array<BlockSettings, 5> blocks;
    bool residentMode = false;
    Settings settings;
    std::array<QString, 3> reservationFiles;
    std::array<QString, 3> overrideFolders;
};
// Stretches 1 and 2 of the file, in the start's order.
StartValues LoadStartValues(const SettingsFile &file);

// Writes all 89 keys into the file at path, keeping its other lines, and replaces the file
// in one atomic step. The file keeps its encoding, unless its new bytes would read differently
// at the next start; it is then written as UTF-8 with a byte-order mark (ProfileFile::commit). Throws
// AppError "<path> に書き込めません" when it cannot be written (the file on disk is then unchanged), or
// AppError naming a key whose value the file cannot hold.
void SaveSettings(const QString &path, const WindowSettings &values, const Settings &settings);
