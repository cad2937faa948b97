// Feeds arbitrary messages to the worker protocol's decoder, through a real
// seqpacket socket as the window, the command line and the worker receive
// them. An input is a flags byte, the packet's length (one byte), the packet
// and, when the flags ask for it, a body passed beside it as a memfd (bit
// 0), sealed (bit 1), with a second descriptor (bit 2). Whatever comes, the
// decoder closes every descriptor it was passed, and a message it accepts
// is a whole one: its magic, a body of the size the header gives, and
// fields that encode back to that body.
#include "layout_worker/protocol.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Dendrix::Layout;

namespace
{
int g_ends[2] = {-1, -1};

// The lowest free descriptor: it moves when a descriptor leaks.
int LowestFree()
{
    const int fd = ::dup(0);
    ::close(fd);
    return fd;
}

int Body(std::string_view bytes, bool sealed)
{
    const int fd = ::memfd_create("fuzz-body", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    if (sealed && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE) != 0)
        std::abort();
    return fd;
}

// Sends the packet with `fds` passed beside it.
void Send(std::string_view packet, const int* fds, int count)
{
    iovec part{const_cast<char*>(packet.data()), packet.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 2)] = {};
    if (count > 0) {
        message.msg_control = control;
        message.msg_controllen = CMSG_SPACE(sizeof(int) * count);
        cmsghdr* fdPart = CMSG_FIRSTHDR(&message);
        fdPart->cmsg_level = SOL_SOCKET;
        fdPart->cmsg_type = SCM_RIGHTS;
        fdPart->cmsg_len = CMSG_LEN(sizeof(int) * count);
        std::memcpy(CMSG_DATA(fdPart), fds, sizeof(int) * count);
    }
    if (::sendmsg(g_ends[0], &message, MSG_NOSIGNAL) != static_cast<ssize_t>(packet.size()))
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, g_ends) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const std::uint8_t flags = data[0];
    const std::size_t length = data[1];
    if (size - 2 < length || length == 0)
        return 0; // an empty packet is a closed socket's read, not a message
    const std::string_view packet(reinterpret_cast<const char*>(data) + 2, length);
    const std::string_view rest(reinterpret_cast<const char*>(data) + 2 + length,
                                size - 2 - length);

    const int before = LowestFree();
    int fds[2] = {-1, -1};
    int count = 0;
    if ((flags & 1) != 0)
        fds[count++] = Body(rest, (flags & 2) != 0);
    if ((flags & 4) != 0)
        fds[count++] = Body("second", false);
    Send(packet, fds, count);
    for (int i = 0; i < count; ++i)
        ::close(fds[i]); // in flight now; the decoder owns its copies

    Message message;
    const ReceiveStatus status = ReceiveMessage(g_ends[1], message);
    if (LowestFree() != before)
        std::abort(); // a descriptor passed with the message was kept open
    if (status != ReceiveStatus::Ok)
        return 0;
    if (message.header.magic != kMagic || message.body.size() != message.header.bodySize)
        std::abort();
    // As the client reads a result (3 fields) and the worker a request (4).
    for (const std::size_t fields : {std::size_t{3}, std::size_t{4}}) {
        const auto decoded = DecodeFields(message.body, fields);
        if (!decoded)
            continue;
        std::vector<std::string_view> views(decoded->begin(), decoded->end());
        if (decoded->size() != fields || EncodeFields(views) != message.body)
            std::abort();
    }
    return 0;
}
