/*
 * Answers questions about a running process by reading /proc afresh on each call, with no state
 * kept in between. Folder listings give the counts of descriptors and threads; text files give
 * sockets, parents and memory sizes. Finding connections joins two sources: the net tables list
 * sockets of the whole network namespace, and the links under fd tell which of them the process
 * holds. A folder or file that cannot be opened reads as empty, so a process that is gone gives 0
 * or an empty list.
 */
#include "proc_stats.h"

#include <dirent.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <vector>

namespace halvo::testing {

namespace {

std::string Slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Entries of a /proc folder, "." and ".." left out.
std::vector<std::string> Entries(const std::string& path) {
    std::vector<std::string> out;
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") out.push_back(std::move(name));
        }
        closedir(d);
    }
    return out;
}

// The rows of /proc/PID/net/tcp{,6} whose remote port is `port`: socket
// inode to local port.
std::map<std::string, int> SocketsWithPeerPort(pid_t pid, int port) {
    std::map<std::string, int> out;
    auto portOf = [](const std::string& address) {  // "0100007F:9B27"
        auto colon = address.rfind(':');
        // Takes the hex digits after the last colon: 9B27 gives 39719.
        return colon == std::string::npos ? -1 : std::stoi(address.substr(colon + 1), nullptr, 16);
    };
    for (const char* file : {"tcp", "tcp6"}) {
        std::istringstream table(Slurp("/proc/" + std::to_string(pid) + "/net/" + file));
        std::string line;
        std::getline(table, line);  // the heading
        while (std::getline(table, line)) {
            std::istringstream row(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            // Inode 0 marks a connection no longer tied to a descriptor, such as one in TIME_WAIT.
            if (portOf(remote) == port && inode != "0") out[inode] = portOf(local);
        }
    }
    return out;
}

}  // namespace

int OpenFdCount(pid_t pid) { return static_cast<int>(Entries("/proc/" + std::to_string(pid) + "/fd").size()); }

int ThreadCount(pid_t pid) { return static_cast<int>(Entries("/proc/" + std::to_string(pid) + "/task").size()); }

std::vector<int> LocalPortsOfConnectionsTo(pid_t pid, int port) {
    const std::map<std::string, int> sockets = SocketsWithPeerPort(pid, port);
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd/";
    std::set<std::string> held;  // a socket may be open under several descriptors
    for (const std::string& fd : Entries(fdDir)) {
        std::error_code ec;
        // A descriptor may close between the listing and this read; ec then makes the loop skip
        // it.
        const std::string link = std::filesystem::read_symlink(fdDir + fd, ec).string();
        if (ec || !link.starts_with("socket:[")) continue;  // "socket:[12345]"
        // Drops the 8 characters of the prefix and the closing bracket: for a link of 14
        // characters, 14 - 9 = 5 leaves "12345".
        if (std::string inode = link.substr(8, link.size() - 9); sockets.contains(inode)) held.insert(inode);
    }
    std::vector<int> out;
    // The ports come out in the text order of their inodes, not sorted by port.
    for (const std::string& inode : held) out.push_back(sockets.at(inode));
    return out;
}

int TcpConnectionsTo(pid_t pid, int port) { return static_cast<int>(LocalPortsOfConnectionsTo(pid, port).size()); }

int ChildCount(pid_t parent) {
    int n = 0;
    for (const std::string& name : Entries("/proc")) {
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = Slurp("/proc/" + name + "/stat");
        // The command name may itself hold blanks or ')', so the fields are read from after the
        // last one: "42 (a) b) S 7" gives state S and parent 7.
        auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        long ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) ++n;
    }
    return n;
}

namespace {

long StatusKiB(pid_t pid, std::string_view field) {
    std::istringstream status(Slurp("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        // The field includes its colon; stol skips the blanks after it and stops at the unit, so
        // "VmRSS:   1234 kB" gives 1234.
        if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    }
    return 0;
}

}  // namespace

long ResidentKiB(pid_t pid) { return StatusKiB(pid, "VmRSS:"); }

long AnonymousKiB(pid_t pid) { return StatusKiB(pid, "RssAnon:"); }

long PeakResidentKiB(pid_t pid) { return StatusKiB(pid, "VmHWM:"); }

}  // namespace halvo::testing
