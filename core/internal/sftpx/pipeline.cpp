/*
 * Moves file data over one SFTP session with requests sent ahead of their replies, so that a round
 * trip carries more than one chunk. Reader and writer each queue an entry per request sent and
 * remove it when the answer is taken. Below libssh 0.11 the packets are built and parsed here;
 * from 0.11 on the sftp_aio calls do that work. On the hand-built path broken_ marks a byte stream
 * whose packet borders are lost, and nothing more is sent or read after it is set. A refusal by
 * the server does not set it, because that reply was consumed whole. Both objects must be
 * destroyed before the file handle is closed.
 */
#include "sftpx/pipeline.h"

#include <cstring>

#include <fmt/format.h>

namespace halvo::sftpx {

namespace {

// The type byte that opens a packet body, right after the length field. A write is answered by a
// status; a read by data, or by a status when there is nothing to give.
constexpr unsigned char kFxpRead = 5;
constexpr unsigned char kFxpWrite = 6;
constexpr unsigned char kFxpStatus = 101;
constexpr unsigned char kFxpData = 103;

// Codes outside the list get a fixed text, so the result is never null and can go straight into a
// message.
const char* StatusName(std::uint32_t code) {
    switch (code) {
        case SSH_FX_EOF: return "end of file";
        case SSH_FX_NO_SUCH_FILE: return "no such file";
        case SSH_FX_PERMISSION_DENIED: return "permission denied";
        case SSH_FX_FAILURE: return "failure";
        case SSH_FX_BAD_MESSAGE: return "bad message";
        case SSH_FX_NO_CONNECTION: return "no connection";
        case SSH_FX_CONNECTION_LOST: return "connection lost";
        case SSH_FX_OP_UNSUPPORTED: return "operation unsupported";
        default: return "unknown status";
    }
}

// Appends v with the high byte first, the order SFTP uses: 258 goes out as 0, 0, 1, 2.
void Put32(std::vector<unsigned char>& b, std::uint32_t v) {
    b.push_back(static_cast<unsigned char>(v >> 24));
    b.push_back(static_cast<unsigned char>(v >> 16));
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}
// The high half goes first; the second cast drops the upper 32 bits. An offset of 4 GiB + 1
// becomes the two words 1 and 1.
void Put64(std::vector<unsigned char>& b, std::uint64_t v) {
    Put32(b, static_cast<std::uint32_t>(v >> 32));
    Put32(b, static_cast<std::uint32_t>(v));
}
// Reverses Put32; the caller must make sure that four bytes are there. The bytes are widened to
// unsigned before the shift, since 128 or more moved up by 24 bits would not fit a signed int.
std::uint32_t Get32(const unsigned char* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

#if LIBSSH_VERSION_INT < SSH_VERSION_INT(0, 11, 0)
// Starts a read or write request on the file's handle in packet: length,
// type, a new request id, the handle, the offset and the length field. The
// caller appends `extra` bytes (the data of a write). Returns the id.
std::uint32_t BeginRequest(std::vector<unsigned char>& packet, sftp_file file, unsigned char type,
                           std::uint64_t offset, std::uint32_t len, std::uint32_t extra) {
    // Drawing on libssh's own counter keeps these ids apart from those libssh uses for its calls
    // on the same session.
    const std::uint32_t id = ++file->sftp->id_counter;  // as sftp_get_new_id does
    const std::uint32_t hlen = ssh_string_len(file->handle);
    packet.clear();
    // The length leaves out its own four bytes but includes the data the caller has yet to append.
    // With a 4-byte handle and 1000 bytes to write it is 1 + 4 + 4 + 4 + 8 + 4 + 1000 = 1025, and
    // 1029 bytes are sent.
    Put32(packet, 1 + 4 + 4 + hlen + 8 + 4 + extra);
    packet.push_back(type);
    Put32(packet, id);
    Put32(packet, hlen);
    // A handle is opaque bytes and may hold zeros, so it is copied by length and not as a C
    // string.
    const auto* h = static_cast<const unsigned char*>(ssh_string_data(file->handle));
    packet.insert(packet.end(), h, h + hlen);
    Put64(packet, offset);
    Put32(packet, len);
    return id;
}

// Sends a whole packet on the session's channel. Blocks while the server's
// window is full, reading incoming packets meanwhile (replies wait in the
// channel's buffer).
halvo::Status SendPacket(sftp_session sftp, const std::vector<unsigned char>& packet, const char* what) {
    std::size_t done = 0;
    while (done < packet.size()) {
        // libssh may take only part of the data, so the next turn starts at what is left. A
        // failure half way leaves the server inside a packet, which is why the callers set broken_
        // on any error from here.
        int w = ssh_channel_write(sftp->channel, packet.data() + done, static_cast<std::uint32_t>(packet.size() - done));
        if (w == SSH_ERROR) {
            const char* e = ssh_get_error(sftp->session);
            return halvo::Fail(fmt::format("{}: {}", what, e && *e ? e : "channel closed"));
        }
        done += static_cast<std::size_t>(w);
    }
    return halvo::Ok();
}

// The failure of an SSH_FXP_STATUS reply body (type, id, code, message).
halvo::Error StatusError(const char* action, sftp_file file, const unsigned char* body, std::size_t size) {
    // The code sits after the type byte and the id, so the caller must have checked that the body
    // holds at least 9 bytes.
    const std::uint32_t code = Get32(body + 5);
    std::string msg;
    // The message is optional: a body that ends after the code, or whose text would run past its
    // end, falls back to the status name.
    if (size >= 13) {
        const std::uint32_t mlen = Get32(body + 9);
        // The sum is done in 64 bits. In 32 bits a claimed length of 4294967295 plus 13 would wrap
        // to 12 and pass the test.
        if (13 + static_cast<std::uint64_t>(mlen) <= size) msg.assign(reinterpret_cast<const char*>(body + 13), mlen);
    }
    return halvo::Error::New(fmt::format("{} {}: {} ({})", action, file->name ? file->name : "",
                                         msg.empty() ? StatusName(code) : msg, StatusName(code)));
}
#endif

}  // namespace

#if LIBSSH_VERSION_INT >= SSH_VERSION_INT(0, 11, 0)
// libssh 0.11 pipelines writes itself (sftp_aio_*). Written against its
// documentation; this machine has 0.10, so this branch is not compiled here.
PipelinedWriter::PipelinedWriter(sftp_file file, int max_in_flight)
    : file_(file), sftp_(file->sftp), max_(max_in_flight < 1 ? 1 : max_in_flight) {}
PipelinedWriter::~PipelinedWriter() { Drain(); }
// Only there to satisfy the class declaration, which both builds share; in this branch libssh
// reads the replies.
halvo::Status PipelinedWriter::ReadExact(void*, std::uint32_t) { return halvo::Ok(); }

halvo::Result<std::uint64_t> PipelinedWriter::Write(std::uint64_t offset, const void* data, std::uint32_t len) {
    if (broken_) return halvo::Fail("write sftp request: connection failed earlier");
    std::uint64_t acked = 0;
    // One seek is enough for the whole call, since each sftp_aio_begin_write moves the file
    // position on by what it took.
    if (sftp_seek64(file_, offset) < 0) return halvo::Fail("write remote file: seek failed");
    const auto* p = static_cast<const char*>(data);
    while (len > 0) {
        if (static_cast<int>(aios_.size()) >= max_) {
            auto r = WaitOldest();
            if (!r) return halvo::Fail(r.error());
            acked += *r;
        }
        sftp_aio aio = nullptr;
        // libssh may accept fewer bytes than offered. The loop then sends the rest as a further
        // request with its own slot, so one call can wait several times and acked adds those waits
        // up.
        ssize_t n = sftp_aio_begin_write(file_, p, len, &aio);
        if (n <= 0) {
            broken_ = true;
            const char* e = ssh_get_error(sftp_->session);
            return halvo::Fail(std::string("write sftp request: ") + (e && *e ? e : "failed"));
        }
        aios_.push_back({aio, static_cast<std::uint32_t>(n)});
        p += n;
        len -= static_cast<std::uint32_t>(n);
    }
    return acked;
}

halvo::Result<std::uint64_t> PipelinedWriter::WaitOldest() {
    if (aios_.empty()) return std::uint64_t{0};
    auto [aio, len] = aios_.front();
    // Removed before the wait, so a failed write is not waited for twice and Drain gets one entry
    // shorter on each turn.
    aios_.pop_front();
    ssize_t n = sftp_aio_wait_write(&aio);
    if (n < 0) {
        const char* e = ssh_get_error(sftp_->session);
        return halvo::Fail(std::string("write remote file: ") + (e && *e ? e : "failed"));
    }
    return static_cast<std::uint64_t>(n);
}

void PipelinedWriter::Drain() {
    while (!aios_.empty()) (void)WaitOldest();
}
#else

PipelinedWriter::PipelinedWriter(sftp_file file, int max_in_flight)
    : file_(file), sftp_(file->sftp), max_(max_in_flight < 1 ? 1 : max_in_flight) {}

PipelinedWriter::~PipelinedWriter() { Drain(); }

// Fills buf completely or fails. A failure may come in the middle of a packet, and the next bytes
// could then no longer be told apart as length or body, so it sets broken_.
halvo::Status PipelinedWriter::ReadExact(void* buf, std::uint32_t n) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        // The last argument picks the channel's normal stream rather than its error stream. The
        // call may return fewer bytes than asked, hence the loop.
        int r = ssh_channel_read(sftp_->channel, p, n, 0);
        if (r < 0 || (r == 0 && ssh_channel_is_eof(sftp_->channel))) {
            broken_ = true;
            const char* e = ssh_get_error(sftp_->session);
            return halvo::Fail(std::string("read sftp reply: ") + (e && *e ? e : "channel closed"));
        }
        if (r == 0) {  // the session's time-out passed
            broken_ = true;
            return halvo::Fail("read sftp reply: timed out");
        }
        p += r;
        n -= static_cast<std::uint32_t>(r);
    }
    return halvo::Ok();
}

