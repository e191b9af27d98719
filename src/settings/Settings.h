#pragma once

#include <QString>
#include <QtGlobal>

// The values of the settings file that no control shows. Fields carry the names of their
// settings keys; the defaults are those of a missing key.
struct Settings {
    static constexpr int kMaxSlots = 20;

    qint32 PreIdol1 = 30; // seconds added to the clock at each tick
    qint32 PreIdol2 = 180; // launch threshold in seconds
    qint32 TimerInterval = 60; // tick period in seconds
    qint32 HiddenInterval = 300;
    qint32 Start_yyyy = 2010;
    qint32 Start_mm = 1;
    qint32 Start_dd = 1;
    qint32 end_yyyy = 2099;
    qint32 end_mm = 12;
    qint32 end_dd = 31;
    qint32 Process_max = 5; // slots in use; the loader limits it to kMaxSlots
    QString Wine; // the Wine command for a Windows recorder; only ever set by hand, never saved
    // How long before a start the computer is kept from sleeping; only ever set by hand, never saved.
    qint32 AwakeMinutes = 60;

    friend bool operator==(const Settings &, const Settings &) = default;
};
