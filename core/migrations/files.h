// The migration scripts, embedded into the program at build time.
#pragma once

#include <span>
#include <string_view>

namespace halvo::migrations {

struct File {
    std::string_view name;
    std::string_view sql;
};

std::span<const File> Files();

}  // namespace halvo::migrations
