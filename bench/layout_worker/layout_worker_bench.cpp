// What running Graphviz in a layout worker costs, beside doing it here:
//   select  small real graphs (graphviz-doc) and two tiny ones to a picture:
//           LayoutClient::Run of a picture job on a warm worker plus
//           Metafile::Deserialize, beside ReadGraphToEnd + LayoutGraph +
//           RenderPicture in this process, beside selecting the graph in the
//           window until its picture is shown; interleaved. Aims: worker /
//           in-process <= 1.3, worker < 50 ms. For reference, the same job on
//           one worker kept and reused (no spare started).
//   stall   the window lays out a 300-node graph for a few seconds and is
//           then cancelled, while a 5 ms timer measures the UI thread's
//           event-loop gaps: longest and 99th percentile (aim: < 50 ms);
//           beside the time the same layout takes in this program.
//   export  dendrix-cli export-all --format png over 4 devices x 40 small
//           graphs, --jobs 2 and --jobs 1, beside one "dot -Tpng -O" over
//           the same 160 DOT files; interleaved. Aim: ours / dot <= 0.45.
//           For reference, the 160 export jobs run here, one at a time, on
//           one worker kept and reused.
//
//   layout_worker_bench [REPEATS] [select] [stall] [export]
//
// REPEATS (default 15) is the runs per graph of select; stall makes
// max(2, REPEATS / 5) runs and export max(3, REPEATS / 3). No section named:
// all three. Runs offscreen; asserts nothing.
#include "bench_support.h"

#include <QApplication>

using namespace LayoutBench;

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    ::setenv("DENDRIX_LAYOUT_WORKER", DENDRIX_LAYOUT_WORKER_PROGRAM, 0);
    QApplication app(argc, argv);
    int repeats = 15;
    std::set<std::string> sections;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (!arg.empty() && std::isdigit(static_cast<unsigned char>(arg[0])))
            repeats = std::max(1, std::atoi(arg.c_str()));
        else if (arg == "select" || arg == "stall" || arg == "export")
            sections.insert(arg);
        else {
            std::fprintf(stderr,
                         "usage: layout_worker_bench [REPEATS] [select] [stall] [export]\n");
            return 2;
        }
    }
    auto wanted = [&](const char* s) { return sections.empty() || sections.count(s) != 0; };
    std::printf("layout worker: %s\n", Dendrix::Layout::FindWorkerProgram().c_str());
    if (wanted("select"))
        SelectToPicture(repeats);
    if (wanted("stall"))
        UiStall(std::max(2, repeats / 5));
    if (wanted("export"))
        ExportAll(std::max(3, repeats / 3));
    return 0;
}
