// Server records with their secrets: consistency between record and secret
// store on every path, including failures half-way.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>
#include <mutex>

#include "api/server_admin.h"
#include "api/service.h"
#include "credential/secret_store.h"
#include "store/inventory.h"
#include "migrated_store.h"
#include "testkeys.h"
#include "testsupport.h"

namespace halvo::api {
namespace {

using halvo::testing::OpenMigratedStore;

// A secret store in memory that can be told to fail.
class MemorySecrets : public credential::SecretStore {
public:
    Status DeleteSecret(const Context&, std::string_view ref) override {
        std::lock_guard l(mu);
        // Refuses before erasing, so the secret is still there afterwards.
        if (fail_delete) return Fail("delete refused");
        // The error is wrapped, so callers have to recognise it with Is, not by comparing it
        // directly.
        if (secrets.erase(std::string(ref)) == 0) return Fail(Error::Wrap("delete", credential::ErrSecretNotFound()));
        return Ok();
    }
    Result<std::string> ReadSecret(const Context&, std::string_view ref) override {
        // Runs before the lock is taken: the hook may itself write to this store, and the mutex is
        // not recursive.
        if (before_read) before_read(ref);
        std::lock_guard l(mu);
        // Misses are counted as well as hits.
        ++reads;
        auto it = secrets.find(std::string(ref));
        if (it == secrets.end()) return Fail(credential::ErrSecretNotFound());
        return it->second;
    }
    Status SetSecret(const Context&, std::string_view ref, std::string_view secret) override {
        std::lock_guard l(mu);
        // Refused writes count too, but they leave the map unchanged.
        ++writes;
        if (fail_set) return Fail("vault refused");
        secrets[std::string(ref)] = std::string(secret);
        return Ok();
    }
    std::function<void(std::string_view ref)> before_read;  // what another core does meanwhile
    std::mutex mu;
    std::map<std::string, std::string> secrets;
    bool fail_set = false, fail_delete = false;
    int reads = 0, writes = 0;
};

// Runs a service on a real migrated database with secrets in memory, so a test can inspect both
// sides. Most calls go through Handle and so cover decoding and dispatch as well.
class ServerAdmin : public ::testing::Test {
protected:
    void SetUp() override {
        store_ = OpenMigratedStore(home_.dir().str("admin.db"));
        ASSERT_TRUE(store_);
        secrets_ = std::make_shared<MemorySecrets>();
        svc_ = Service::NewServiceWithAdapters(store_, secrets_);
        // A real key, so the secret check parses it.
        key_ = halvo::testing::NewKey("ed25519").private_key;
        ASSERT_FALSE(key_.empty());
    }
    Json Call(const std::string& method, const Json& params) {
        return svc_->Handle(Context::Background(), Json(1), method, params);
    }
    // No port is sent; the target test relies on it becoming 22.
    Json Create(const std::string& type, const std::string& secret) {
        return Call("servers.create", Json{{"name", "web"}, {"host", "10.0.0.1"}, {"username", "ops"},
                                           {"environment", "prod"}, {"auth_type", type}, {"secret", secret}});
    }
    // Dereferences without a check, so it is only for servers known to exist.
    model::ServerAuth Auth(const std::string& id) { return *store::GetServerAuth(Context::Background(), *store_, id); }
    std::size_t ServerCount() { return store::ListServers(Context::Background(), *store_)->size(); }

