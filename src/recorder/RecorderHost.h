#pragma once

#include <QString>

struct NextStart;
struct RecorderSlot;

// The instants of a launch at which what is on disk changes: the tests stop the program at each
// of them to see that a later run neither loses nor doubles the recorder.
enum class LaunchStep {
    JobWritten, // the slot's "tunra.ini" holds the job; no record yet
    RecordWritten, // the slot record says "launching"; no recorder yet
    Started, // the recorder runs; the record does not name it yet
    RecordCompleted, // the record names the recorder's pid
};

// What recorder control asks of the window: its side effects, kept out of the domain code.
class RecorderHost {
public:
    virtual ~RecorderHost() = default;
    // Sets the status line's text and makes the status line visible.
    virtual void setStatusText(const QString &text) = 0;
    // Lets the window handle its pending events other than user input (never a nested tick, and
    // no handler of a click or key: those come after the tick).
    virtual void processEvents() = 0;
    // Stops the tick timer completely: period 0 and disabled. The tick re-arms it when it ends.
    virtual void stopTickTimer() = 0;
    // Disables the save button ("設定保存") until the tick ends.
    virtual void disableSaveButton() = 0;

    // A launch has reached `step`; nothing by default.
    virtual void launchStep(LaunchStep step) { (void)step; }

    // Points where a recording's life is told to whoever keeps track of it; nothing by default.
    // A recorder was started into `slot` for `next` (the slot is filled already).
    virtual void recorderLaunched(int slot, const NextStart &next)
    {
        (void)slot;
        (void)next;
    }
    // The launch could not use the free `slot` for the reason `why` (its folder, its files, its
    // copy of the recorder) and went on to a later one, where the recorder now runs; told before
    // recorderLaunched, lowest slot first.
    virtual void slotPassedOver(int slot, const QString &why)
    {
        (void)slot;
        (void)why;
    }
    // The recorder of `slot` has ended and is collected; `what` is the slot as it was, before it
    // was freed.
    virtual void recorderEnded(int slot, const RecorderSlot &what)
    {
        (void)slot;
        (void)what;
    }
};
