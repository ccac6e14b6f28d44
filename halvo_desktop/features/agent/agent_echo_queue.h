// Runs steps one at a time in the order queued, each from the event loop
// after the steps before it; a step that throws is dropped and the rest go on.
#pragma once

#include <deque>
#include <functional>

#include <QObject>
#include <QPointer>

class AgentEchoQueue {
public:
    using Step = std::function<void()>;

    // Steps run on the owner's thread and are dropped with the owner.
    explicit AgentEchoQueue(QObject* owner) : owner_(owner) {}

    void enqueue(Step step);
    bool isIdle() const { return steps_.empty() && !draining_; }

private:
    void drain();

    QPointer<QObject> owner_;
    std::deque<Step> steps_;
    bool scheduled_ = false;
    bool draining_ = false;
};
