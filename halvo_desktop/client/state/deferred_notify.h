// The buses' one way of notifying: from the event loop, once per turn.
#pragma once

#include <utility>

#include <QObject>

// Queues notify on owner's loop unless one is queued already; scheduled is
// the owner's flag. Qt drops the queued call when owner is deleted first.
template <typename Notify>
void notifyOnceFromLoop(QObject* owner, bool& scheduled, Notify notify) {
    if (scheduled)
        return;
    scheduled = true;
    QMetaObject::invokeMethod(
        owner,
        [&scheduled, notify = std::move(notify)] {
            scheduled = false;
            notify();
        },
        Qt::QueuedConnection);
}
