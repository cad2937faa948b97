// What the window or the command line and a layout worker say to each other.
//
// The two ends share a SOCK_SEQPACKET socket, so every message arrives whole
// or not at all. A message is a fixed header; its body, when it has one,
// travels as a sealed memfd passed with the message (SCM_RIGHTS), so a large
// DOT text or export costs no copy through the socket. A body is a list of
// fields, each a 64-bit little-endian length and that many bytes.
//
//   worker -> client  Ready            once, when the worker is warm
//   client -> worker  Request          body: kind-specific fields (below)
//   worker -> client  Result           from the job's process; body: fields
//   worker -> client  JobEnd           the job's process has ended; `value`
//                                      is its wait status, body: its stderr
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Dendrix::Layout
{

enum class MessageType : std::uint8_t { Ready = 1, Request = 2, Result = 3, JobEnd = 4 };

// What a job makes.
enum class JobKind : std::uint8_t {
    Picture = 1, // the view's picture: a serialized metafile
    Export = 2,  // the bytes of one export format
};

// How far a job got; `Done` is the only success.
enum class JobStage : std::uint8_t {
    Done = 0,
    Read = 1,   // the text holds no graph
    Layout = 2, // the graph could not be laid out
    Render = 3, // no picture or no output of the format
};

struct MessageHeader
{
    std::uint32_t magic = 0;
    MessageType type = MessageType::Ready;
    std::uint8_t kind = 0; // Request: JobKind; Result: JobStage
    std::uint16_t reserved = 0;
    std::int32_t value = 0;     // JobEnd: wait status
    std::uint64_t bodySize = 0; // bytes of the body memfd; 0 without one
};

constexpr std::uint32_t kMagic = 0x31574c44; // "DLW1"

// A received message: its header and its body's bytes.
struct Message
{
    MessageHeader header;
    std::string body;
};

// Fields of a Request body, in order.
struct RequestFields
{
    std::string format; // Export: the format name ("png", "gv", ...)
    std::string name;   // the graph's name, for messages
    std::string text;   // the DOT text, parsed to its end
    std::string dpi;    // the asking screen's resolution in thousandths of a dot
                        // per inch (decimal digits); empty: the worker's own
};

// Fields of a Result body, in order.
struct ResultFields
{
    std::string error;    // why the job failed; empty when done
    std::string messages; // Graphviz's errors and warnings
    std::string payload;  // the picture or the export's bytes
};

std::string EncodeFields(const std::vector<std::string_view>& fields);
// Null when the bytes are not exactly `count` fields.
std::optional<std::vector<std::string>> DecodeFields(std::string_view body, std::size_t count);

// Sends a header with the body in a new sealed memfd (none when the body is
// empty). False when the peer is gone or the send failed.
bool SendMessage(int socket, MessageHeader header, std::string_view body);

enum class ReceiveStatus { Ok, Closed, Garbage };
// Waits for the next message. Closed when the peer has gone; Garbage when
// the message is not one of ours (bad size, magic, or body).
ReceiveStatus ReceiveMessage(int socket, Message& message);

} // namespace Dendrix::Layout
