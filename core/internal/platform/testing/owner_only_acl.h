// For the Windows tests: reads a file's or folder's DACL and says why it is
// not owner-only (protected, and granting the current user alone).
#pragma once

#include <string>

namespace halvo::platform::testing {

// Empty when owner-only; otherwise what is wrong.
std::string OwnerOnlyAclProblem(const std::string& utf8_path);

}  // namespace halvo::platform::testing
