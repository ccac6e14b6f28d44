// For the Windows tests: reads a file's or folder's DACL and says why it is
// not owner-only: an entry that grants anyone but the current user (or the
// operating system, LocalSystem) access.
#pragma once

#include <string>

namespace halvo::platform::testing {

// Empty when owner-only; otherwise what is wrong.
std::string OwnerOnlyAclProblem(const std::string& utf8_path);

}  // namespace halvo::platform::testing
