/*
 * Maps the settings keys to the program's structs and back. Loading goes through a SettingsFile in
 * three stretches, each of which overwrites its targets with the file's value or a default;
 * stretches 1 and 2 fill different fields of the same Settings, so both are needed for a complete
 * one. Saving goes the other way through SaveSettings, which takes control values from
 * WindowSettings and the remaining numbers from Settings. The key names are spelled out on both
 * sides and have to be changed together.
 */
#include "settings/SettingsFile.h"

#include "platform/Convert.h"

#include <algorithm>

namespace {

const QString kDefault = QStringLiteral("DEFAULT");
const QString kDateRange = QStringLiteral("DateRange");
const QString kZipProgram = QStringLiteral("ZipProgram");
const QString kName1 = QStringLiteral("Name1");

// The position in this table is the index into BlockSettings::days, 0 being Monday. Loading and
// saving both go through it, so a changed order would put the days under other keys than those in
// existing files.
const std::array<QString, 7> kDayKeys = {
    QStringLiteral("WeekMon"),
    QStringLiteral("WeekTue"),
    QStringLiteral("WeekWed"),
    QStringLiteral("WeekThu"),
    QStringLiteral("WeekFri"),
    QStringLiteral("WeekSat"),
    QStringLiteral("WeekSun"),
};

// Sections count from 1 and arrays from 0: index 0 is "Block1", index 4 is "Block5".
QString blockSection(std::size_t index)
{
    return QStringLiteral("Block%1").arg(index + 1);
}

// Writes the 14 keys of one block: the mode, seven days and six texts. Off blocks are written too,
// so their drafts survive a restart.
void writeBlock(ProfileFile &file, std::size_t index, const BlockSettings &block)
{
    const QString section = blockSection(index);
    file.writeInteger(section, QStringLiteral("Mode"), block.mode);
    for (std::size_t day = 0; day < kDayKeys.size(); ++day)
        file.writeBool(section, kDayKeys[day], block.days[day]);
    // Hour, minute and length are written as the text the controls hold, with no conversion, so
    // "08" keeps its zero and a value such as 25 can be saved if the user insists.
    file.writeText(section, QStringLiteral("StartTimeHour"), block.startTimeHour);
    file.writeText(section, QStringLiteral("StartTimeSecond"), block.startTimeSecond);
    file.writeText(section, QStringLiteral("minute"), block.minute);
    file.writeText(section, QStringLiteral("Folder"), block.folder);
    file.writeText(section, QStringLiteral("Prefix1"), block.prefix1);
    file.writeText(section, QStringLiteral("Prefix2"), block.prefix2);
}

} // namespace

SettingsFile::SettingsFile(const QString &path)
    : m_file(path)
{
}

