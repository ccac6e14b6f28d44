// Shared between credential_test and its helper program.
#pragma once

#include <string>

namespace halvo::credential::testhelper {

// The i-th value the writer child stores: recognisable and of varying length.
inline std::string LoopValue(long i) {
    return "value-" + std::to_string(i) + "-" + std::string(static_cast<std::size_t>((i * 37) % 3000), 'x');
}

}  // namespace halvo::credential::testhelper
