#pragma once

#include <QObject>

#include <array>
#include <memory>

class QSocketNotifier;

// Watches the process descriptors of the busy slots in the event loop, so that the end of a
// recorder is seen without anyone waiting for it. Seeing an end changes no slot: the tick's poll
// step collects it (the tick stays the one place where slots change).
class SlotWatcher : public QObject {
    Q_OBJECT

public:
    static constexpr int SLOT_COUNT = 20;

    explicit SlotWatcher(QObject *parent = nullptr);
    ~SlotWatcher() override;

    // Starts watching a slot's descriptor (replacing an earlier watch); a negative one is ignored.
    void watch(int slot, int pidfd);
    void unwatch(int slot);
    bool isWatching(int slot) const;
    // The event loop has seen the slot's recorder end since the watch began.
    bool endSeen(int slot) const;

signals:
    // Emitted once per watch, from the event loop, when the slot's recorder has ended.
    void recorderEnded(int slot);

private:
    struct Watch;
    std::array<std::unique_ptr<Watch>, SLOT_COUNT> m_watches;
};