void SettingsFile::loadStretch1(
    std::array<BlockSettings, 5> &blocks, bool &residentMode, Settings &settings) const
{
    // The member defaults of BlockSettings serve as the defaults of missing keys, so they are
    // stated in one place. Whatever the caller's blocks held before is overwritten.
    const BlockSettings blockDefaults;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const QString section = blockSection(i);
        BlockSettings &block = blocks[i];
        // Brings any other number to the nearest valid mode: 7 becomes 1 (Off) and -5 becomes -1
        // (none). Only an exact 0 turns a block On.
        block.mode
            = std::clamp(m_file.readInteger(section, QStringLiteral("Mode"), blockDefaults.mode), -1, 1);
        for (std::size_t day = 0; day < kDayKeys.size(); ++day)
            block.days[day] = m_file.readBool(section, kDayKeys[day], false);
        block.startTimeHour
            = m_file.readString(section, QStringLiteral("StartTimeHour"), blockDefaults.startTimeHour);
        block.startTimeSecond
            = m_file.readString(section, QStringLiteral("StartTimeSecond"), blockDefaults.startTimeSecond);
        block.minute = m_file.readString(section, QStringLiteral("minute"), blockDefaults.minute);
        block.folder = m_file.readString(section, QStringLiteral("Folder"), blockDefaults.folder);
        block.prefix1 = m_file.readString(section, QStringLiteral("Prefix1"), blockDefaults.prefix1);
        block.prefix2 = m_file.readString(section, QStringLiteral("Prefix2"), blockDefaults.prefix2);
    }

    // A fresh Settings gives the fallbacks, not the caller's object, so loading does not depend on
    // what settings held before.
    const Settings defaults;
    settings.PreIdol1 = m_file.readInteger(kDefault, QStringLiteral("PreIdol1"), defaults.PreIdol1);
    settings.PreIdol2 = m_file.readInteger(kDefault, QStringLiteral("PreIdol2"), defaults.PreIdol2);
    settings.TimerInterval
        = m_file.readInteger(kDefault, QStringLiteral("TimerInterval"), defaults.TimerInterval);
    // This one belongs to a control, so it goes to residentMode and not into Settings.
    residentMode = m_file.readBool(kDefault, QStringLiteral("TunraTrayicon"), false);
    settings.HiddenInterval
        = m_file.readInteger(kDefault, QStringLiteral("HiddenInterval"), defaults.HiddenInterval);

    // The date range is read as text ("01" as written by hand) and converted afterwards.
    const auto readDate = [this](const QString &key, const QString &fallbackText, qint32 fallback) {
        // There are two fallbacks: fallbackText stands in for a missing key, fallback for text
        // that is no number. They have to agree, as "01" and 1 do for Start_mm, or the two cases
        // would load different dates. The range is not checked here, so a month of 13 is passed on
        // as 13.
        return strToIntDef(m_file.readString(kDateRange, key, fallbackText), fallback);
    };
    settings.Start_yyyy = readDate(QStringLiteral("Start_yyyy"), QStringLiteral("2010"), defaults.Start_yyyy);
    settings.Start_mm = readDate(QStringLiteral("Start_mm"), QStringLiteral("01"), defaults.Start_mm);
    settings.Start_dd = readDate(QStringLiteral("Start_dd"), QStringLiteral("01"), defaults.Start_dd);
    settings.end_yyyy = readDate(QStringLiteral("end_yyyy"), QStringLiteral("2099"), defaults.end_yyyy);
    settings.end_mm = readDate(QStringLiteral("end_mm"), QStringLiteral("12"), defaults.end_mm);
    settings.end_dd = readDate(QStringLiteral("end_dd"), QStringLiteral("31"), defaults.end_dd);
}

// Fills the three fields of Settings that loadStretch1 leaves alone: Process_max, Wine and
// AwakeMinutes.
void SettingsFile::loadStretch2(std::array<QString, 3> &reservationFiles,
    std::array<QString, 3> &overrideFolders, Settings &settings) const
{
    // Asked for as "Yoyaku_Dir…" where the save writes "Yoyaku_dir…": keys match without case.
    reservationFiles[0] = m_file.readString(kDefault, QStringLiteral("YoyakuFile"), QString());
    // The first file and folder have keys without a digit, so array index 0 goes with "YoyakuFile"
    // and index 1 with "YoyakuFile2".
    overrideFolders[0] = m_file.readString(kDefault, QStringLiteral("Yoyaku_Dir"), QString());
    reservationFiles[1] = m_file.readString(kDefault, QStringLiteral("YoyakuFile2"), QString());
    reservationFiles[2] = m_file.readString(kDefault, QStringLiteral("YoyakuFile3"), QString());
    overrideFolders[1] = m_file.readString(kDefault, QStringLiteral("Yoyaku_Dir2"), QString());
    overrideFolders[2] = m_file.readString(kDefault, QStringLiteral("Yoyaku_Dir3"), QString());
    // The slot table has room for kMaxSlots slots; 0 or below leaves every slot unused.
    settings.Process_max
        = std::min(m_file.readInteger(kDefault, QStringLiteral("Process_max"), Settings().Process_max),
            Settings::kMaxSlots);
    settings.Wine = m_file.readString(kDefault, QStringLiteral("Wine"), QString());
    settings.AwakeMinutes
        = m_file.readInteger(kDefault, QStringLiteral("AwakeMinutes"), Settings().AwakeMinutes);
}

