#include "recorder/SlotWatcher.h"

#include <QSocketNotifier>

struct SlotWatcher::Watch {
    QSocketNotifier *notifier = nullptr; // a child of the watcher
    bool ended = false;
};

SlotWatcher::SlotWatcher(QObject *parent)
    : QObject(parent)
{
}

SlotWatcher::~SlotWatcher() = default;

void SlotWatcher::watch(int slot, int pidfd)
{
    if (slot < 1 || slot > SLOT_COUNT)
        return;
    unwatch(slot);
    if (pidfd < 0)
        return;
    auto w = std::make_unique<Watch>();
    w->notifier = new QSocketNotifier(pidfd, QSocketNotifier::Read, this);
    Watch *raw = w.get();
    connect(raw->notifier, &QSocketNotifier::activated, this, [this, raw, slot] {
        // A process descriptor stays readable once its process has ended: one report is enough.
        raw->notifier->setEnabled(false);
        raw->ended = true;
        emit recorderEnded(slot);
    });
    m_watches[static_cast<size_t>(slot - 1)] = std::move(w);
}

void SlotWatcher::unwatch(int slot)
{
    if (slot < 1 || slot > SLOT_COUNT)
        return;
    std::unique_ptr<Watch> &w = m_watches[static_cast<size_t>(slot - 1)];
    if (!w)
        return;
    // Disabled before the slot's owner closes the descriptor; deleted later, since this may run
    // inside the notifier's own signal.
    w->notifier->setEnabled(false);
    w->notifier->deleteLater();
    w.reset();
}

bool SlotWatcher::isWatching(int slot) const
{
    return slot >= 1 && slot <= SLOT_COUNT && m_watches[static_cast<size_t>(slot - 1)] != nullptr;
}

bool SlotWatcher::endSeen(int slot) const
{
    return isWatching(slot) && m_watches[static_cast<size_t>(slot - 1)]->ended;
}
