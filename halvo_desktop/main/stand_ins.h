// What the dashboard creates beside its pages before the real ones exist:
// each keeps the real one's shape (inputs, actions, lifetime) and does nothing
// the app could not back.
#pragma once

#include <QObject>

// The link between the SSH terminals and the agent panel; empty until there
// are terminals.
class SshAgentBus : public QObject {
    Q_OBJECT
public:
    explicit SshAgentBus(QObject* parent = nullptr);
};
