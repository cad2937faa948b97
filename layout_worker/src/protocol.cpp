// Messages over the worker's seqpacket socket, bodies in sealed memfds.
#include "layout_worker/protocol.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Dendrix::Layout
{

namespace
{

// Bodies larger than this are refused as garbage: no graph's picture or
// export comes near it, and a bad size must not make us allocate it.
constexpr std::uint64_t kMaxBody = std::uint64_t{16} << 30;

// Owns one descriptor and closes it when destroyed, unless `release` handed it on; copying is
// deleted so no two owners close the same number.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Gives the descriptor to the caller and leaves -1 behind, so the destructor closes nothing
    // afterwards.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

// Loops because `write` may take fewer bytes than asked. EINTR is retried, and any other failure
// or a zero-byte write returns false rather than looping for ever.
bool WriteAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

// Before allocating, the descriptor must be a regular file whose size equals the header's
// `bodySize` and is at most kMaxBody. A header that lies about the size is refused rather than
// read short or sized by its own claim.
bool ReadBody(int fd, std::uint64_t size, std::string& body)
{
    struct stat info
    {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uint64_t>(info.st_size) != size || size > kMaxBody)
        return false;
    body.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < body.size()) {
        // Reads by offset from 0, so the file position the sender's `WriteAll` left at the end
        // does not matter. A zero read before `size` bytes means the file ended early and fails.
        const ssize_t got =
            ::pread(fd, body.data() + done, body.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

// A new memfd holding `body`, sealed against any change; -1 on failure.
int SealedBody(std::string_view body)
{
    // Sealing is only possible when the memfd is created with MFD_ALLOW_SEALING. The seals go on
    // after the write, so the body cannot change once sent, and F_SEAL_SEAL stops further seals
    // from being added. Any failure closes `made` on return.
    Fd made(::memfd_create("dendrix-layout", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (made.get() < 0 || !WriteAll(made.get(), body) ||
        ::fcntl(made.get(), F_ADD_SEALS,
                F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0)
        return -1;
    return made.release();
}

// Eight bytes, least significant first: 300 becomes 2C 01 00 00 00 00 00 00, matching the decoding
// loop in DecodeFields.
void PutLength(std::string& out, std::uint64_t length)
{
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((length >> (8 * i)) & 0xff);
}

} // namespace

// Each field is an 8-byte length followed by its bytes. For example, {"ab", ""} gives 8+2+8 = 18
// bytes, which is also what `total` reserves.
std::string EncodeFields(const std::vector<std::string_view>& fields)
{
    std::size_t total = 0;
    for (std::string_view field : fields)
        total += 8 + field.size();
    std::string out;
    out.reserve(total);
    for (std::string_view field : fields) {
        PutLength(out, field.size());
        out.append(field);
    }
    return out;
}

// Wants exactly `count` fields. It fails on a length prefix cut short, a length past the remaining
// bytes (checked before the cast to size_t), or bytes left over after the last field.
std::optional<std::vector<std::string>> DecodeFields(std::string_view body, std::size_t count)
{
    std::vector<std::string> fields;
    for (std::size_t i = 0; i < count; ++i) {
        if (body.size() < 8)
            return std::nullopt;
        std::uint64_t length = 0;
        for (int b = 0; b < 8; ++b)
            length |= std::uint64_t(static_cast<unsigned char>(body[b])) << (8 * b);
        body.remove_prefix(8);
        if (length > body.size())
            return std::nullopt;
        fields.emplace_back(body.substr(0, static_cast<std::size_t>(length)));
        body.remove_prefix(static_cast<std::size_t>(length));
    }
    if (!body.empty())
        return std::nullopt;
    return fields;
}

// Only the header travels as socket data, with `magic` and `bodySize` filled in here. A non-empty
// body goes as a sealed memfd passed by SCM_RIGHTS. The local copy is closed by `memfd` on return.
bool SendMessage(int socket, MessageHeader header, std::string_view body)
{
    header.magic = kMagic;
    header.bodySize = body.size();
    const Fd memfd(body.empty() ? -1 : SealedBody(body));
    if (!body.empty() && memfd.get() < 0)
        return false;
    iovec part{&header, sizeof header};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Aligned for cmsghdr, with room for exactly one descriptor. It is attached only when there is
    // a body.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (memfd.get() >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* fdPart = CMSG_FIRSTHDR(&message);
        fdPart->cmsg_level = SOL_SOCKET;
        fdPart->cmsg_type = SCM_RIGHTS;
        fdPart->cmsg_len = CMSG_LEN(sizeof(int));
        const int fd = memfd.get();
        std::memcpy(CMSG_DATA(fdPart), &fd, sizeof fd);
    }
    for (;;) {
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE failure instead of SIGPIPE. Success
        // means the whole header went out as one packet.
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        return sent == static_cast<ssize_t>(sizeof header);
    }
}

ReceiveStatus ReceiveMessage(int socket, Message& received)
{
    MessageHeader header;
    iovec part{&header, sizeof header};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Room for more descriptors than the one expected, so a message carrying extras is noticed and
    // refused below.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t got = 0;
    // MSG_CMSG_CLOEXEC makes every descriptor received here close-on-exec.
    do
        got = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    while (got < 0 && errno == EINTR);

    // Every descriptor that came along is ours to close.
    int bodyFd = -1;
    bool extraFds = false;
    // Descriptors are collected before any status check, so each one received is either kept in
    // `body` or closed, even on the paths that return Garbage.
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (bodyFd < 0) {
                bodyFd = fd;
            } else {
                extraFds = true;
                ::close(fd);
            }
        }
    }
    // `body` owns the first descriptor and closes it on every return below.
    const Fd body(bodyFd);
    if (got == 0)
        return ReceiveStatus::Closed;
    // A reset connection counts as the peer closing, like a zero-length read.
    if (got < 0)
        return errno == ECONNRESET ? ReceiveStatus::Closed : ReceiveStatus::Garbage;
    // Garbage covers a header of the wrong size, truncated data or control, more than one
    // descriptor, or a wrong magic.
    if (got != static_cast<ssize_t>(sizeof header) ||
        (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) || extraFds || header.magic != kMagic)
        return ReceiveStatus::Garbage;
    received.header = header;
    received.body.clear();
    // An empty body must come without a descriptor, and a non-empty one must come with one whose
    // file matches `bodySize`.
    if (header.bodySize == 0)
        return body.get() < 0 ? ReceiveStatus::Ok : ReceiveStatus::Garbage;
    if (body.get() < 0 || !ReadBody(body.get(), header.bodySize, received.body))
        return ReceiveStatus::Garbage;
    return ReceiveStatus::Ok;
}

} // namespace Dendrix::Layout