    // Declared first and so destroyed last, after the store whose database file lies inside it.
    halvo::testing::IsolatedHome home_;
    std::shared_ptr<store::Store> store_;
    std::shared_ptr<MemorySecrets> secrets_;
    std::shared_ptr<Service> svc_;
    std::string key_;
};

// Each case reaches a different refusal: a blank secret, a missing type, a key that does not parse
// and an unknown type.
TEST_F(ServerAdmin, CreateValidatesBeforeStoringAnything) {
    struct Case { std::string type, secret, error; } cases[] = {
        {"password", "   ", "server authentication secret is required"},
        {"", "pw", "server authentication type is required"},
        {"ssh_key", "not a key", "server authentication secret is invalid: parse ssh private key: "},
        {"kerberos", "x", "server authentication secret is invalid: unsupported credential type \"kerberos\""},
    };
    for (const auto& c : cases) {
        auto r = Create(c.type, c.secret);
        ASSERT_TRUE(r.contains("error")) << c.type;
        EXPECT_EQ(r["error"]["code"], "internal_error");
        // rfind from position 0 tests for a prefix, because the key case ends in the parser's own
        // detail.
        EXPECT_EQ(r["error"]["message"].get<std::string>().rfind(c.error, 0), 0u) << r["error"]["message"];
    }
    // Validation runs before the first write, so neither side may hold anything after four
    // refusals.
    EXPECT_EQ(ServerCount(), 0u);
    EXPECT_TRUE(secrets_->secrets.empty());
}

TEST_F(ServerAdmin, CreateStoresTypeAndReference) {
    auto none = Create("none", "");
    ASSERT_TRUE(none.contains("result")) << none;
    // "none" is stored as the empty type, and with an empty secret the secret store is never
    // called.
    EXPECT_EQ(Auth(none["result"]["id"]).type, "");
    EXPECT_TRUE(secrets_->secrets.empty());

    auto keyed = Create("private_key", key_);
    ASSERT_TRUE(keyed.contains("result")) << keyed;
    const std::string id = keyed["result"]["id"];
    // The type is stored in its normalized form, not as it was sent.
    EXPECT_EQ(Auth(id).type, "ssh_key");
    EXPECT_EQ(Auth(id).secret_ref, "server://halvo/" + id + "/ssh");
    EXPECT_EQ(secrets_->secrets.at("server://halvo/" + id + "/ssh"), key_);  // untrimmed, byte for byte
    EXPECT_EQ(EncodeJson(keyed).find("PRIVATE KEY"), std::string::npos) << "a secret never appears in replies";
}

// The record is created before the secret is written, so this checks that it is taken back.
TEST_F(ServerAdmin, RefusedSecretDeletesTheNewRecord) {
    secrets_->fail_set = true;
    auto r = Create("password", "pw");
    ASSERT_TRUE(r.contains("error"));
    EXPECT_EQ(r["error"]["message"], "vault refused");
    EXPECT_EQ(ServerCount(), 0u);
}

TEST_F(ServerAdmin, UpdatesKeepRecordAndSecretConsistent) {
    const std::string id = Create("password", "first")["result"]["id"];
    // Carries no auth_type or secret, so each step below adds just the field it is about.
    auto base = [&] { return Json{{"id", id}, {"name", "web2"}, {"host", "10.0.0.1"}, {"username", "ops"}, {"environment", "prod"}}; };

    // Only the name: no secret read or written.
    secrets_->reads = secrets_->writes = 0;
    auto renamed = Call("servers.update", base());
    ASSERT_TRUE(renamed.contains("result")) << renamed;
    EXPECT_EQ(renamed["result"]["name"], "web2");
    EXPECT_EQ(secrets_->reads + secrets_->writes, 0);

    auto typeOnly = base();
    typeOnly["auth_type"] = "ssh_key";
    // The stored type is password, and an ssh_key cannot be used without its key.
    EXPECT_EQ(Call("servers.update", typeOnly)["error"]["message"], "changing server authentication type requires a new secret");

    // Two changes of the secret: two fresh references, each old one gone.
    std::string previous = Auth(id).secret_ref;
    for (const char* secret : {"second", "third"}) {
        auto p = base();
        p["secret"] = secret;
        ASSERT_TRUE(Call("servers.update", p).contains("result"));
        const auto ref = Auth(id).secret_ref;
        EXPECT_EQ(ref.rfind("server://halvo/" + id + "/ssh/", 0), 0u);
        // A UUID in text form has 36 characters: 32 hex digits and four hyphens.
        EXPECT_EQ(ref.size(), std::string("server://halvo/" + id + "/ssh/").size() + 36);
        EXPECT_NE(ref, previous);
        EXPECT_EQ(secrets_->secrets.at(ref), secret);
        // The old secret is deleted after the swap, so exactly one remains after each change.
        EXPECT_FALSE(secrets_->secrets.count(previous));
        previous = ref;
    }

    // A failed vault write leaves the old secret and reference in place.
    secrets_->fail_set = true;
    auto p = base();
    p["secret"] = "fourth";
    EXPECT_TRUE(Call("servers.update", p).contains("error"));
    secrets_->fail_set = false;
    // The vault write comes before any change to the record, so the third secret stays in use.
    EXPECT_EQ(Auth(id).secret_ref, previous);
    EXPECT_EQ(secrets_->secrets.at(previous), "third");

    auto both = base();
    both["clear_auth"] = true;
    // One space is not empty, so it counts as a new secret and conflicts with clearing.
    both["secret"] = " ";
    EXPECT_EQ(Call("servers.update", both)["error"]["message"], "clear_auth cannot be combined with a new authentication secret");

    auto clear = base();
    clear["clear_auth"] = true;
    ASSERT_TRUE(Call("servers.update", clear).contains("result"));
    EXPECT_EQ(Auth(id).type, "");
    EXPECT_EQ(Auth(id).secret_ref, "");
    // The map held just this server's secret, so an empty map proves it was deleted with the
    // reference.
    EXPECT_TRUE(secrets_->secrets.empty());
}

// Updates with new secrets sent at once, through the real vault: each
// deletes exactly the secret it swapped out, so only the referenced one
// stays, whatever the interleaving. Clearing joins in at the end.
TEST_F(ServerAdmin, ConcurrentSecretUpdatesLeaveOnlyTheReferencedSecret) {
    // Shares the fixture's database but uses the default secret store, whose files are counted
    // below.
    auto vaultSvc = Service::NewServiceWithAdapters(store_, credential::DefaultStore());
    auto call = [&](const std::string& method, const Json& params) {
        return vaultSvc->Handle(Context::Background(), Json(1), method, params);
    };
    const std::string id = call("servers.create", Json{{"name", "web"}, {"host", "10.0.0.1"}, {"username", "ops"},
                                                      {"auth_type", "password"}, {"secret", "first"}})["result"]["id"];
    const auto records = std::filesystem::path(home_.dir().str("vault")) / "records";
    // Counts files on disk, so a secret that no record names any more would still show up.
    auto vaultFiles = [&] {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::directory_iterator(records)) n += e.is_regular_file();
        return n;
    };
    // The first round sends twenty new secrets; in the second, threads 0, 5, 10 and 15 clear
    // instead and sixteen update.
    for (int round = 0; round < 2; ++round) {
        std::vector<std::thread> threads;
        std::atomic<int> ok{0};
        for (int i = 0; i < 20; ++i) {
            threads.emplace_back([&, i] {
                Json p{{"id", id}, {"name", "web"}, {"host", "10.0.0.1"}, {"username", "ops"},
                       {"auth_type", "password"}, {"secret", "s" + std::to_string(i)}};
                if (round == 1 && i % 5 == 0) {  // clearing among the updates
                    // Clearing together with a secret is refused, so both fields have to go.
                    p.erase("secret");
                    p.erase("auth_type");
                    p["clear_auth"] = true;
                }
                const Json r = call("servers.update", p);
                // Adds 1 for a success and 0 otherwise; the counter is atomic because all the
                // threads share it.
                ok += r.contains("result");
                EXPECT_TRUE(r.contains("result")) << r.dump();
            });
        }
        // Record and files are compared after all updates have ended, since in between both the
        // old and the new secret may exist.
        for (auto& t : threads) t.join();
        EXPECT_EQ(ok.load(), 20);
        const auto auth = Auth(id);
        // Possible when a clear was the last to swap, and then no secret may be left.
        if (auth.secret_ref.empty()) {
            EXPECT_EQ(vaultFiles(), 0u) << "round " << round;
        } else {
            EXPECT_EQ(vaultFiles(), 1u) << "round " << round;
            auto secret = credential::DefaultStore()->ReadSecret(Context::Background(), auth.secret_ref);
            ASSERT_TRUE(secret) << secret.error().message();
            // Any of the updates may have won, so only the common first letter is certain. The
            // secret from creation, "first", would fail here.
            EXPECT_EQ(secret->front(), 's');
        }
    }
}

// Both calls read the stored authentication first, and its error passes through to the reply.
TEST_F(ServerAdmin, UpdateAndDeleteOfMissingServerAreNotFound) {
    EXPECT_EQ(Call("servers.update", Json{{"id", "nope"}, {"name", "x"}})["error"]["code"], "not_found");
    EXPECT_EQ(Call("servers.delete", Json{{"id", "nope"}})["error"]["code"], "not_found");
}

TEST_F(ServerAdmin, DeleteRemovesSecretAndToleratesAMissingOne) {
    const std::string a = Create("password", "pw")["result"]["id"];
    auto del = Call("servers.delete", Json{{"id", a}});
    ASSERT_TRUE(del.contains("result")) << del;
    EXPECT_EQ(del["result"]["status"], "deleted");
    EXPECT_TRUE(secrets_->secrets.empty());

    const std::string b = Create("password", "pw")["result"]["id"];
    // The record still names the secret, so the delete meets a missing one and has to carry on.
    secrets_->secrets.clear();  // already gone from the vault
    EXPECT_TRUE(Call("servers.delete", Json{{"id", b}}).contains("result"));
    EXPECT_EQ(ServerCount(), 0u);

    // A vault that refuses the delete keeps the server.
    const std::string c = Create("password", "pw")["result"]["id"];
    // The secret is deleted before the record, so a refusal there stops the call with the server
    // intact.
    secrets_->fail_delete = true;
    EXPECT_TRUE(Call("servers.delete", Json{{"id", c}}).contains("error"));
    EXPECT_EQ(ServerCount(), 1u);
}

TEST_F(ServerAdmin, TargetsAndTheMoveOfLegacySecrets) {
    const std::string id = Create("password", "pw")["result"]["id"];
    auto server = *store::GetServer(Context::Background(), *store_, id);
    // The direct path: the record names a secret, which is read and returned with its type.
    auto target = SshTargetForServer(*svc_, Context::Background(), server);
    ASSERT_TRUE(target) << target.error().message();
    EXPECT_EQ(target->host, "10.0.0.1");
    EXPECT_EQ(target->port, 22);
    EXPECT_EQ(target->credential_type, "password");
    EXPECT_EQ(target->secret, "pw");

    // No authentication at all.
    const std::string bare = Create("", "")["result"]["id"];
    auto noAuth = SshTargetForServer(*svc_, Context::Background(), *store::GetServer(Context::Background(), *store_, bare));
    ASSERT_FALSE(noAuth);
    // With neither a secret reference nor a legacy credential, the target is refused instead of
    // being returned without a secret.
    EXPECT_EQ(noAuth.error().message(), "server authentication is required");

    // A server of the older scheme: its secret moves on first use.
    ASSERT_TRUE(store_->With([&](store::Conn& c) {
        return c.ExecScript(Context::Background(),
                            "INSERT INTO credentials VALUES ('cred','old','private_key','legacy://ref','', 't','t');"
                            "UPDATE servers SET credential_id = 'cred' WHERE id = '" + bare + "';");
    }));
    secrets_->secrets["legacy://ref"] = key_;
    auto moved = SshTargetForServer(*svc_, Context::Background(), *store::GetServer(Context::Background(), *store_, bare));
    ASSERT_TRUE(moved) << moved.error().message();
    // The legacy type "private_key" is normalized during the move.
    EXPECT_EQ(moved->credential_type, "ssh_key");
    EXPECT_EQ(Auth(bare).secret_ref, "server://halvo/" + bare + "/ssh");
    // With the legacy id cleared and a direct reference set, the next call takes the direct path.
    EXPECT_EQ(Auth(bare).legacy_credential_id, "");
    EXPECT_EQ(secrets_->secrets.at("server://halvo/" + bare + "/ssh"), key_);
    EXPECT_TRUE(secrets_->secrets.count("legacy://ref")) << "the legacy secret is left where it is";
}

// Another core changes the secret after this one read the record and before
// it read the secret: a replaced secret is followed to its new reference; a
// secret gone with the record unchanged is still not found.
TEST_F(ServerAdmin, TargetFollowsASecretReplacedByAnotherCoreMeanwhile) {
    for (bool replaced : {true, false}) {
        SCOPED_TRACE(replaced ? "replaced" : "deleted");
        const std::string id = Create("password", "old-pw")["result"]["id"];
        const std::string oldRef = Auth(id).secret_ref;
        int reads = 0;
        secrets_->before_read = [&](std::string_view ref) {
            // Acts on the first read of the old reference and lets later ones through, so the
            // second read after the record is read again is undisturbed.
            if (reads++ > 0 || ref != oldRef) return;
            if (!replaced) {
                // The record keeps its reference, so reading it again shows no change and the
                // not-found error stays.
                secrets_->secrets.erase(oldRef);
                return;
            }
            model::UpdateServerInput in;
            in.id = id;
            in.name = "web";
            in.host = "10.0.0.1";
            in.username = "ops";
            in.auth_type = "password";
            in.secret = "new-pw";
            // The real update stores the new secret, swaps the reference and deletes the old one,
            // all before the interrupted read goes on to look up the old reference. This path
            // reads no secret itself, so the hook is not entered again.
            ASSERT_TRUE(UpdateServerWithSecret(*svc_, Context::Background(), in));
        };
        auto target = SshTargetForServer(*svc_, Context::Background(), *store::GetServer(Context::Background(), *store_, id));
        // The hook refers to variables of this loop pass, so it must not outlive it.
        secrets_->before_read = nullptr;
        if (replaced) {
            ASSERT_TRUE(target) << target.error().message();
            // The new password shows that the changed reference was followed, with the type taken
            // from the same record.
            EXPECT_EQ(target->secret, "new-pw");
            EXPECT_EQ(target->credential_type, "password");
        } else {
            ASSERT_FALSE(target);
            EXPECT_TRUE(Is(target.error(), credential::ErrSecretNotFound())) << target.error().message();
        }
    }
}

}  // namespace
}  // namespace halvo::api
