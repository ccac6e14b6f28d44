// Writes to a remote file with several write requests in flight on one SFTP
// session. libssh 0.10's sftp_write waits for each write's status before it
// returns, which bounds an upload by chunk size / round trip; 0.11 has
// sftp_aio_* for this, 0.10 has nothing, so on 0.10 this class sends
// SSH_FXP_WRITE requests (SFTP version 3, draft-ietf-secsh-filexfer-02 6.4)
// itself on the session's channel and reads their SSH_FXP_STATUS replies
// itself. The exchanged operations stay those of SFTP version 3.
//
// While requests are in flight nothing else may use the SFTP session; Drain
// (or the destructor) takes every outstanding reply before libssh's own
// calls (sftp_close) read from the channel again. All calls are made under
// the connection lock.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <libssh/sftp.h>

#include "base/error.h"

namespace halvo::sftpx {

class PipelinedWriter {
public:
    PipelinedWriter(sftp_file file, int max_in_flight);
    ~PipelinedWriter();
    PipelinedWriter(const PipelinedWriter&) = delete;
    PipelinedWriter& operator=(const PipelinedWriter&) = delete;

    // Sends one write of `len` bytes at `offset`; when max_in_flight are
    // already out, first waits for the oldest to be answered. Returns the
    // number of bytes acknowledged by that wait (0 when none was needed).
    halvo::Result<std::uint64_t> Write(std::uint64_t offset, const void* data, std::uint32_t len);
    // Waits for the oldest outstanding write; the bytes it wrote.
    halvo::Result<std::uint64_t> WaitOldest();
    // Waits for every outstanding write, ignoring their outcome.
    void Drain();

private:
    struct Pending {
        std::uint32_t id;
        std::uint32_t len;
    };
    halvo::Status ReadExact(void* buf, std::uint32_t n);

    sftp_file file_;
    sftp_session sftp_;
    int max_;
    std::deque<Pending> pending_;
#if LIBSSH_VERSION_INT >= SSH_VERSION_INT(0, 11, 0)
    struct Aio {
        sftp_aio aio;
        std::uint32_t len;
    };
    std::deque<Aio> aios_;
#endif
    std::vector<unsigned char> packet_;
    bool broken_ = false;
};

// Reads a remote file with several read requests in flight. Requests are
// answered in the order they were made.
//
// On libssh 0.10 this class sends SSH_FXP_READ requests and reads their
// SSH_FXP_DATA / SSH_FXP_STATUS replies itself, like PipelinedWriter: libssh
// grants the server a channel window of at most about 1.25 MB, which bounds
// a download by that window per round trip (about 12 MB/s at 100 ms). A
// channel read asking for more than the window grows it to that size, so
// the replies are read into a buffer of kReceiveBuffer bytes with reads that
// ask for its free room: the window then follows what this reader can hold.
// While requests are in flight nothing else may use the SFTP session; the
// destructor takes every outstanding reply.
class PipelinedReader {
public:
    static constexpr std::uint32_t kReceiveBuffer = 8u << 20;

    PipelinedReader(sftp_file file);
    ~PipelinedReader();
    PipelinedReader(const PipelinedReader&) = delete;
    PipelinedReader& operator=(const PipelinedReader&) = delete;

    // Asks for `len` bytes at `offset`.
    halvo::Status Request(std::uint64_t offset, std::uint32_t len);
    int in_flight() const { return static_cast<int>(requests_.size()); }

    struct Chunk {
        std::uint64_t offset = 0;
        std::uint32_t asked = 0;
        std::uint32_t got = 0;  // 0: end of file at offset
    };
    // Takes the answer to the oldest request into buf (at least `asked`
    // bytes of room).
    halvo::Result<Chunk> TakeOldest(void* buf);

private:
    struct Req {
        std::uint64_t offset;
        std::uint32_t len;
        std::uint32_t id;
        void* aio;  // libssh 0.11
    };
    sftp_file file_;
    std::deque<Req> requests_;
#if LIBSSH_VERSION_INT < SSH_VERSION_INT(0, 11, 0)
    // The next reply packet (without its length field), taken off in_.
    halvo::Result<std::string_view> NextPacket();
    halvo::Status Receive();

    std::unique_ptr<char[]> in_;  // kReceiveBuffer bytes; not yet taken: [begin_, end_)
    std::size_t begin_ = 0, end_ = 0;
    std::vector<unsigned char> packet_;
    bool broken_ = false;
#endif
};

}  // namespace halvo::sftpx
