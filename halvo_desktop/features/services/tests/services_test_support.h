// What the services page tests share: the live card put over a service.
#pragma once

#include <QList>
#include <QString>

#include "features/services/service_cards.h"
#include "features/services/services_page.h"

// The live card over the named service's tile, as the pointer puts it there;
// null when the service is not shown.
inline ServiceCard* cardOf(ServicesPage& page, const QString& name) {
    const QList<ManagedServiceView> shown = page.shownServices();
    for (int row = 0; row < shown.size(); ++row) {
        if (shown[row].name == name) {
            page.hoverRow(row);
            return page.hoverCard();
        }
    }
    return nullptr;
}
