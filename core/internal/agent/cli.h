// The command-line engine (a local Claude Code or Codex tool) and the
// default process runner.
#pragma once

#include <memory>

#include "agent/records.h"

namespace halvo::agent {

std::unique_ptr<Engine> NewCliEngine(const Config& cfg, std::shared_ptr<Runner> runner);
std::shared_ptr<Runner> DefaultRunner();

}  // namespace halvo::agent