halvo::Result<std::uint64_t> PipelinedWriter::Write(std::uint64_t offset, const void* data, std::uint32_t len) {
    if (broken_) return halvo::Fail("write sftp request: connection failed earlier");
    std::uint64_t acked = 0;
    // Waiting before sending keeps pending_ at max_ entries or fewer. If the awaited write was
    // refused, the call returns without sending the new data.
    if (static_cast<int>(pending_.size()) >= max_) {
        auto r = WaitOldest();
        if (!r) return halvo::Fail(r.error());
        acked = *r;
    }
    const std::uint32_t id = BeginRequest(packet_, file_, kFxpWrite, offset, len, len);
    // The data joins the header in packet_, so the caller may reuse its buffer as soon as Write
    // returns.
    packet_.insert(packet_.end(), static_cast<const unsigned char*>(data),
                   static_cast<const unsigned char*>(data) + len);
    if (auto sent = SendPacket(sftp_, packet_, "write sftp request"); !sent) {
        broken_ = true;
        return halvo::Fail(sent.error());
    }
    // Queued only once the whole packet is out: an entry here means that a reply is due.
    pending_.push_back({id, len});
    return acked;
}

halvo::Result<std::uint64_t> PipelinedWriter::WaitOldest() {
    if (pending_.empty()) return std::uint64_t{0};
    if (broken_) return halvo::Fail("read sftp reply: connection failed earlier");
    unsigned char head[4];
    HALVO_TRY(ReadExact(head, 4));
    const std::uint32_t size = Get32(head);
    // A body needs at least the type and the id, 5 bytes, which also makes the id readable below.
    // The upper bound keeps a garbled length from causing a huge allocation.
    if (size < 1 + 4 || size > 256 * 1024) {
        broken_ = true;
        return halvo::Fail(fmt::format("read sftp reply: bad packet length {}", size));
    }
    std::vector<unsigned char> body(size);
    HALVO_TRY(ReadExact(body.data(), size));
    const std::uint32_t id = Get32(&body[1]);
    // sftp-server answers in order; any other order is still matched by id.
    auto it = pending_.begin();
    while (it != pending_.end() && it->id != id) ++it;
    // The size test comes before the code at bytes 5 to 8 is read. A reply that fits no pending
    // write means the two sides are out of step, so the session is given up.
    if (body[0] != kFxpStatus || it == pending_.end() || size < 1 + 4 + 4) {
        broken_ = true;
        return halvo::Fail(fmt::format("read sftp reply: unexpected packet type {} for request {}", body[0], id));
    }
    const std::uint32_t len = it->len;
    // The entry goes before the status is looked at: a refused write is answered too, and waiting
    // for it again would block.
    pending_.erase(it);
    if (Get32(&body[5]) != SSH_FX_OK) return halvo::Fail(StatusError("write remote file", file_, body.data(), size));
    return std::uint64_t{len};
}

