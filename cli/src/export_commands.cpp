// export and export-all: graphs laid out and drawn by layout workers, so a
// graph that crashes Graphviz or exhausts its memory fails alone; export-all
// keeps several workers busy at once and writes the files on a thread of
// its own.
#include "catalogue/catalogue_refresh.h"
#include "cli/commands.h"
#include "command_support.h"
#include "device_tree.h"
#include "file_output/atomic_file.h"
#include "file_output/output_guard.h"
#include "file_output/output_names.h"
#include "layout_worker/layout_client.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace Dendrix::Cli
{

using namespace detail;

namespace
{

enum class Outcome { Written, Unreadable, NotWritten };

// One graph through a worker: its text read here (never waiting on a FIFO),
// laid out and rendered there. No graph, no layout or a crash means the
// graph cannot be read; no output means the output. Written means the
// bytes are in `payload`, to be written; `messages` gets what Graphviz said
// of a graph it could draw (unknown colours, missing images, ...).
Outcome LayOutOne(Layout::LayoutClient& client, const GraphFile& graph, const std::string& format,
                  std::string& why, std::string& messages, std::string& payload)
{
    GraphFile::GraphText read = graph.TryReadGraphText();
    if (!read.text) {
        why = read.why;
        return Outcome::Unreadable;
    }
    Layout::JobResult result = client.Run(
        Layout::JobRequest{Layout::JobKind::Export, format, NameOf(graph), std::move(*read.text)});
    switch (result.status) {
    case Layout::JobStatus::Done:
        messages = std::move(result.messages);
        payload = std::move(result.payload);
        return Outcome::Written;
    case Layout::JobStatus::Failed:
        why = result.error;
        return result.stage == Layout::JobStage::Render ? Outcome::NotWritten : Outcome::Unreadable;
    case Layout::JobStatus::Crashed:
    case Layout::JobStatus::Cancelled:
        break;
    }
    why = result.error;
    return Outcome::Unreadable;
}

// The bytes written atomically here; a file that cannot be written means
// the output.
Outcome WriteOne(const fs::path& path, const std::string& payload, std::string& why)
{
    const WriteResult written = WriteFileAtomically(path, payload);
    if (written.written)
        return Outcome::Written;
    why = written.error;
    return Outcome::NotWritten;
}

Outcome ExportOne(Layout::LayoutClient& client, const GraphFile& graph, const fs::path& path,
                  const std::string& format, std::string& why, std::string& messages)
{
    std::string payload;
    const Outcome laidOut = LayOutOne(client, graph, format, why, messages, payload);
    return laidOut == Outcome::Written ? WriteOne(path, payload, why) : laidOut;
}

// One graph of export-all: where it goes, or why it cannot go there.
struct Task
{
    std::unique_ptr<GraphFile> graph;
    std::string label; // "<device folder>/<graph name>"
    fs::path file;
    std::string failure; // set when the task cannot run (its folder, or its file's place)
};

// Files laid out by the job threads, written by one thread of their own:
// a job thread hands its bytes over and gives its worker the next graph
// while the file is written and synced. Holds a few files at most.
class WriteQueue
{
public:
    struct Item
    {
        Task task;
        std::string payload;
        std::string messages;
    };
    // Waits while the queue is full.
    void Push(Item item)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_items.size() < kMostQueued; });
        m_items.push_back(std::move(item));
        m_changed.notify_all();
    }
    // False once Close was called and everything was taken.
    bool Pop(Item& item)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_items.empty() || m_closed; });
        if (m_items.empty())
            return false;
        item = std::move(m_items.front());
        m_items.pop_front();
        m_changed.notify_all();
        return true;
    }
    void Close()
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }

private:
    static constexpr std::size_t kMostQueued = 8;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Item> m_items;
    bool m_closed = false;
};

// export-all's graphs, in the order the refresh reads them, each given its
// file when a job takes it. The refresh runs on a thread of its own and
// feeds a few graphs ahead of the jobs, so what is held is those graphs
// and the current device's names, not the whole backup. A device's folder
// is made when its first graph is taken. The output folder lies outside the
// backup root, but a device's folder or a file in it may be a link that
// leads back in: each is asked again.
class ExportPlan
{
public:
    // `expected` graphs, as counted before (a backup that changes meanwhile
    // may give more or fewer).
    ExportPlan(const fs::path& root, const fs::path& target, const std::string& format,
               std::size_t expected)
        : m_root(root), m_target(target), m_suffix("." + std::string(FormatExtension(format))),
          m_expected(expected)
    {}

