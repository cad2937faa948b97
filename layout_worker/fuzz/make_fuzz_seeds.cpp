// Writes the seeds of the layout worker's fuzz targets from a real worker's
// output:
//   make_fuzz_seeds FOLDER GRAPH.gv...
// Each graph is laid out by dendrix-layout as the window asks for it; its
// picture's bytes go to FOLDER/picture/corpus, and the messages of that job
// (the request, the result with those bytes, a failed result, the job's end,
// the worker's Ready) to FOLDER/message/corpus, in worker_message_fuzzer's
// input form.
#include "layout_worker/layout_client.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

using namespace Dendrix::Layout;
namespace fs = std::filesystem;

namespace
{

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void WriteFile(const fs::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A message in the fuzzer's form: flags (a sealed body beside it when there
// is one), the header's length, the header, the body.
std::string Framed(MessageType type, std::uint8_t kind, std::int32_t value, const std::string& body)
{
    MessageHeader header;
    std::memset(static_cast<void*>(&header), 0, sizeof header); // no stray padding bytes
    header.magic = kMagic;
    header.type = type;
    header.kind = kind;
    header.value = value;
    header.bodySize = body.size();
    std::string out;
    out += static_cast<char>(body.empty() ? 0 : 3);
    out += static_cast<char>(sizeof header);
    out.append(reinterpret_cast<const char*>(&header), sizeof header);
    return out + body;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER GRAPH.gv...\n");
        return 2;
    }
    const fs::path folder = argv[1];
    fs::create_directories(folder / "picture" / "corpus");
    fs::create_directories(folder / "message" / "corpus");
    LayoutClient client(DefaultSettings(0));
    WriteFile(folder / "message" / "corpus" / "ready", Framed(MessageType::Ready, 0, 0, {}));
    for (int i = 2; i < argc; ++i) {
        const fs::path graph = argv[i];
        const std::string stem = graph.stem().string();
        const JobRequest request{JobKind::Picture, {}, stem, ReadFile(graph)};
        const JobResult result = client.Run(request);
        if (result.status != JobStatus::Done) {
            std::fprintf(stderr, "%s: %s\n", argv[i], result.error.c_str());
            return 1;
        }
        WriteFile(folder / "picture" / "corpus" / stem, result.payload);
        const fs::path messages = folder / "message" / "corpus";
        WriteFile(messages / (stem + ".request"),
                  Framed(MessageType::Request, std::uint8_t(JobKind::Picture), 0,
                         EncodeFields({request.format, request.name, request.text, "96000"})));
        WriteFile(messages / (stem + ".result"),
                  Framed(MessageType::Result, std::uint8_t(JobStage::Done), 0,
                         EncodeFields({"", result.messages, result.payload})));
        WriteFile(messages / (stem + ".end"),
                  Framed(MessageType::JobEnd, 0, 0, "Warning: " + stem + " done\n"));
    }
    // A graph Graphviz refuses: the failed result and the end as sent.
    const JobResult failed = client.Run({JobKind::Picture, {}, "bad", "digraph { a -> }"});
    WriteFile(folder / "message" / "corpus" / "failed.result",
              Framed(MessageType::Result, std::uint8_t(failed.stage), 0,
                     EncodeFields({failed.error, failed.messages, ""})));
    WriteFile(folder / "message" / "corpus" / "crashed.end",
              Framed(MessageType::JobEnd, 0, 11, "Segmentation fault\n"));
    return 0;
}
