#include "stand_ins.h"

#include <QVBoxLayout>


SshAgentBus::SshAgentBus(QObject* parent) : QObject(parent) {}

AuthGate::AuthGate(Builder builder, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content_ = builder(nullptr, [] {});
    if (content_)
        layout->addWidget(content_);
}
