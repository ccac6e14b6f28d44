/*
 * Creates, changes and deletes server records together with their SSH secrets, which live in a
 * separate store that no database transaction covers. Consistency therefore rests on the order of
 * steps: each function validates first, changes one side, then the other, and takes back the first
 * change when the second fails. Undo steps run on a background context, so a cancelled request
 * does not stop them. Connection targets are built from the same records, following a secret that
 * was replaced meanwhile and moving secrets of the older scheme on first use.
 */
#include "api/server_admin.h"

#include "api/dispatcher.h"
#include "base/ids.h"
#include "base/text.h"
#include "store/inventory.h"

namespace halvo::api {

namespace {

using credential::ErrSecretNotFound;

// What a record pointed at before a change, kept so it can be put back. ref stays set when the
// secret was missing, and found tells that case from a secret that is an empty string.
struct DirectSecret {
    std::string ref;
    std::string secret;
    bool found = false;
};

// The secret the record points at; a missing one is "not found", not an error.
Result<DirectSecret> ReadDirectServerSecret(Service& svc, const Context& ctx, const model::ServerAuth& auth) {
    DirectSecret out{auth.secret_ref, {}, false};
    if (auth.secret_ref.empty()) return out;
    auto secret = svc.Secrets().ReadSecret(ctx, auth.secret_ref);
    if (!secret) {
        if (Is(secret.error(), ErrSecretNotFound())) return out;
        return Fail(secret.error());
    }
    out.secret = std::move(*secret);
    out.found = true;
    return out;
}

// Undo steps ignore their own errors.
void RestoreDirectServerSecret(Service& svc, const DirectSecret& old) {
    // Written under the old reference, so a record that was not changed is valid again. A secret
    // that was not found is not recreated.
    if (!old.ref.empty() && old.found) (void)svc.Secrets().SetSecret(Context::Background(), old.ref, old.secret);
}

// An empty reference or an already missing secret counts as success, so a record whose secret is
// gone can still be cleared or deleted.
Status DeleteSecretIfPresent(Service& svc, const Context& ctx, const std::string& ref) {
    if (ref.empty()) return Ok();
    auto del = svc.Secrets().DeleteSecret(ctx, ref);
    if (!del && !Is(del.error(), ErrSecretNotFound())) return del;
    return Ok();
}

}  // namespace

std::string NormalizeServerAuthType(std::string_view type) {
    // Trimming comes before the comparisons, so " none " also becomes empty. Unknown types pass
    // through here and are refused in ValidateServerSecret.
    std::string t = TrimSpaceCopy(type);
    if (t == "none") return "";
    if (t == "private_key") return "ssh_key";
    return t;
}

Status ValidateServerSecret(std::string_view type, std::string_view secret) {
    const std::string t = NormalizeServerAuthType(type);
    // Blankness is judged on a trimmed view, while the secret itself is checked and stored
    // untrimmed.
    const bool blankSecret = TrimSpace(secret).empty();
    if (t.empty() && blankSecret) return Ok();
    if (blankSecret) return Fail("server authentication secret is required");
    if (t.empty()) return Fail("server authentication type is required");
    // The method is built just to prove that the type is known and the secret fits it; the result
    // is dropped.
    if (auto m = sshx::AuthMethod(t, secret); !m) return FailWrap("server authentication secret is invalid", m.error());
    return Ok();
}

std::string ServerSecretRef(std::string_view serverId, std::string_view version) {
    std::string ref = "server://halvo/" + std::string(serverId) + "/ssh";
    if (!version.empty()) ref += "/" + std::string(version);
    return ref;
}

Result<model::Server> CreateServerWithSecret(Service& svc, const Context& ctx, const model::CreateServerInput& in) {
    const std::string type = NormalizeServerAuthType(in.auth_type);
    HALVO_TRY(ValidateServerSecret(type, in.secret));
    // The record comes first because the secret's reference is built from its id.
    auto created = store::CreateServer(ctx, svc.Store(), in);
    if (!created) return created;
    // Validation has already ensured that a blank secret comes with an empty type, so there is
    // nothing more to store.
    if (TrimSpace(in.secret).empty()) return created;

    const std::string ref = ServerSecretRef(created->id);
    if (auto set = svc.Secrets().SetSecret(ctx, ref, in.secret); !set) {
        (void)store::DeleteServer(Context::Background(), svc.Store(), created->id);
        return Fail(set.error());
    }
    if (auto auth = store::SetServerAuth(ctx, svc.Store(), created->id, type, ref); !auth) {
        (void)svc.Secrets().DeleteSecret(Context::Background(), ref);
        (void)store::DeleteServer(Context::Background(), svc.Store(), created->id);
        return Fail(auth.error());
    }
    // Read again because created was returned before the authentication was set.
    return store::GetServer(ctx, svc.Store(), created->id);
}

// Takes one of three paths: clearing the authentication, changing just the record's other fields,
// or storing a new secret. The stored authentication is read first, so a missing server fails
// before any secret is touched.
Result<model::Server> UpdateServerWithSecret(Service& svc, const Context& ctx, const model::UpdateServerInput& in) {
    auto stored = store::GetServerAuth(ctx, svc.Store(), in.id);
    if (!stored) return Fail(stored.error());
    std::string type = NormalizeServerAuthType(in.auth_type);

    if (in.clear_auth) {
        // Tests for empty, not blank: a single space counts as a secret here and is refused.
        if (!in.secret.empty()) return Fail("clear_auth cannot be combined with a new authentication secret");
        auto old = ReadDirectServerSecret(svc, ctx, *stored);
        if (!old) return Fail(old.error());
        // The secret goes before the record changes, so a store that refuses the delete leaves the
        // server as it was. The value read above is what a later failure puts back.
        HALVO_TRY(DeleteSecretIfPresent(svc, ctx, old->ref));
        if (auto up = store::UpdateServer(ctx, svc.Store(), in); !up) {
            RestoreDirectServerSecret(svc, *old);
            return up;
        }
        // Returns the reference the record held at the moment of the swap, which can differ from
        // the one read at the start.
        auto replaced = store::SwapServerAuth(ctx, svc.Store(), in.id, "", "");
        if (!replaced) {
            RestoreDirectServerSecret(svc, *old);
            return Fail(replaced.error());
        }
        // A concurrent update may have put another secret in meanwhile.
        if (*replaced != old->ref) (void)DeleteSecretIfPresent(svc, ctx, *replaced);
        return store::GetServer(ctx, svc.Store(), in.id);
    }

    if (in.secret.empty()) {
        // Both sides are normalized, so sending "private_key" for a stored "ssh_key" is no change.
        // An empty type keeps the stored one.
        if (!type.empty() && type != NormalizeServerAuthType(stored->type)) {
            return Fail("changing server authentication type requires a new secret");
        }
        return store::UpdateServer(ctx, svc.Store(), in);
    }

    // A new secret without a type keeps the stored type. If that is empty too, validation asks for
    // one.
    if (type.empty()) type = NormalizeServerAuthType(stored->type);
    HALVO_TRY(ValidateServerSecret(type, in.secret));
    // The new secret goes under a fresh reference, so the old one stays
    // readable until the record points at the new one.
    const std::string ref = ServerSecretRef(in.id, NewUUID());
    HALVO_TRY(svc.Secrets().SetSecret(ctx, ref, in.secret));
    // The old secret is still in place: undoing only drops the new one.
    auto undo = [&] { (void)svc.Secrets().DeleteSecret(Context::Background(), ref); };
    if (auto up = store::UpdateServer(ctx, svc.Store(), in); !up) {
        undo();
        return up;
    }
    auto replaced = store::SwapServerAuth(ctx, svc.Store(), in.id, type, ref);
    if (!replaced) {
        undo();
        return Fail(replaced.error());
    }
    // Only now that the record points at the new secret is the one it
    // replaced deleted: another core reading the server meanwhile finds a
    // secret. With concurrent updates each deletes exactly what it swapped
    // out, so only the referenced secret remains.
    if (*replaced != ref) (void)DeleteSecretIfPresent(svc, ctx, *replaced);
    return store::GetServer(ctx, svc.Store(), in.id);
}

Result<model::OperationResult> DeleteServerWithSecret(Service& svc, const Context& ctx, std::string_view id) {
    auto stored = store::GetServerAuth(ctx, svc.Store(), id);
    if (!stored) return Fail(stored.error());
    auto old = ReadDirectServerSecret(svc, ctx, *stored);
    if (!old) return Fail(old.error());
    // Same order as clearing: a refused secret delete keeps the server, and a failed record delete
    // puts the secret back.
    HALVO_TRY(DeleteSecretIfPresent(svc, ctx, old->ref));
    auto deleted = store::DeleteServer(ctx, svc.Store(), id);
    if (!deleted) RestoreDirectServerSecret(svc, *old);
    return deleted;
}

// A direct secret reference wins over a credential of the older scheme; with neither, the call
// fails.
Result<sshx::Target> SshTargetForServer(Service& svc, const Context& ctx, const model::Server& server) {
    auto auth = store::GetServerAuth(ctx, svc.Store(), server.id);
    if (!auth) return Fail(auth.error());
    sshx::Target target{server.host, static_cast<int>(server.port), server.username, {}, {}};
    if (!auth->secret_ref.empty()) {
        auto secret = svc.Secrets().ReadSecret(ctx, auth->secret_ref);
        if (!secret && Is(secret.error(), ErrSecretNotFound())) {
            // Another core may have replaced the secret between the two
            // reads: it puts the new one under a fresh reference, points the
            // record at it and only then deletes the old one. The record read
            // again names the new secret.
            auto again = store::GetServerAuth(ctx, svc.Store(), server.id);
            // An unchanged reference means the secret is really gone, and the first not-found
            // error stands. The record is read again just once.
            if (again && !again->secret_ref.empty() && again->secret_ref != auth->secret_ref) {
                // The record is replaced along with the secret, so the type set below belongs to
                // the secret actually used.
                auth = std::move(again);
                secret = svc.Secrets().ReadSecret(ctx, auth->secret_ref);
            }
        }
        if (!secret) return Fail(secret.error());
        target.credential_type = auth->type;
        target.secret = std::move(*secret);
        return target;
    }
    if (!auth->legacy_credential_id.empty()) {
        auto legacy = store::LegacyServerSecret(ctx, svc.Store(), server.id);
        if (!legacy) return Fail(legacy.error());
        auto secret = svc.Secrets().ReadSecret(ctx, legacy->secret_ref);
        if (!secret) return Fail(secret.error());
        std::string type = NormalizeServerAuthType(legacy->type);
        // A legacy credential without a type is taken as a key.
        if (type.empty()) type = "ssh_key";
        // Move it into the secret store; a failed move is retried next time.
        const std::string ref = ServerSecretRef(server.id);
        // The secret is written before the record points at it. If either write fails the caller
        // still gets its target.
        if (svc.Secrets().SetSecret(ctx, ref, *secret)) (void)store::SetServerAuth(ctx, svc.Store(), server.id, type, ref);
        target.credential_type = type;
        target.secret = std::move(*secret);
        return target;
    }
    return Fail("server authentication is required");
}

// The handlers hold no logic of their own: each passes its decoded input to a function above.
void RegisterServerAdminMethods(MethodTable& t) {
    t.Add<model::CreateServerInput>("servers.create", Decoding::Always,
                                    [](Service& svc, const Context& ctx, const model::CreateServerInput& in) {
                                        return Wire(CreateServerWithSecret(svc, ctx, in));
                                    });
    t.Add<model::UpdateServerInput>("servers.update", Decoding::Always,
                                    [](Service& svc, const Context& ctx, const model::UpdateServerInput& in) {
                                        return Wire(UpdateServerWithSecret(svc, ctx, in));
                                    });
    t.Add<model::DeleteServerInput>("servers.delete", Decoding::Always,
                                    [](Service& svc, const Context& ctx, const model::DeleteServerInput& in) {
                                        return Wire(DeleteServerWithSecret(svc, ctx, in.id));
                                    });
}

}  // namespace halvo::api
