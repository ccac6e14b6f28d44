/*
 * Passes text to whichever function was set last; owners are matched by pointer, so a late clearIf
 * from a replaced owner leaves the newer function in place.
 */
#include "client/state/agent_prefill_hook.h"

void AgentPrefillHook::set(QObject* owner, Fill fill) {
    owner_ = owner;
    fill_ = std::move(fill);
}

void AgentPrefillHook::clearIf(const QObject* owner) {
    if (owner_.data() == owner) {
        owner_.clear();
        fill_ = nullptr;
    }
}

bool AgentPrefillHook::operator()(const QString& text) const {
    if (!isSet())
        return false;
    fill_(text);
    return true;
}

AgentPrefillHook& agentPrefillHook() {
    static AgentPrefillHook hook;
    return hook;
}
