// Shared helpers of the layout worker benchmarks: clocks and medians,
// generated backups, the window over them, and the three sections.
#pragma once

#include "engine/graph_engine.h"
#include "file_output/atomic_file.h"
#include "gdiplus_plugin/gdiplus.h"
#include "layout_worker/layout_client.h"
#include "shell/catalogue_tree_widget.h"
#include "shell/dendrix_view.h"
#include "shell/layout_runner.h"
#include "shell/main_frame.h"

#include <QApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace LayoutBench
{

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Dendrix::CMainFrame;
using Dendrix::Layout::JobKind;
using Dendrix::Layout::JobRequest;
using Dendrix::Layout::JobResult;
using Dendrix::Layout::JobStatus;
using Dendrix::Layout::LayoutClient;

inline double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

inline double Median(std::vector<double> v)
{
    if (v.empty())
        return std::nan("");
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Nearest rank: the smallest value with at least `p` percent at or below it.
inline double Percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return std::nan("");
    std::sort(v.begin(), v.end());
    const auto rank = static_cast<std::size_t>(std::ceil(p / 100.0 * double(v.size())));
    return v[std::clamp<std::size_t>(rank, 1, v.size()) - 1];
}

inline std::string Quoted(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

inline std::string JsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += c;
            }
        }
    }
    return out + "\"";
}

inline std::string ReadText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The machine's load averages (1, 5, 15 minutes): the numbers beside them
// mean little on a busy machine.
inline std::string LoadAverage()
{
    std::string text = ReadText("/proc/loadavg");
    const std::size_t third = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
    return third == std::string::npos ? text : text.substr(0, third);
}

// A fresh folder below the bench's data folder, removed with this object.
class Scratch
{
public:
    explicit Scratch(const std::string& name)
    {
        fs::create_directories(DENDRIX_BENCH_DATA);
        std::string pattern = (fs::path(DENDRIX_BENCH_DATA) / (name + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        m_path = pattern;
    }
    ~Scratch()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

// One graph entry of the backup generator's JSON, kept as a .mdinfo and
// .mddata pair (`mdbackup`: one .mdbackup holding the text) named `entry`.
inline std::string Entry(const std::string& entry, const std::string& text, bool mdbackup = false)
{
    return "{\"entry\": " + JsonString(entry) +
           ", \"path\": " + JsonString("Documents/Graphs/" + entry + ".gv") + ", \"record\": \"" +
           (mdbackup ? "mdbackup" : "mdinfo") + "\", \"contents\": " + JsonString(text) + "}";
}

inline std::string Device(const std::string& folder, const std::string& name,
                          const std::vector<std::string>& entries)
{
    std::string json = "{\"folder\": " + JsonString(folder) +
                       ", \"display_name\": " + JsonString(name) + ", \"entries\": [";
    for (std::size_t i = 0; i < entries.size(); ++i)
        json += (i ? ", " : "") + entries[i];
    return json + "]}";
}

inline void WriteBackup(const fs::path& root, const std::vector<std::string>& devices)
{
    std::string json =
        "{\"bundle\": " + JsonString(DENDRIX_COMPANION_BUNDLE_ID) + ", \"devices\": [";
    for (std::size_t i = 0; i < devices.size(); ++i)
        json += (i ? ", " : "") + devices[i];
    json += "]}";
    const std::string command = Quoted(DENDRIX_PYTHON) + " " + Quoted(DENDRIX_MAKE_BACKUP) + " " +
                                Quoted(root.string()) + " --spec -";
    std::FILE* pipe = ::popen(command.c_str(), "w");
    if (pipe == nullptr || std::fputs(json.c_str(), pipe) < 0 || ::pclose(pipe) != 0) {
        std::fprintf(stderr, "the backup generator failed\n");
        std::exit(1);
    }
}

// The frame over `root`, shown and exposed, with every device expanded.
inline std::unique_ptr<CMainFrame> ShownFrame(const fs::path& root)
{
    auto frame = std::make_unique<CMainFrame>(root);
    frame->resize(1280, 800);
    frame->show();
    if (!QTest::qWaitForWindowExposed(frame.get())) {
        std::fprintf(stderr, "the window was never exposed\n");
        std::exit(1);
    }
    QApplication::setActiveWindow(frame.get());
    for (int i = 0; i < frame->Tree()->topLevelItemCount(); ++i)
        frame->Tree()->topLevelItem(i)->setExpanded(true);
    return frame;
}

inline QTreeWidgetItem* FindItem(CMainFrame& frame, const std::string& name)
{
    const QList<QTreeWidgetItem*> found = frame.Tree()->findItems(
        QString::fromStdString(name), Qt::MatchExactly | Qt::MatchRecursive);
    if (found.isEmpty()) {
        std::fprintf(stderr, "no item %s in the tree\n", name.c_str());
        std::exit(1);
    }
    return found.front();
}

// Selects `item` and runs the event loop (sleeping in it, as the program
// does) until the frame has handled the job's end. The milliseconds from the
// selection to then; `shown` tells whether a picture is in the view.
inline double SelectAndWait(CMainFrame& frame, QTreeWidgetItem* item, bool& shown)
{
    QEventLoop loop;
    bool finished = false;
    // Connected after the frame's own handler, so this runs once the frame
    // has put the picture (or the reason for none) in the view.
    const auto connection =
        QObject::connect(&frame.Layouts(), &Dendrix::LayoutRunner::Finished, &loop, [&] {
            finished = true;
            loop.quit();
        });
    QTimer::singleShot(30000, &loop, &QEventLoop::quit);
    const auto start = Clock::now();
    frame.Tree()->setCurrentItem(item);
    if (frame.IsLayingOut())
        loop.exec();
    const auto end = Clock::now();
    QObject::disconnect(connection);
    shown = finished && frame.View()->Picture() != nullptr;
    return Ms(end - start);
}

// Parse, lay out and draw the picture in this process; false when any step
// failed (select_bench.cpp).
bool InProcess(const std::string& text, double& ms);

// The sections, each printing its medians and ratios.
void SelectToPicture(int repeats);
void UiStall(int runs);
void ExportAll(int repeats);

} // namespace LayoutBench
