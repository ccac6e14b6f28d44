/*
 * Reads a path's access list and returns the first reason why someone besides the current user or
 * LocalSystem could have access, or an empty string. The checks go from the list as a whole to its
 * single entries, and the first problem ends them. SidText only serves the message.
 */
#include "platform/testing/owner_only_acl.h"

#include "platform/win32.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>


namespace halvo::platform::testing {

namespace {

std::string SidText(PSID sid) {
    char* text = nullptr;
    if (!ConvertSidToStringSidA(sid, &text)) return "(unreadable SID)";
    std::string s(text);
    LocalFree(text);
    return s;
}

}  // namespace

std::string OwnerOnlyAclProblem(const std::string& utf8_path) {
    const std::wstring path = Wide(utf8_path);
    PACL dacl = nullptr;
    // `dacl` will point into the block that `sd` owns, so only `sd` is freed, and only after the
    // last entry has been read.
    PSECURITY_DESCRIPTOR sd = nullptr;
    DWORD rc = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                     nullptr, &sd);
    if (rc != ERROR_SUCCESS) return "cannot read the DACL: error " + std::to_string(rc);
    std::string problem;
    // Entries inherited from the parent are listed here too, so reading the
    // entries is enough; the operating system itself (LocalSystem) may
    // keep access, as on the user's profile folders.
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    PSID me = static_cast<PSID>(CurrentUserSid());
    if (!me) {
        problem = "cannot read the current user's SID";
    } else if (!GetSecurityDescriptorControl(sd, &control, &revision)) {
        problem = "cannot read the security descriptor's control bits";
    } else if (!dacl) {
        // A missing list and an empty one are opposites in Windows: the first lets everyone in,
        // the second nobody.
        problem = "no DACL: everyone has full access";
    } else if (dacl->AceCount == 0) {
        problem = "an empty DACL: not even the owner has access";
    } else {
        for (DWORD i = 0; i < dacl->AceCount && problem.empty(); ++i) {
            void* ace = nullptr;
            if (!GetAce(dacl, i, &ace)) {
                problem = "cannot read entry " + std::to_string(i);
                break;
            }
            auto* header = static_cast<ACE_HEADER*>(ace);
            if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;  // denying never widens
            // Other entry types may lay out their data differently, so the cast below would not be
            // valid for them; they are reported instead of judged.
            if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
                problem = "entry " + std::to_string(i) + " has type " + std::to_string(header->AceType);
                break;
            }
            // SidStart is the first part of a SID of variable length stored inside the entry, so
            // its address is the SID.
            PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
            if (!EqualSid(sid, me) && !IsWellKnownSid(sid, WinLocalSystemSid))
                problem = "entry " + std::to_string(i) + " grants access to " + SidText(sid);
        }
    }
    LocalFree(sd);
    return problem;
}

}  // namespace halvo::platform::testing
