#include "agent/cli.h"

namespace halvo::agent {

// Placeholder until the command-line engine is in.
std::unique_ptr<Engine> NewCliEngine(const Config&, std::shared_ptr<Runner>) { return nullptr; }
std::shared_ptr<Runner> DefaultRunner() { return nullptr; }

}  // namespace halvo::agent
