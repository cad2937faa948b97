// A stand-in for dendrix-layout that misbehaves on purpose, as the variable
// DENDRIX_FAKE_WORKER_MODE says: "exit" ends at once, "garbage" answers with bytes that are
// not a message, "silent" says Ready and never answers a job, "slow-ready"
// never says Ready.
#include "layout_worker/protocol.h"

#include <cstdlib>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

using namespace Dendrix::Layout;

int main()
{
    const char* given = std::getenv("DENDRIX_FAKE_WORKER_MODE");
    const std::string mode = given != nullptr ? given : "";
    constexpr int socket = 3;
    if (mode == "exit")
        return 7;
    if (mode == "slow-ready") {
        for (;;)
            ::pause();
    }
    MessageHeader ready;
    ready.type = MessageType::Ready;
    SendMessage(socket, ready, {});
    Message request;
    if (ReceiveMessage(socket, request) != ReceiveStatus::Ok)
        return 1;
    if (mode == "garbage") {
        const char junk[] = "not a message at all, just bytes";
        ::send(socket, junk, sizeof junk, 0);
        for (;;)
            ::pause();
    }
    for (;;)
        ::pause();
}
