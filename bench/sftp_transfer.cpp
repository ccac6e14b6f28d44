// SFTP throughput: upload and download of one file through the core's
// sftpx executor and through OpenSSH's `sftp -b`, alternating in one run
// against the test sshd (directly or through bench_delay_proxy). Prints the
// median MiB/s of each, the ratios against OpenSSH and whether they meet
// the targets, and checks every transferred file against the source
// (SHA-256). Exit code 1 when a file differs or a transfer fails.
//
//   bench_sftp_transfer SRC_FILE WORK_DIR PORT LABEL RUNS MIN_DOWN_RATIO MIN_UP_RATIO
//   (SSHD_* variables from the test sshd's env; PORT may be a proxy's)
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "sftpx/sftpx.h"
#include "sshx/sshx.h"

// POSIX leaves it to the program to declare this variable. Spawn passes it on so that the child
// gets the same environment.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace sshx = halvo::sshx;
namespace sftpx = halvo::sftpx;

// An unset variable and an empty one look the same to callers, which test for empty().
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// The mean of the two middle values for an even count: 10, 20, 30, 40 gives 25. An empty list
// gives 0 instead of an index out of range.
double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Hashes in pieces of 1 MiB, so the file's size does not matter for memory. The word returned for
// a file that cannot be opened is no 64-digit digest, so Check reports it as a difference.
std::string Sha256File(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "missing";
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 20);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        // The last read usually comes up short and sets the stream's fail bit, yet gcount still
        // holds the tail. It is hashed here before the loop tests the stream again.
        if (in.gcount() > 0) EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    // Two hex digits and the terminating NUL.
    char b[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(b, sizeof b, "%02x", md[i]);
        hex += b;
    }
    return hex;
}

