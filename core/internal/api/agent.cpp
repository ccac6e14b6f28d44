// agent.engine.*: the engine list in the raw setting "agent.engines", the
// active id in "agent.active_engine", API keys only in the secret store.
//
// Every read-change-write of the list runs in one immediate transaction, so
// two requests, or two cores on one database, never lose each other's change.
#include "api/agent.h"

#include <openssl/crypto.h>

#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "agent/discover.h"
#include "agent/engine.h"
#include "api/dispatcher.h"
#include "base/text.h"
#include "store/settings.h"

namespace halvo::api {

namespace {

using model::AgentEngineConfig;
using model::AgentEngineListResult;
using EngineList = std::vector<AgentEngineConfig>;

constexpr std::string_view kEnginesKey = "agent.engines";
constexpr std::string_view kActiveKey = "agent.active_engine";

// A blank setting or a JSON null is an empty list. Anything else that does not decode fails the
// whole read, and since the writers return on that error before saving, a damaged list is not
// overwritten by a shorter one.
Result<EngineList> DecodeEngines(const std::string& raw) {
    if (TrimSpace(raw).empty()) return EngineList{};
    auto parsed = ParseJson(raw);
    if (!parsed) return FailWrap("agent engines decode", parsed.error());
    EngineList list;
    if (parsed->is_null()) return list;
    if (!parsed->is_array()) {
        return FailWrap("agent engines decode", Error::New(fmt::format("cannot decode {} into a list", parsed->type_name())));
    }
    for (const auto& item : *parsed) {
        AgentEngineConfig c;
        // A null item stays in the list as an engine with default fields; it is not skipped.
        if (!item.is_null()) {
            if (!item.is_object()) {
                return FailWrap("agent engines decode",
                                Error::New(fmt::format("cannot decode {} into an engine", item.type_name())));
            }
            FieldReader r(&item);
            AgentEngineConfig::Read(r, c);
            if (!r.ok()) return FailWrap("agent engines decode", r.error());
        }
        list.push_back(std::move(c));
    }
    return list;
}

// A setting that was never written reads as the empty list, so a new database needs no set-up.
Result<EngineList> LoadEngines(const Context& ctx, store::Conn& c) {
    auto raw = store::GetRawSetting(ctx, c, kEnginesKey);
    if (!raw) return Fail(raw.error());
    return DecodeEngines(raw->value_or(""));
}

// Replaces the whole stored list. Pass a list loaded in the same transaction, or changes saved in
// between are lost.
Status SaveEngines(const Context& ctx, store::Conn& c, const EngineList& list) {
    Json arr = Json::array();
    for (const auto& e : list) arr.push_back(model::ToJson(e));
    return store::SetRawSetting(ctx, c, kEnginesKey, EncodeJson(arr));
}

// Empty when absent or unreadable.
std::string ActiveID(const Context& ctx, store::Conn& c) {
    auto v = store::GetRawSetting(ctx, c, kActiveKey);
    return v && *v ? **v : std::string();
}

// The result points into the list, so it is valid only while the list lives and is not changed.
// With duplicate ids the first one wins.
const AgentEngineConfig* FindEngine(const EngineList& list, const std::string& id) {
    for (const auto& e : list) {
        if (e.id == id) return &e;
    }
    return nullptr;
}

Error NotFound(const std::string& id) { return Error::New("engine " + Quote(id) + " not found"); }

// The id is the wall clock in nanoseconds since the epoch, in a form such as
// eng_1700000000000000000.
std::string NewEngineID() {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return fmt::format("eng_{}", ns.count());
}

// OPENSSL_cleanse is used because a compiler may drop a plain overwrite of memory that is not read
// again. It must run before clear, which sets the size to zero and would leave nothing to
// overwrite.
void Wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

}  // namespace

// Saving, removing and building all derive the reference here. Keys are stored under it, so a
// changed format would no longer find the existing ones.
std::string EngineKeyRef(const std::string& id) { return "agent.engine." + id + ".api_key"; }

Result<AgentEngineListResult> ListAgentEngines(Service& svc, const Context& ctx) {
    return svc.Store().With([&](store::Conn& c) -> Result<AgentEngineListResult> {
        auto list = LoadEngines(ctx, c);
        if (!list) return Fail(list.error());
        return AgentEngineListResult{std::move(*list), ActiveID(ctx, c)};
    });
}

Result<AgentEngineConfig> SetAgentEngine(Service& svc, const Context& ctx, model::SetAgentEngineInput& in) {
    // Wipes the key in the caller's own input on every way out, including the early validation
    // failures below. That is why the input is taken by non-const reference and the guard is
    // declared first.
    struct KeyWiper {
        std::string& key;
        ~KeyWiper() { Wipe(key); }
    } wiper{in.api_key};

    if (in.type != "api_key" && in.type != "cli") return Fail("engine type must be api_key or cli");
    if (in.type == "api_key" && TrimSpace(in.model).empty()) return Fail("api_key engine requires model");
    if (in.type == "cli" && TrimSpace(in.cli_path).empty()) return Fail("cli engine requires cli_path");
    HALVO_TRY(agent::CheckEngineFields(in.api_key, in.base_url, in.model));

    AgentEngineConfig saved;
    auto s = svc.Store().Transaction(ctx, [&](store::Conn& c) -> Status {
        auto list = LoadEngines(ctx, c);
        if (!list) return Fail(list.error());
        // A blank id asks for a new engine. A given id is trimmed, so " e " and "e" are the same
        // engine, and one that is not in the list yet is added under that id.
        std::string id = TrimSpaceCopy(in.id);
        if (id.empty()) id = NewEngineID();
        // The record is built from the input alone, so a field left empty replaces the old value.
        // Only has_key can be carried over.
        AgentEngineConfig rec{id, in.label, in.type, in.protocol, in.base_url, in.model, in.cli_path, false};
        // The key goes to the secret store before the list is saved, so a failed write returns
        // before has_key can be recorded as true. A key sent with a cli engine is not stored.
        if (in.type == "api_key" && !in.api_key.empty()) {
            if (auto k = svc.Secrets().SetSecret(ctx, EngineKeyRef(id), in.api_key); !k) {
                return FailWrap("store api key", k.error());
            }
            rec.has_key = true;
        } else if (const auto* old = FindEngine(*list, id)) {
            // No new key came with the input, so the flag of the existing record is kept: a label
            // can be edited without entering the key again.
            rec.has_key = old->has_key;
        }
        bool replaced = false;
        for (auto& e : *list) {
            if (e.id == id) {
                e = rec;
                replaced = true;
                break;
            }
        }
        // Replacing in place keeps an engine's position in the list; a new one goes to the end.
        if (!replaced) list->push_back(rec);
        HALVO_TRY(SaveEngines(ctx, c, *list));
        // The first engine saved (or the first after the active one was
        // removed) becomes active; a failure here does not undo the save.
        if (ActiveID(ctx, c).empty()) (void)store::SetRawSetting(ctx, c, kActiveKey, id);
        saved = std::move(rec);
        return Ok();
    }, /*immediate=*/true);
    if (!s) return Fail(s.error());
    return saved;
}

Result<AgentEngineListResult> ActivateAgentEngine(Service& svc, const Context& ctx, const std::string& id) {
    auto s = svc.Store().Transaction(ctx, [&](store::Conn& c) -> Status {
        auto list = LoadEngines(ctx, c);
        if (!list) return Fail(list.error());
        // The check shares the transaction with the write below, so the engine cannot be removed
        // between the two.
        if (!FindEngine(*list, id)) return Fail(NotFound(id));
        return store::SetRawSetting(ctx, c, kActiveKey, id);
    }, /*immediate=*/true);
    if (!s) return Fail(s.error());
    // This reads the store again after the transaction, so the answer may already include a later
    // change by another request.
    return ListAgentEngines(svc, ctx);
}

// Removing an unknown id is not an error: the same list is saved again and returned. If several
// entries share the id, all of them go.
Result<AgentEngineListResult> RemoveAgentEngine(Service& svc, const Context& ctx, const std::string& id) {
    auto s = svc.Store().Transaction(ctx, [&](store::Conn& c) -> Status {
        auto list = LoadEngines(ctx, c);
        if (!list) return Fail(list.error());
        EngineList kept;
        for (auto& e : *list) {
            if (e.id == id) {
                (void)svc.Secrets().DeleteSecret(ctx, EngineKeyRef(e.id));
            } else {
                kept.push_back(std::move(e));
            }
        }
        // A failed save returns here, before the active id is touched, so the setting is not
        // cleared for an engine that is still listed.
        HALVO_TRY(SaveEngines(ctx, c, kept));
        // No other engine takes its place: the user chooses.
        if (ActiveID(ctx, c) == id) (void)store::SetRawSetting(ctx, c, kActiveKey, "");
        return Ok();
    }, /*immediate=*/true);
    if (!s) return Fail(s.error());
    return ListAgentEngines(svc, ctx);
}

// Nothing is cached: each call reads the stored list and the key again, so an edited engine takes
// effect at the next build.
Result<std::unique_ptr<agent::Engine>> BuildEngine(Service& svc, const Context& ctx, const std::string& id) {
    auto list = svc.Store().With([&](store::Conn& c) { return LoadEngines(ctx, c); });
    if (!list) return Fail(list.error());
    const auto* rec = FindEngine(*list, id);
    if (!rec) return Fail(NotFound(id));
    agent::Config cfg{rec->id, rec->label, rec->type, rec->protocol, rec->base_url, rec->model, rec->cli_path, ""};
    if (rec->type == "api_key") {
        // A key that cannot be read is sent empty; the provider refuses it.
        if (auto key = svc.Secrets().ReadSecret(ctx, EngineKeyRef(id))) {
            cfg.api_key = std::move(*key);
            Wipe(*key);
        }
    }
    auto engine = agent::Build(svc.Engines().http, svc.Engines().runner, cfg);
    // Runs whether or not Build succeeded. The engine must hold its own copy of the key by now, as
    // it needs it when it sends.
    Wipe(cfg.api_key);
    return engine;
}

// A failure to build or to probe is reported inside the result, with its message, and not as an
// error of the call.
model::AgentEngineTestResult TestAgentEngine(Service& svc, const Context& ctx, const std::string& id) {
    auto engine = BuildEngine(svc, ctx, id);
    if (!engine) return {false, engine.error().message()};
    const auto bound = svc.Engines().probe_timeout;
    // Derived from ctx, so the probe ends at the caller's cancellation or at the bound, whichever
    // comes first.
    const Context probeCtx = ctx.WithTimeout(bound);
    auto probed = (*engine)->Probe(probeCtx);
    if (probed) return {true, "连通正常"};
    // Tells this function's own time limit from a cancelled caller. With the default of 30,000 ms,
    // a silent server gives "timed out after 30s"; if the caller's context has ended as well, the
    // probe's own error is returned instead.
    if (probeCtx.Done() && !ctx.Done() && Is(probeCtx.Err(), Context::DeadlineExceeded())) {
        // Converting to seconds as a double keeps fractions: a bound of 1500 ms prints as 1.5s.
        return {false, fmt::format("engine test timed out after {}", std::chrono::duration<double>(bound))};
    }
    return {false, probed.error().message()};
}

model::DiscoverLocalResult ScanLocalEngines(Service& svc, const Context& ctx) {
    model::DiscoverLocalResult out;
    // Each entry is taken by non-const reference so that its strings can be moved out; the
    // returned list lives until the loop ends.
    for (auto& d : agent::DiscoverLocalCLIs(ctx, svc.Engines().runner, svc.Engines().version_timeout)) {
        out.discovered.push_back({std::move(d.name), std::move(d.path), std::move(d.version), std::move(d.kind)});
    }
    return out;
}

void RegisterAgentEngineMethods(MethodTable& t) {
    t.AddNoParams("agent.engine.list", [](Service& svc, const Context& ctx) { return Wire(ListAgentEngines(svc, ctx)); });
    // The input is passed on by non-const reference, so that SetAgentEngine wipes the key in the
    // decoded parameters themselves and not in a copy.
    t.Add<model::SetAgentEngineInput>("agent.engine.set", Decoding::Always,
                                      [](Service& svc, const Context& ctx, model::SetAgentEngineInput& in) {
                                          return Wire(SetAgentEngine(svc, ctx, in));
                                      });
    t.Add<model::AgentEngineIDInput>("agent.engine.activate", Decoding::Always,
                                     [](Service& svc, const Context& ctx, const model::AgentEngineIDInput& in) {
                                         return Wire(ActivateAgentEngine(svc, ctx, in.id));
                                     });
    t.Add<model::AgentEngineIDInput>("agent.engine.remove", Decoding::Always,
                                     [](Service& svc, const Context& ctx, const model::AgentEngineIDInput& in) {
                                         return Wire(RemoveAgentEngine(svc, ctx, in.id));
                                     });
    t.Add<model::AgentEngineIDInput>("agent.engine.test", Decoding::Always,
                                     [](Service& svc, const Context& ctx, const model::AgentEngineIDInput& in) -> Result<Json> {
                                         // No Wire here: a failed test is a normal answer that
                                         // carries its message, so the request itself succeeds.
                                         return model::ToJson(TestAgentEngine(svc, ctx, in.id));
                                     });
    t.AddNoParams("agent.engine.scan_local", [](Service& svc, const Context& ctx) -> Result<Json> {
        return model::ToJson(ScanLocalEngines(svc, ctx));
    });
}

}  // namespace halvo::api