// The caller passes the path it has now, and a file without the key hands that same path back, so
// the result can be assigned without a test.
QString SettingsFile::loadStretch3(const QString &currentRecorderPath) const
{
    return m_file.readString(kZipProgram, kName1, currentRecorderPath);
}

// Takes the values as they are; CheckSettingsForSave is a separate step that the caller runs first
// if it wants one. The keys are 5 × 14 for the blocks and 19 others, 89 together. Wine and
// AwakeMinutes are left out, so a user's own lines for them are not touched.
void SaveSettings(const QString &path, const WindowSettings &values, const Settings &settings)
{
    // Every key goes into the file in memory first and the file is replaced once, so a
    // failure never leaves half of the settings written.
    ProfileFile file(path);
    writeBlock(file, 0, values.blocks[0]);
    file.writeText(kZipProgram, kName1, values.recorderPath);

    file.writeBool(kDefault, QStringLiteral("TunraTrayicon"), values.residentMode);
    file.writeInteger(kDefault, QStringLiteral("PreIdol1"), settings.PreIdol1);
    file.writeInteger(kDefault, QStringLiteral("PreIdol2"), settings.PreIdol2);
    file.writeInteger(kDefault, QStringLiteral("TimerInterval"), settings.TimerInterval);
    file.writeInteger(kDefault, QStringLiteral("HiddenInterval"), settings.HiddenInterval);

    // The date range comes from settings, not from values, which has no fields for it. The caller
    // has to bring edited dates into settings before it calls this, or the old ones are written.
    file.writeInteger(kDateRange, QStringLiteral("Start_yyyy"), settings.Start_yyyy);
    file.writeInteger(kDateRange, QStringLiteral("Start_mm"), settings.Start_mm);
    file.writeInteger(kDateRange, QStringLiteral("Start_dd"), settings.Start_dd);
    file.writeInteger(kDateRange, QStringLiteral("end_yyyy"), settings.end_yyyy);
    file.writeInteger(kDateRange, QStringLiteral("end_mm"), settings.end_mm);
    file.writeInteger(kDateRange, QStringLiteral("end_dd"), settings.end_dd);

    // The folder keys have to match those read in loadStretch2 in all but case, and each array
    // index has to go with the same digit there.
    file.writeText(kDefault, QStringLiteral("YoyakuFile"), values.reservationFiles[0]);
    file.writeText(kDefault, QStringLiteral("Yoyaku_dir"), values.overrideFolders[0]);
    file.writeText(kDefault, QStringLiteral("YoyakuFile2"), values.reservationFiles[1]);
    file.writeText(kDefault, QStringLiteral("YoyakuFile3"), values.reservationFiles[2]);
    file.writeText(kDefault, QStringLiteral("Yoyaku_dir2"), values.overrideFolders[1]);
    file.writeText(kDefault, QStringLiteral("Yoyaku_dir3"), values.overrideFolders[2]);
    file.writeInteger(kDefault, QStringLiteral("Process_max"), settings.Process_max);

    // Starts at 1 because block 0 has been written at the top.
    for (std::size_t i = 1; i < values.blocks.size(); ++i)
        writeBlock(file, i, values.blocks[i]);
    file.commit();
}

// Gives the modes without a window what they need in one call. The recorder path is not part of
// it, as loadStretch3 is not called and StartValues has no field for it.
StartValues LoadStartValues(const SettingsFile &file)
{
    StartValues values;
    file.loadStretch1(values.blocks, values.residentMode, values.settings);
    file.loadStretch2(values.reservationFiles, values.overrideFolders, values.settings);
    return values;
}