    std::size_t Expected() const noexcept { return m_expected; }

    // A graph read by the refresh; waits while the jobs are far enough
    // behind.
    void Feed(const DeviceDirectory& device, std::unique_ptr<GraphFile> graph)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_read.size() < kReadAhead; });
        m_read.push_back({&device, std::move(graph)});
        m_changed.notify_all();
    }
    // The refresh is over: the jobs end when they have taken what it read.
    void Finish()
    {
        const std::lock_guard lock(m_mutex);
        m_finished = true;
        m_changed.notify_all();
    }

    // The next graph's task; false when every graph was taken. Safe to
    // call from several threads; names are given in the order read.
    bool Next(Task& task)
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return !m_read.empty() || m_finished; });
        if (m_read.empty())
            return false;
        Read read = std::move(m_read.front());
        m_read.pop_front();
        m_changed.notify_all();
        if (read.device != m_device)
            EnterDevice(*read.device);
        task.graph = std::move(read.graph);
        const std::string name = NameOf(*task.graph);
        task.label = m_folderName + "/" + name;
        task.file = m_folder / m_names.Claim(name, m_suffix);
        const std::string failure =
            m_folderFailure.empty() ? RefuseInsideBackup(m_root, task.file) : m_folderFailure;
        task.failure = failure.empty() ? std::string() : failure + " (" + Quote(task.label) + ")";
        return true;
    }

private:
    struct Read
    {
        const DeviceDirectory* device = nullptr;
        std::unique_ptr<GraphFile> graph;
    };
    static constexpr std::size_t kReadAhead = 64;

    void EnterDevice(const DeviceDirectory& device)
    {
        m_device = &device;
        m_names = NameAllocator();
        m_folderName = SafeFileName(device.Path().filename().native(), "");
        m_folder = m_target / m_folderName;
        std::error_code error;
        m_folderFailure = RefuseInsideBackup(m_root, m_folder, OutputKind::Folder);
        if (m_folderFailure.empty() && !fs::create_directory(m_folder, error) &&
            !fs::is_directory(m_folder))
            m_folderFailure = "cannot make the folder " + m_folder.string() + " for " +
                              (error ? error.message() : "a file of that name exists");
    }

    const fs::path m_root, m_target;
    const std::string m_suffix;
    const std::size_t m_expected;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Read> m_read;
    bool m_finished = false;
    const DeviceDirectory* m_device = nullptr;
    std::string m_folderName, m_folderFailure;
    fs::path m_folder;
    NameAllocator m_names;
};

// Graphviz's messages about a graph that was drawn, a line each, in the
// program's voice; they warn and change no exit status.
void Warn(Io io, const std::string& label, std::string_view messages)
{
    while (!messages.empty()) {
        const std::size_t end = std::min(messages.find('\n'), messages.size());
        std::string_view line = messages.substr(0, end);
        messages.remove_prefix(std::min(end + 1, messages.size()));
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        if (!line.empty())
            Fail(io, "graph " + Quote(label) + ": " + std::string(line));
    }
}

unsigned JobCount(const Arguments& arguments)
{
    if (arguments.jobs > 0)
        return arguments.jobs;
    return std::max(1u, std::thread::hardware_concurrency());
}

// How a task ended: its failure (empty when written) and, for a written
// file, what Graphviz said of it. Called by one thread at a time.
using Finished = std::function<void(const Task&, const std::string& failure,
                                    const std::string& messages)>;

