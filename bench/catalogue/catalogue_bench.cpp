// Catalogue refresh on generated backup roots, side by side with the floor
// (opening and reading the very files the refresh reads, nothing else) and
// with a peer doing the same walk through libplist. Prints the ratios last.
#include "catalogue/catalogue_refresh.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <plist/plist.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

struct Dataset
{
    const char* name;
    int devices;
    int graphs;
    int others;
    const char* form;
};

const Dataset kDatasets[] = {
    {"10x200-binary", 10, 200, 0, "binary"},
    {"10x200-xml", 10, 200, 0, "xml"},
    {"5x5000+20000-binary", 5, 5000, 20000, "binary"},
    {"5x5000+20000-xml", 5, 5000, 20000, "xml"},
};

fs::path Generate(const Dataset& d)
{
    const fs::path root = fs::path(DENDRIX_BENCH_DATA) / d.name;
    const fs::path done = root.string() + ".complete";
    if (fs::exists(done)) {
        return root;
    }
    fs::remove_all(root);
    std::fprintf(stderr, "generating %s ...\n", root.c_str());
    const std::string command = std::string("'") + DENDRIX_PYTHON + "' '" + DENDRIX_MAKE_BACKUP +
                                "' '" + root.string() + "' --devices " +
                                std::to_string(d.devices) + " --graphs " + std::to_string(d.graphs) +
                                " --others " + std::to_string(d.others) + " --form " + d.form +
                                " --bundle " + DENDRIX_COMPANION_BUNDLE_ID;
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "generator failed: %s\n", command.c_str());
        std::exit(1);
    }
    std::ofstream(done) << "ok\n";
    return root;
}

// The same whole-file read for the floor and the peer.
std::vector<char> ReadAll(const char* path)
{
    std::vector<char> bytes;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return bytes;
    }
    std::size_t count = 0;
    for (;;) {
        bytes.resize(count + 64 * 1024);
        const ssize_t got = ::read(fd, bytes.data() + count, 64 * 1024);
        if (got <= 0) {
            break;
        }
        count += static_cast<std::size_t>(got);
    }
    ::close(fd);
    bytes.resize(count);
    return bytes;
}