void PipelinedWriter::Drain() {
    // This ends because each WaitOldest either removes an entry or sets broken_.
    while (!pending_.empty() && !broken_) {
        auto r = WaitOldest();
        (void)r;
    }
    // Entries left after a break can no longer be answered.
    pending_.clear();
}
#endif

// ---- PipelinedReader ----

#if LIBSSH_VERSION_INT >= SSH_VERSION_INT(0, 11, 0)
PipelinedReader::PipelinedReader(sftp_file file) : file_(file) {}

PipelinedReader::~PipelinedReader() {
    for (auto& r : requests_) {
        auto aio = static_cast<sftp_aio>(r.aio);
        sftp_aio_free(aio);
    }
}

halvo::Status PipelinedReader::Request(std::uint64_t offset, std::uint32_t len) {
    if (sftp_seek64(file_, offset) < 0) return halvo::Fail("read remote file: seek failed");
    sftp_aio aio = nullptr;
    ssize_t n = sftp_aio_begin_read(file_, len, &aio);
    if (n <= 0) {
        const char* e = ssh_get_error(file_->sftp->session);
        return halvo::Fail(std::string("read remote file: ") + (e && *e ? e : "request failed"));
    }
    requests_.push_back({offset, static_cast<std::uint32_t>(n), 0, aio});
    return halvo::Ok();
}