// Runs every task of the plan on `jobs` threads, each keeping a worker
// busy, and writes the files on a thread of their own.
void RunTasks(ExportPlan& plan, Layout::LayoutClient& client, const std::string& format,
              unsigned jobs, const Finished& finished)
{
    const auto unwritten = [&](const Task& task, const std::string& why) {
        return "cannot export " + Quote(task.label) + " to " + task.file.string() + ": " + why;
    };
    WriteQueue written;
    std::thread writer([&] {
        WriteQueue::Item item;
        while (written.Pop(item)) {
            std::string why;
            if (WriteOne(item.task.file, item.payload, why) == Outcome::Written)
                finished(item.task, {}, item.messages);
            else
                finished(item.task, unwritten(item.task, why), {});
        }
    });
    const auto work = [&] {
        for (Task task; plan.Next(task);) {
            if (!task.failure.empty()) {
                finished(task, task.failure, {});
                continue;
            }
            std::string why, messages, payload;
            const Outcome laidOut = LayOutOne(client, *task.graph, format, why, messages, payload);
            task.graph.reset(); // its text and record are not needed again
            switch (laidOut) {
            case Outcome::Written:
                written.Push({std::move(task), std::move(payload), std::move(messages)});
                break;
            case Outcome::Unreadable:
                finished(task, "graph " + Quote(task.label) + " cannot be read: " + why, {});
                break;
            case Outcome::NotWritten:
                finished(task, unwritten(task, why), {});
                break;
            }
        }
    };
    std::vector<std::thread> threads;
    for (unsigned i = 1; i < jobs; ++i)
        threads.emplace_back(work);
    work();
    for (std::thread& thread : threads)
        thread.join();
    written.Close();
    writer.join();
}

// Whether `output` lies inside the backup folder `root`: said, and nothing
// is to be written.
bool RefusedInside(const fs::path& root, const fs::path& output, Io io)
{
    const std::string refusal = RefuseInsideBackup(root, output);
    if (!refusal.empty())
        Fail(io, refusal);
    return !refusal.empty();
}

// export's last step, with or without --file: `graph` laid out and written
// to the output, and what came of it said under `name`.
int ExportAndSay(const Arguments& arguments, const GraphFile& graph, const std::string& name, Io io)
{
    Layout::ClientSettings settings = Layout::DefaultSettings(0);
    settings.timeout = std::chrono::seconds(arguments.timeout);
    Layout::LayoutClient client(settings);
    std::string why, messages;
    switch (ExportOne(client, graph, arguments.output, arguments.format, why, messages)) {
    case Outcome::Written:
        Warn(io, name, messages);
        return kOk;
    case Outcome::Unreadable:
        Fail(io, "graph " + Quote(name) + " cannot be read: " + why);
        return kUnreadableGraph;
    case Outcome::NotWritten:
        break;
    }
    Fail(io, "cannot export " + Quote(name) + " as " + arguments.format + " to " +
                 arguments.output + ": " + why);
    return kNotWritten;
}

// export --file: a DOT file on its own, read as the window reads an opened
// file. The output is refused only inside a backup root that was named.
int ExportFile(const Arguments& arguments, Io io)
{
    if (arguments.root) {
        const std::optional<fs::path> root = ResolveRoot(arguments, io);
        if (!root)
            return kNotFound;
        if (RefusedInside(*root, arguments.output, io))
            return kNotWritten;
    }
    std::error_code error;
    const fs::path path = fs::absolute(arguments.file, error);
    const std::unique_ptr<GraphFile> graph =
        GraphFile::OpenedFile(error ? fs::path(arguments.file) : path);
    const std::string name = NameOf(*graph);
    // The file's own reason names it (missing, a folder, too large, ...).
    if (const GraphFile::GraphText read = graph->TryReadGraphText(); !read.text) {
        Fail(io, read.why);
        return fs::exists(graph->BasePath(), error) ? kUnreadableGraph : kNotFound;
    }
    return ExportAndSay(arguments, *graph, name, io);
}

} // namespace

