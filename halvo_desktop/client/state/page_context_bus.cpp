/*
 * Stores the latest page context at once and announces it later through the shared once-per-turn
 * helper, so current() can be ahead of the last changed(). Listeners should read current() when
 * the signal arrives, as steps in between are not reported.
 */
#include "client/state/page_context_bus.h"

#include <QDateTime>

#include "client/state/deferred_notify.h"

AppRoute AppRoute::make(const QString& section, const QString& id) {
    // Two routes to one item made within the same millisecond still compare equal.
    return AppRoute{section, id, QDateTime::currentMSecsSinceEpoch()};
}

size_t qHash(const AppRoute& route, size_t seed) noexcept {
    return qHashMulti(seed, route.section, route.id, route.nonce);
}

size_t qHash(const PageContext& context, size_t seed) noexcept {
    const auto text = [](const std::optional<QString>& value) {
        // An unset field and the empty text hash alike; equality tells them apart.
        return value.value_or(QString());
    };
    // The has_value() flags are hashed beside the texts, so an unset title and an empty one give
    // different input.
    return qHashMulti(seed, context.pageKey.has_value(), text(context.pageKey), context.selectedId.has_value(),
                      text(context.selectedId), context.title.has_value(), text(context.title));
}

PageContextBus::PageContextBus(QObject* parent) : QObject(parent) {}

void PageContextBus::push(const PageContext& context) {
    if (context == current_)
        return;
    current_ = context;
    notifyListenersSafely();
}

void PageContextBus::clear() {
    if (!current_.pageKey)
        return;
    // A push and a clear in one turn give a single changed(), and its listeners find the empty
    // context.
    current_ = PageContext{};
    notifyListenersSafely();
}

void PageContextBus::notifyListenersSafely() {
    notifyOnceFromLoop(this, notificationScheduled_, [this] { emit changed(); });
}