halvo::Result<PipelinedReader::Chunk> PipelinedReader::TakeOldest(void* buf) {
    if (requests_.empty()) return halvo::Fail("read remote file: nothing requested");
    Req r = requests_.front();
    // Off the queue before the wait, which uses up the aio handle; otherwise the destructor would
    // free it again.
    requests_.pop_front();
    auto aio = static_cast<sftp_aio>(r.aio);
    ssize_t n = sftp_aio_wait_read(&aio, buf, r.len);
    if (n < 0) {
        const char* e = ssh_get_error(file_->sftp->session);
        return halvo::Fail(std::string("read remote file: ") + (e && *e ? e : "read failed"));
    }
    return Chunk{r.offset, r.len, static_cast<std::uint32_t>(n)};
}

#else

// Left uninitialised: pages are touched only as replies fill them.
PipelinedReader::PipelinedReader(sftp_file file) : file_(file), in_(new char[kReceiveBuffer]) {}

PipelinedReader::~PipelinedReader() {
    // Every reply must leave the channel before libssh reads from it again.
    while (!requests_.empty() && !broken_) {
        // One packet is taken per request and its content ignored; only the count matters here.
        if (!NextPacket()) break;
        requests_.pop_front();
    }
}

halvo::Status PipelinedReader::Receive() {
    // With nothing unread, both marks go back to the front without copying, which gives the next
    // read the whole buffer.
    if (begin_ == end_) begin_ = end_ = 0;
    // The room is never zero after this. NextPacket only calls while a packet is incomplete, and a
    // packet takes at most 256 KiB + 4 bytes of the 8 MiB.
    if (end_ == kReceiveBuffer) {  // a packet runs past the end: move it to the front
        std::memmove(in_.get(), in_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    // Asking for all the free room is what lets libssh grow the window.
    const auto room = static_cast<std::uint32_t>(kReceiveBuffer - end_);
    sftp_session sftp = file_->sftp;
    int r = ssh_channel_read(sftp->channel, in_.get() + end_, room, 0);
    if (r < 0 || (r == 0 && ssh_channel_is_eof(sftp->channel))) {
        broken_ = true;
        const char* e = ssh_get_error(sftp->session);
        return halvo::Fail(std::string("read sftp reply: ") + (e && *e ? e : "channel closed"));
    }
    if (r == 0) {  // the session's time-out passed
        broken_ = true;
        return halvo::Fail("read sftp reply: timed out");
    }
    end_ += static_cast<std::size_t>(r);
    return halvo::Ok();
}

// The view points into in_ and holds until the next Receive, which may move or overwrite those
// bytes. Callers must finish with it before they ask for another packet.
halvo::Result<std::string_view> PipelinedReader::NextPacket() {
    if (broken_) return halvo::Fail("read sftp reply: connection failed earlier");
    while (end_ - begin_ < 4) HALVO_TRY(Receive());
    const std::uint32_t size = Get32(reinterpret_cast<const unsigned char*>(in_.get() + begin_));
    if (size < 1 + 4 || size > 256 * 1024) {
        broken_ = true;
        return halvo::Fail(fmt::format("read sftp reply: bad packet length {}", size));
    }
    while (end_ - begin_ < 4 + static_cast<std::size_t>(size)) HALVO_TRY(Receive());
    std::string_view packet(in_.get() + begin_ + 4, size);
    // Only the marks move; bytes of later replies stay in the buffer for the next call.
    begin_ += 4 + static_cast<std::size_t>(size);
    return packet;
}

halvo::Status PipelinedReader::Request(std::uint64_t offset, std::uint32_t len) {
    if (broken_) return halvo::Fail("read sftp request: connection failed earlier");
    const std::uint32_t id = BeginRequest(packet_, file_, kFxpRead, offset, len, 0);
    if (auto sent = SendPacket(file_->sftp, packet_, "read sftp request"); !sent) {
        broken_ = true;
        return halvo::Fail(sent.error());
    }
    // Replies are matched by position, so entries must be queued in the order the requests were
    // sent.
    requests_.push_back({offset, len, id, nullptr});
    return halvo::Ok();
}

halvo::Result<PipelinedReader::Chunk> PipelinedReader::TakeOldest(void* buf) {
    if (requests_.empty()) return halvo::Fail("read remote file: nothing requested");
    auto packet = NextPacket();
    if (!packet) return halvo::Fail(packet.error());
    const Req r = requests_.front();
    requests_.pop_front();
    const auto* p = reinterpret_cast<const unsigned char*>(packet->data());
    const std::size_t size = packet->size();
    // sftp-server answers in order; anything else is a broken session.
    if (size < 1 + 4 + 4 || Get32(p + 1) != r.id) {
        broken_ = true;
        return halvo::Fail(fmt::format("read sftp reply: unexpected packet type {} for request {}", p[0], r.id));
    }
    if (p[0] == kFxpData) {
        const std::uint32_t n = Get32(p + 5);
        // The first test keeps the copy within the caller's buffer, the second within the packet.
        // The data starts at byte 9, so 32768 bytes need a body of at least 32777.
        if (n > r.len || 9 + static_cast<std::size_t>(n) > size) {
            broken_ = true;
            return halvo::Fail(fmt::format("read sftp reply: {} bytes for a read of {}", n, r.len));
        }
        std::memcpy(buf, p + 9, n);
        return Chunk{r.offset, r.len, n};
    }
    if (p[0] != kFxpStatus) {
        broken_ = true;
        return halvo::Fail(fmt::format("read sftp reply: unexpected packet type {} for request {}", p[0], r.id));
    }
    // The end of the file is an answer and not an error; the caller sees it as a chunk with got at
    // 0.
    if (Get32(p + 5) == SSH_FX_EOF) return Chunk{r.offset, r.len, 0};
    // broken_ stays clear: the refusal was read whole, and the replies behind it can still be
    // taken.
    return halvo::Fail(StatusError("read remote file", file_, p, size));
}
#endif

}  // namespace halvo::sftpx
