// The one process-wide slot through which quick prompts reach the agent's
// input: the shown chat view fills it, callers use it while it is set.
#pragma once

#include <functional>

#include <QObject>
#include <QPointer>
#include <QString>

class AgentPrefillHook {
public:
    using Fill = std::function<void(const QString&)>;

    // The owner tells whose function the slot holds, since functions cannot
    // be compared; the slot empties itself when the owner is destroyed.
    void set(QObject* owner, Fill fill);
    // Empties the slot only while it still holds this owner's function.
    void clearIf(const QObject* owner);
    bool isSet() const { return !owner_.isNull() && static_cast<bool>(fill_); }
    // Calls the held function; does nothing and gives false when empty.
    bool operator()(const QString& text) const;

private:
    QPointer<QObject> owner_;
    Fill fill_;
};

// The process-wide slot.
AgentPrefillHook& agentPrefillHook();
