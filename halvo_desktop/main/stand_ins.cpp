#include "stand_ins.h"

#include <QVBoxLayout>

#include "halvo_rpc_client.h"

SshAgentBus::SshAgentBus(QObject* parent) : QObject(parent) {}

ScheduledScanService::ScheduledScanService(ClientFactory clientFactory, CycleCallback onCycle,
                                           OptionalTimeValue* nextRun, FlagValue* running, int intervalSeconds,
                                           int concurrency, QObject* parent)
    : QObject(parent),
      clientFactory_(std::move(clientFactory)),
      onCycle_(std::move(onCycle)),
      nextRun_(nextRun),
      running_(running),
      intervalSeconds_(intervalSeconds),
      concurrency_(concurrency) {}

ScheduledScanService::~ScheduledScanService() = default;

void ScheduledScanService::start() {}

void ScheduledScanService::reschedule() {}

void ScheduledScanService::dispose() {
    disposed_ = true;
    if (nextRun_)
        nextRun_->setValue(std::nullopt);
    if (running_)
        running_->setValue(false);
}

AuthGate::AuthGate(Builder builder, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    content_ = builder(nullptr, [] {});
    if (content_)
        layout->addWidget(content_);
}
