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
#include <string>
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

// Reads a remote file with several read requests in flight (libssh's
// asynchronous reads). Requests are answered in the order they were made.
class PipelinedReader {
public:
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
};

}  // namespace halvo::sftpx
