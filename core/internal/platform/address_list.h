// Internal to the socket files of this folder: a resolver's list (POSIX's
// or winsock's addrinfo, the same fields) copied into SocketAddress values.
#pragma once

#include <cstring>
#include <vector>

#include "platform/sockets.h"

namespace halvo::platform::detail {

template <class AddrInfo>
std::vector<SocketAddress> CopyAddresses(const AddrInfo* res) {
    std::vector<SocketAddress> out;
    for (const AddrInfo* ai = res; ai; ai = ai->ai_next) {
        if (ai->ai_addrlen > sizeof(SocketAddress::bytes)) continue;
        SocketAddress a;
        a.family = ai->ai_family;
        a.type = ai->ai_socktype;
        a.protocol = ai->ai_protocol;
        std::memcpy(a.bytes, ai->ai_addr, ai->ai_addrlen);
        a.length = ai->ai_addrlen;
        out.push_back(a);
    }
    return out;
}

}  // namespace halvo::platform::detail