// Runs a program found through PATH and waits for it. Input and output go to /dev/null, while
// stderr stays the bench's own, so the child's error messages remain visible.
bool Spawn(const std::vector<std::string>& argv) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    // The pointers refer to the strings in argv, which outlive the call. The cast only satisfies
    // the signature of posix_spawnp.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // posix_spawnp returns the error number itself. No child exists in that case, so there is
    // nothing to wait for.
    if (rc != 0) return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal did not exit normally and counts as a failure too.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Bench {
    std::string src, work, label, user, key_path, host = "127.0.0.1";
    // port is the one connected to and may be a proxy's, while sshd_port is the one the server's
    // host key is recorded under.
    int port = 0, sshd_port = 0, runs = 3;
    std::int64_t size = 0;
    std::string src_sha;
    halvo::sshx::Target target;
    sftpx::TransferOptions transfer;  // the service's defaults unless SFTP_CHUNK_KIB, SFTP_DOWN_REQS, SFTP_UP_REQS
    sshx::ConnectOptions options;
    // Per process: runs in other worktrees share the test user's home.
    const std::string remote_dir = "halvo-bench-sftp-" + std::to_string(::getpid());
    // Once false it stays false, so one bad transfer or hash decides the exit code although the
    // remaining runs go on.
    bool ok = true;

    // The server hashes its own copy, so nothing is downloaded again to check it. The pipeline's
    // exit status is that of cut, so a missing file gives an empty string, not an error. Neither
    // that nor the error text can equal the source's hash.
    std::string RemoteSha(const std::string& path) {
        sshx::ClientExecutor exec(options);
        auto out = exec.Exec(halvo::Context::Background(), target, "sha256sum " + path + " | cut -c1-64", 120);
        std::string s = out.result.stdout_text;
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return out.ok() ? s : "error: " + out.error.message();
    }
    // Makes a new executor for each call, as the OpenSSH side starts a new sftp process for each
    // transfer.
    bool Sftpx(const std::string& name, const std::string& remote, const std::string& local) {
        sftpx::ClientExecutor exec(options, transfer);
        sftpx::Operation op{name, remote, local};
        auto r = exec.Exec(halvo::Context::Background(), target, op, 60);
        if (!r) std::fprintf(stderr, "sftpx %s: %s\n", name.c_str(), r.error().message().c_str());
        return static_cast<bool>(r);
    }
    bool OpenSsh(const std::string& command) {
        std::string batch = work + "/batch-" + label;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the batch file before sftp opens it.
        std::ofstream(batch) << command << "\n";
        return Spawn({"sftp", "-q", "-b", batch, "-P", std::to_string(port), "-o", "BatchMode=yes", "-o",
                      "UserKnownHostsFile=" + Env("SSHD_KNOWN_HOSTS"), "-o",
                      "HostKeyAlias=[127.0.0.1]:" + std::to_string(sshd_port), "-o", "IdentitiesOnly=yes", "-i",
                      key_path, user + "@" + host});
    }
    // Both sides are called through the same member pointer type, so they share one way of timing.
    // Returns MiB/s, or 0 for a failed transfer.
    double Timed(bool (Bench::*fn)(const std::string&, const std::string&, const std::string&),
                 const std::string& a, const std::string& b, const std::string& c) {
        // Writes out dirty pages left by the transfer before, so that their write-back does not
        // slow the one being timed.
        sync();
        auto t0 = Clock::now();
        bool good = (this->*fn)(a, b, c);
        double s = std::chrono::duration<double>(Clock::now() - t0).count();
        if (!good) {
            ok = false;
            return 0;
        }
        // 1 << 20 is one MiB: 209715200 bytes in 2 s are 200 MiB in 2 s, or 100 MiB/s.
        return static_cast<double>(size) / (1 << 20) / s;
    }
    bool SftpxOp(const std::string& name, const std::string& remote, const std::string& local) {
        return Sftpx(name, remote, local);
    }
    bool OpenSshOp(const std::string& name, const std::string& remote, const std::string& local) {
        // put names the local file first, get the remote one.
        return OpenSsh(name == "upload" ? "put " + local + " " + remote : "get " + remote + " " + local);
    }
    void Check(const std::string& what, const std::string& sha) {
        if (sha != src_sha) {
            std::fprintf(stderr, "%s: %s differs from the source (%s)\n", label.c_str(), what.c_str(), sha.c_str());
            ok = false;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 8) {
        std::fprintf(stderr, "usage: %s SRC WORK PORT LABEL RUNS MIN_DOWN_RATIO MIN_UP_RATIO\n", argv[0]);
        return 2;
    }
    Bench b;
    b.src = argv[1];
    b.work = argv[2];
    b.port = std::atoi(argv[3]);
    b.label = argv[4];
    // At least one run, also when the argument is not a number and atoi gives 0.
    b.runs = std::max(1, std::atoi(argv[5]));
    const double want_down = std::atof(argv[6]), want_up = std::atof(argv[7]);
    b.user = Env("SSHD_USER");
    b.key_path = Env("SSHD_KEY_ED25519");
    b.sshd_port = std::atoi(Env("SSHD_PORT").c_str());
    struct stat st {};
    if (stat(b.src.c_str(), &st) != 0) return 2;
    b.size = st.st_size;
    std::ifstream k(b.key_path);
    // The extra parentheses keep this from being parsed as the declaration of a function. The
    // target below receives the key's text, not its path.
    std::string key((std::istreambuf_iterator<char>(k)), std::istreambuf_iterator<char>());
    b.target = {b.host, b.port, b.user, "ssh_key", key};
    b.options = {b.work + "/known_hosts-" + b.label};
    b.src_sha = Sha256File(b.src);
    // Only variables that are set replace the defaults. The value is in KiB, so 64 becomes 65536
    // bytes.
    if (auto v = Env("SFTP_CHUNK_KIB"); !v.empty()) b.transfer.chunk_bytes = std::stoul(v) * 1024;
    if (auto v = Env("SFTP_DOWN_REQS"); !v.empty()) b.transfer.download_requests = std::stoi(v);
    if (auto v = Env("SFTP_UP_REQS"); !v.empty()) b.transfer.upload_requests = std::stoi(v);

    // The remote source of the downloads, put there once.
    const std::string rsrc = b.remote_dir + "/src.bin", rup1 = b.remote_dir + "/up-sftpx.bin",
                      rup2 = b.remote_dir + "/up-openssh.bin";
    const std::string ldl1 = b.work + "/dl-sftpx.bin", ldl2 = b.work + "/dl-openssh.bin";
    {
        sftpx::ClientExecutor exec(b.options);
        auto mk = exec.Exec(halvo::Context::Background(), b.target, {"mkdir", b.remote_dir}, 60);
        if (!mk) {
            std::fprintf(stderr, "%s: %s\n", b.label.c_str(), mk.error().message().c_str());
            return 1;
        }
        // Not timed. Both sides download this one file, so a failure here leaves nothing to
        // compare and ends the run.
        if (!b.Sftpx("upload", rsrc, b.src)) return 1;
        b.Check("remote source", b.RemoteSha(rsrc));
    }

    std::vector<double> up_x, up_o, down_x, down_o;
    for (int r = 0; r < b.runs; ++r) {
        // Alternate who goes first.
        bool x_first = r % 2 == 0;
        for (int i = 0; i < 2; ++i) {
            // In even rounds i = 0 takes this branch and sftpx goes first. In odd rounds i = 0
            // takes the other branch and OpenSSH goes first. Either way each side runs once.
            if ((i == 0) == x_first) {
                up_x.push_back(b.Timed(&Bench::SftpxOp, "upload", rup1, b.src));
                // The hash is taken after Timed has returned, so checking adds nothing to the
                // measured time.
                b.Check("sftpx upload", b.RemoteSha(rup1));
            } else {
                up_o.push_back(b.Timed(&Bench::OpenSshOp, "upload", rup2, b.src));
                b.Check("OpenSSH upload", b.RemoteSha(rup2));
            }
        }
        for (int i = 0; i < 2; ++i) {
            if ((i == 0) == x_first) {
                down_x.push_back(b.Timed(&Bench::SftpxOp, "download", rsrc, ldl1));
                b.Check("sftpx download", Sha256File(ldl1));
            } else {
                down_o.push_back(b.Timed(&Bench::OpenSshOp, "download", rsrc, ldl2));
                b.Check("OpenSSH download", Sha256File(ldl2));
            }
        }
        // Without the copies of this round, a download that writes nothing in the next one is
        // hashed as missing and cannot pass on an old file.
        std::remove(ldl1.c_str());
        std::remove(ldl2.c_str());
    }
    {
        sshx::ClientExecutor exec(b.options);
        (void)exec.Exec(halvo::Context::Background(), b.target, "rm -rf " + b.remote_dir, 60);
    }

    const double mx_up = Median(up_x), mo_up = Median(up_o), mx_down = Median(down_x), mo_down = Median(down_o);
    // A median of 0 on the OpenSSH side gives the ratio 0 instead of a division by zero.
    const double r_up = mo_up > 0 ? mx_up / mo_up : 0, r_down = mo_down > 0 ? mx_down / mo_down : 0;
    std::printf("%s: %lld MiB, median of %d, connect included, files checked with SHA-256\n", b.label.c_str(),
                static_cast<long long>(b.size >> 20), b.runs);
    std::printf("  download  sftpx %7.1f MiB/s   OpenSSH sftp %7.1f MiB/s   ratio %.2fx (target >= %.1fx) %s\n",
                mx_down, mo_down, r_down, want_down, r_down >= want_down ? "ok" : "MISSED");
    std::printf("  upload    sftpx %7.1f MiB/s   OpenSSH sftp %7.1f MiB/s   ratio %.2fx (target >= %.1fx) %s\n", mx_up,
                mo_up, r_up, want_up, r_up >= want_up ? "ok" : "MISSED");
    std::printf("  files %s\n", b.ok ? "bit-identical" : "DIFFER or a transfer FAILED");
    // A missed ratio is only printed. The exit code speaks for the transfers and hashes alone.
    return b.ok ? 0 : 1;
}