int Export(const Arguments& arguments, Io io)
{
    if (!arguments.file.empty())
        return ExportFile(arguments, io);
    const std::optional<fs::path> root = ResolveRoot(arguments, io);
    if (!root)
        return kNotFound;
    if (RefusedInside(*root, arguments.output, io))
        return kNotWritten;
    CatalogueModel tree;
    if (!RefreshWithPasswords(arguments, io, tree, *root))
        return kUsage;

    Node device = Node::None;
    for (Node d = tree.FirstRoot(); d != Node::None && device == Node::None;
         d = tree.NextSibling(d))
        if (DeviceMatches(*DeviceOf(tree, d), arguments.device))
            device = d;
    if (device == Node::None) {
        Fail(io, "no device " + Quote(arguments.device) + " in " + root->string());
        return kNotFound;
    }
    // The last of equal names, as the tree's reselection picks it.
    GraphFile* graph = nullptr;
    for (Node g = tree.FirstChild(device); g != Node::None; g = tree.NextSibling(g))
        if (NameOf(*tree.Payload(g)) == arguments.graph)
            graph = GraphOf(tree, g);
    if (graph == nullptr && DeviceOf(tree, device)->IsLocked()) {
        const DeviceDirectory& locked = *DeviceOf(tree, device);
        Fail(io, "graph " + Quote(arguments.graph) + " cannot be read: device " +
                     Quote(arguments.device) + " is encrypted and locked (" +
                     (!locked.Problem().empty() ? locked.Problem()
                      : arguments.passwordFile ? std::string("wrong password")
                                               : std::string("give its password with --password-file")) +
                     ")");
        return kUnreadableGraph;
    }
    if (graph == nullptr) {
        Fail(io, "device " + Quote(arguments.device) + " has no graph " + Quote(arguments.graph));
        return kNotFound;
    }
    return ExportAndSay(arguments, *graph, arguments.graph, io);
}

int ExportAll(const Arguments& arguments, Io io)
{
    const std::optional<fs::path> root = ResolveRoot(arguments, io);
    if (!root)
        return kNotFound;
    const fs::path target = arguments.output;
    // Before any folder is made for it.
    if (const std::string refusal = RefuseInsideBackup(*root, target, OutputKind::Folder);
        !refusal.empty()) {
        Fail(io, refusal);
        return kNotWritten;
    }
    const std::optional<BackupKeyring> keyring = UnlockWithPasswords(arguments, io, *root);
    if (!keyring)
        return kUsage;
    const BackupKeyring* keys = keyring->Empty() ? nullptr : &*keyring;

    std::error_code error;
    fs::create_directories(target, error);
    if (!fs::is_directory(target)) {
        Fail(io, "cannot make the folder " + target.string() + ": " +
                     (error ? error.message() : "a file of that name exists"));
        return kNotWritten;
    }

    // Counted first, for the progress and the number of workers; then read
    // again while the graphs are laid out.
    DeviceTree counted;
    RefreshCatalogue(counted, *root, keys);
    ExportPlan plan(*root, target, arguments.format, counted.GraphCount());
    counted.RemoveAll();
    const unsigned jobs =
        std::min<unsigned>(JobCount(arguments), std::max<std::size_t>(plan.Expected(), 1));
    // As many workers as jobs, each kept for its thread's next graph.
    Layout::ClientSettings settings = Layout::DefaultSettings(0);
    settings.keep = jobs;
    settings.timeout = std::chrono::seconds(arguments.timeout);
    Layout::LayoutClient client(settings);

    std::mutex reporting;
    std::size_t done = 0, failed = 0;
    // Progress and failures are written by one job at a time.
    const auto finished = [&](const Task& task, const std::string& failure,
                              const std::string& messages = {}) {
        const std::lock_guard lock(reporting);
        ++done;
        if (io.showProgress)
            io.err << "\r\033[K";
        Warn(io, task.label, messages);
        if (!failure.empty()) {
            Fail(io, failure);
            ++failed;
        }
        if (io.showProgress)
            io.err << "[" << done << "/" << std::max(done, plan.Expected()) << "] " << task.label
                   << std::flush;
    };
    DeviceTree stream([&](const DeviceDirectory& device, std::unique_ptr<GraphFile> graph) {
        plan.Feed(device, std::move(graph));
    });
    std::exception_ptr readFailure;
    std::thread reader([&] {
        try {
            RefreshCatalogue(stream, *root, keys);
        } catch (...) {
            readFailure = std::current_exception();
        }
        plan.Finish();
    });
    RunTasks(plan, client, arguments.format, jobs, finished);
    reader.join();
    if (readFailure)
        std::rethrow_exception(readFailure);

    if (io.showProgress)
        io.err << "\r\033[K" << (done - failed) << " of " << done << " graphs exported to "
               << target.string() << "\n";
    return failed == 0 ? kOk : kSomeFailed;
}

} // namespace Dendrix::Cli
