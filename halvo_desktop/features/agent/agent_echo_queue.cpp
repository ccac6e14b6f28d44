#include "features/agent/agent_echo_queue.h"

#include <QMetaObject>

void AgentEchoQueue::enqueue(Step step) {
    steps_.push_back(std::move(step));
    if (scheduled_ || draining_ || owner_.isNull())
        return;
    scheduled_ = true;
    QMetaObject::invokeMethod(owner_.data(), [this, owner = owner_] {
        if (owner.isNull())
            return;
        drain();
    }, Qt::QueuedConnection);
}

void AgentEchoQueue::drain() {
    scheduled_ = false;
    draining_ = true;
    // Steps queued by a running step join the end of this pass.
    while (!steps_.empty()) {
        Step step = std::move(steps_.front());
        steps_.pop_front();
        try {
            step();
        } catch (...) {
            // A failed echo is dropped; the steps behind it still run.
        }
    }
    draining_ = false;
}
