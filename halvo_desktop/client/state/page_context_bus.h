// What the user is looking at now, shared between the pages and the agent
// panel, and the route back to it.
#pragma once

#include <optional>

#include <QHashFunctions>
#include <QObject>
#include <QString>

// A dashboard section and an item in it. The nonce (milliseconds since the
// epoch when the route was made) keeps two routes to one item apart.
struct AppRoute {
    QString section;
    QString id;
    qint64 nonce = 0;

    // A route made now.
    static AppRoute make(const QString& section, const QString& id = {});

    bool operator==(const AppRoute&) const = default;
};

size_t qHash(const AppRoute& route, size_t seed = 0) noexcept;

// The empty context (every field unset) means no page is shown. The route
// takes no part in equality or hashing.
struct PageContext {
    std::optional<QString> pageKey;
    std::optional<QString> selectedId;
    std::optional<QString> title;
    std::optional<AppRoute> route;

    bool operator==(const PageContext& other) const {
        return pageKey == other.pageKey && selectedId == other.selectedId && title == other.title;
    }
};

size_t qHash(const PageContext& context, size_t seed = 0) noexcept;

// Notifications go out from the event loop, never from inside push or clear:
// the pages push while they are being built, and every push of one loop turn
// gives one changed() carrying the latest context. A deleted bus sends none.
class PageContextBus : public QObject {
    Q_OBJECT
public:
    explicit PageContextBus(QObject* parent = nullptr);

    const PageContext& current() const { return current_; }

    // An equal context changes nothing, not even the route.
    void push(const PageContext& context);
    // Notifies only when a page was set.
    void clear();

signals:
    void changed();

private:
    void notifyListenersSafely();

    PageContext current_;
    bool notificationScheduled_ = false;
};
