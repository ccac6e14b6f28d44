#include "stand_ins.h"

SshAgentBus::SshAgentBus(QObject* parent) : QObject(parent) {}
