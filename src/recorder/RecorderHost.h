#pragma once

#include <QString>

// What recorder control asks of the window: its side effects, kept out of the domain code.
class RecorderHost {
public:
    virtual ~RecorderHost() = default;
    // Sets the status line's text and makes the status line visible.
    virtual void setStatusText(const QString &text) = 0;
    // Lets the window handle its pending events (never a nested tick).
    virtual void processEvents() = 0;
    // Stops the tick timer completely: period 0 and disabled. The tick re-arms it when it ends.
    virtual void stopTickTimer() = 0;
    // Disables the save button ("設定保存") until the tick ends.
    virtual void disableSaveButton() = 0;
};
