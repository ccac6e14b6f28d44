/*
 * Queues one changed() and absorbs further raises until it runs; a listener that raises again
 * queues another.
 */
#include "client/state/data_change_bus.h"

#include "client/state/deferred_notify.h"

DataChangeBus::DataChangeBus(QObject* parent) : QObject(parent) {}

void DataChangeBus::notifyListeners() {
    notifyOnceFromLoop(this, notificationScheduled_, [this] { emit changed(); });
}
