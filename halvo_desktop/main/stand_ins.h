// What the dashboard creates beside its pages before the real ones exist.
#pragma once

#include "agent/ssh_agent_bus.h"
