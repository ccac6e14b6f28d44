/*
 * Merges notifyListeners calls made before the event loop runs into one queued changed signal.
 */
#include "data_change_bus.h"

DataChangeBus::DataChangeBus(QObject* parent) : QObject(parent) {}

void DataChangeBus::notifyListeners() {
    if (notificationScheduled_)
        return;
    notificationScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared first so that a slot may schedule again.
            notificationScheduled_ = false;
            emit changed();
        },
        Qt::QueuedConnection);
}