std::vector<std::string> SortedFolders(const fs::path& root)
{
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(root.c_str())) {
        while (const dirent* e = ::readdir(dir)) {
            if (e->d_type == DT_DIR && e->d_name[0] != '.') {
                names.emplace_back(e->d_name);
            }
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// --- the libplist peer --------------------------------------------------

struct PlistOwner
{
    void operator()(plist_t p) const { plist_free(p); }
};
using Plist = std::unique_ptr<void, PlistOwner>;

Plist Parse(const char* bytes, std::size_t size)
{
    plist_t p = nullptr;
    plist_from_memory(bytes, static_cast<uint32_t>(size), &p);
    return Plist(p);
}

std::string_view StringAt(plist_t dict, const char* key)
{
    plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
    if (!node || plist_get_node_type(node) != PLIST_STRING) {
        return {};
    }
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    return {text, static_cast<std::size_t>(length)};
}

std::string_view DataAt(plist_t dict, const char* key)
{
    plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
    if (!node || plist_get_node_type(node) != PLIST_DATA) {
        return {};
    }
    uint64_t length = 0;
    const char* bytes = plist_get_data_ptr(node, &length);
    return {bytes, static_cast<std::size_t>(length)};
}

bool GraphName(std::string_view path, std::string& name)
{
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    if (slash == path.npos || dot == path.npos || slash > dot ||
        path.substr(0, slash) != "Documents/Graphs" || path.substr(dot) != ".gv") {
        return false;
    }
    name.assign(path.substr(slash + 1, dot - slash - 1));
    return true;
}

std::size_t PeerRefresh(const fs::path& root)
{
    std::size_t nodes = 0;
    for (const std::string& folder : SortedFolders(root)) {
        const std::string device = (root / folder).string();
        const auto info = ReadAll((device + "/Info.plist").c_str());
        const Plist infoList = Parse(info.data(), info.size());
        if (!infoList) {
            continue;
        }
        std::string displayName(StringAt(infoList.get(), "Display Name"));
        ++nodes;
        const auto manifestBytes = ReadAll((device + "/Manifest.plist").c_str());
        const Plist manifest = Parse(manifestBytes.data(), manifestBytes.size());
        const std::string_view nested = DataAt(manifest.get(), "Data");
        const Plist data = Parse(nested.data(), nested.size());
        plist_t apps = data ? plist_dict_get_item(data.get(), "Applications") : nullptr;
        plist_t app = apps ? plist_dict_get_item(apps, DENDRIX_COMPANION_BUNDLE_ID) : nullptr;
        plist_t files = app ? plist_dict_get_item(app, "Files") : nullptr;
        if (!files || plist_get_node_type(files) != PLIST_ARRAY) {
            continue;
        }
        const uint32_t count = plist_array_get_size(files);
        for (uint32_t i = 0; i < count; ++i) {
            plist_t entry = plist_array_get_item(files, i);
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(entry, &length);
            const std::string base = device + "/" + std::string(text, length);
            std::string path;
            auto record = ReadAll((base + ".mdinfo").c_str());
            if (!record.empty()) {
                const Plist list = Parse(record.data(), record.size());
                const std::string_view metadata = DataAt(list.get(), "Metadata");
                const Plist inner = Parse(metadata.data(), metadata.size());
                path = StringAt(inner.get(), "Path");
                if (path.empty()) {
                    path = StringAt(list.get(), "Path");
                }
            } else {
                record = ReadAll((base + ".mdbackup").c_str());
                const Plist list = Parse(record.data(), record.size());
                path = StringAt(list.get(), "Path");
            }
            std::string name;
            nodes += GraphName(path, name) ? 1 : 0;
        }
    }
    return nodes;
}

// The files a refresh reads, in its order: found once with the peer's walk.
std::vector<std::string> FilesRead(const fs::path& root)
{
    std::vector<std::string> paths;
    for (const std::string& folder : SortedFolders(root)) {
        const std::string device = (root / folder).string();
        paths.push_back(device + "/Info.plist");
        paths.push_back(device + "/Manifest.plist");
        const auto bytes = ReadAll(paths.back().c_str());
        const Plist manifest = Parse(bytes.data(), bytes.size());
        const std::string_view nested = DataAt(manifest.get(), "Data");
        const Plist data = Parse(nested.data(), nested.size());
        plist_t apps = data ? plist_dict_get_item(data.get(), "Applications") : nullptr;
        plist_t app = apps ? plist_dict_get_item(apps, DENDRIX_COMPANION_BUNDLE_ID) : nullptr;
        plist_t files = app ? plist_dict_get_item(app, "Files") : nullptr;
        for (uint32_t i = 0; files && i < plist_array_get_size(files); ++i) {
            uint64_t length = 0;
            const char* text = plist_get_string_ptr(plist_array_get_item(files, i), &length);
            const std::string base = device + "/" + std::string(text, length);
            paths.push_back(fs::exists(base + ".mdinfo") ? base + ".mdinfo" : base + ".mdbackup");
        }
    }
    return paths;
}

std::size_t CountNodes(const Dendrix::CatalogueModel& tree)
{
    std::size_t nodes = 0;
    for (auto d = tree.FirstRoot(); d != Dendrix::CatalogueTree::Node::None;
         d = tree.NextSibling(d)) {
        ++nodes;
        for (auto g = tree.FirstChild(d); g != Dendrix::CatalogueTree::Node::None;
             g = tree.NextSibling(g)) {
            ++nodes;
        }
    }
    return nodes;
}

// Keeps each run's time per iteration so the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.error_message.empty()) {
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }
    std::map<std::string, double> times;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    for (const Dataset& d : kDatasets) {
        const fs::path root = Generate(d);
        const std::string name = d.name;
        const std::size_t expected = static_cast<std::size_t>(d.devices) * (1 + d.graphs);
        benchmark::RegisterBenchmark(("refresh/" + name).c_str(),
                                     [root, expected](benchmark::State& state) {
                                         Dendrix::CatalogueModel tree;
                                         for (auto _ : state) {
                                             Dendrix::RefreshCatalogue(tree, root);
                                         }
                                         if (CountNodes(tree) != expected) {
                                             state.SkipWithError("wrong tree");
                                         }
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("floor/" + name).c_str(),
                                     [files = FilesRead(root)](benchmark::State& state) {
                                         for (auto _ : state) {
                                             std::size_t total = 0;
                                             for (const std::string& path : files) {
                                                 total += ReadAll(path.c_str()).size();
                                             }
                                             benchmark::DoNotOptimize(total);
                                         }
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        benchmark::RegisterBenchmark(("libplist/" + name).c_str(),
                                     [root, expected](benchmark::State& state) {
                                         std::size_t nodes = 0;
                                         for (auto _ : state) {
                                             nodes = PeerRefresh(root);
                                         }
                                         if (nodes != expected) {
                                             state.SkipWithError("wrong count");
                                         }
                                     })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\n%-22s %12s %12s %12s\n", "root", "refresh/floor", "peer/floor",
                "refresh/peer");
    for (const Dataset& d : kDatasets) {
        const std::string name = d.name;
        const auto find = [&](const std::string& kind) {
            const auto it = reporter.times.find(kind + "/" + name);
            return it == reporter.times.end() ? 0.0 : it->second;
        };
        const double refresh = find("refresh"), floor = find("floor"), peer = find("libplist");
        if (refresh > 0 && floor > 0 && peer > 0) {
            std::printf("%-22s %12.2f %12.2f %12.2f\n", d.name, refresh / floor, peer / floor,
                        refresh / peer);
        }
    }
    return 0;
}
