// Reads the companion application's file list out of a manifest, as the
// catalogue does, with PList::read and with libplist on the same bytes, and
// prints our time over libplist's (below 1: ours is faster).
//
// Our reader walks only the chain's path; libplist parses the whole outer
// list, then the whole nested list, before the same lookups. Both sides hand
// out every name as a freshly allocated string.
#include "libplist_reader.h"
#include "manifest_fixture.h"
#include "plist/plist.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using Bench::Form;
using Bench::Manifest;
using Bench::ManifestShape;

// The catalogue's manifest chain: "Data" -> nested list -> "Applications" ->
// bundle id -> "Files" -> every name. Not inlined, so that profiles show it.
template <class Consumer>
[[gnu::noinline]] void ReadOurs(const std::vector<std::uint8_t>& bytes, Consumer consumer)
{
    PList::Key dataKey{"Data"}, applications{"Applications"}, bundle{Bench::kCompanionBundleId},
        files{"Files"};
    PList::TextSink<Consumer> sink{std::move(consumer)};
    PList::Each each{&sink};
    PList::Field filesField{&files, &each};
    PList::Field bundleField{&bundle, &filesField};
    PList::Field appsField{&applications, &bundleField};
    PList::Embedded embedded{&appsField};
    PList::Field manifest{&dataKey, &embedded};
    PList::read(bytes.data(), bytes.size(), manifest);
}

// One manifest and the outcome of checking that both readers agree on it.
struct Fixture
{
    Manifest manifest;
    std::string problem; // empty when both readers yield the written names
};

std::string CheckReaders(const Manifest& manifest)
{
    std::vector<std::string> ours;
    try {
        ReadOurs(manifest.bytes, [&ours](std::u16string name) {
            // The names are ASCII, so narrowing is exact for the comparison.
            ours.emplace_back(name.begin(), name.end());
        });
    } catch (const std::exception& e) {
        return std::string("our reader failed: ") + e.what();
    }
    std::vector<std::string> theirs;
    const auto keep = [](void* context, const char* name) {
        static_cast<std::vector<std::string>*>(context)->emplace_back(name);
    };
    if (!Bench::ReadLibplist(manifest.bytes, keep, &theirs)) {
        return "libplist did not find the file list";
    }
    if (ours != manifest.companionNames) {
        return "our reader's names differ from the written ones (" + std::to_string(ours.size()) +
               " read, " + std::to_string(manifest.companionNames.size()) + " written)";
    }
    if (theirs != manifest.companionNames) {
        return "libplist's names differ from the written ones";
    }
    return {};
}

// Built on first use, so that a filtered run makes only the manifests it needs.
const Fixture& GetFixture(const ManifestShape& shape, Form form)
{
    static std::map<std::tuple<std::size_t, std::size_t, Form>, std::unique_ptr<Fixture>> cache;
    auto& slot = cache[{shape.bundles, shape.namesPerBundle, form}];
    if (!slot) {
        slot = std::make_unique<Fixture>();
        slot->manifest = Bench::MakeManifest(shape, form);
        slot->problem = CheckReaders(slot->manifest);
    }
    return *slot;
}

void SetCounters(benchmark::State& state, const Fixture& fixture)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(fixture.manifest.bytes.size()));
    state.counters["names"] = static_cast<double>(fixture.manifest.companionNames.size());
    state.counters["MB"] = static_cast<double>(fixture.manifest.bytes.size()) / 1e6;
}

void BM_Ours(benchmark::State& state, ManifestShape shape, Form form)
{
    const Fixture& fixture = GetFixture(shape, form);
    if (!fixture.problem.empty()) {
        state.SkipWithError(fixture.problem.c_str());
        return;
    }
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the library's loop idiom
        std::size_t units = 0;
        ReadOurs(fixture.manifest.bytes,
                 [&units](const std::u16string& name) { units += name.size(); });
        benchmark::DoNotOptimize(units);
    }
    SetCounters(state, fixture);
}

void BM_Libplist(benchmark::State& state, ManifestShape shape, Form form)
{
    const Fixture& fixture = GetFixture(shape, form);
    if (!fixture.problem.empty()) {
        state.SkipWithError(fixture.problem.c_str());
        return;
    }
    for (auto _ : state) { // NOLINT(clang-analyzer-deadcode.DeadStores): the library's loop idiom
        std::size_t units = 0;
        const auto count = [](void* context, const char* name) {
            *static_cast<std::size_t*>(context) += std::strlen(name);
        };
        const bool found = Bench::ReadLibplist(fixture.manifest.bytes, count, &units);
        benchmark::DoNotOptimize(found);
        benchmark::DoNotOptimize(units);
    }
    SetCounters(state, fixture);
}

// Prints as the console reporter does and keeps each run's wall-clock and
// CPU time per iteration, so that the ratios can be printed after the run.
class CollectingReporter : public benchmark::ConsoleReporter
{
public:
    struct Times
    {
        double wall; // ms; < 0 when the benchmark did not run
        double cpu;
    };

    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                continue;
            }
            const double toMillis = 1e3 / benchmark::GetTimeUnitMultiplier(run.time_unit);
            Samples& samples = m_samples[run.run_name.function_name];
            if (run.run_type == Run::RT_Iteration) {
                samples.wall.push_back(run.GetAdjustedRealTime() * toMillis);
                samples.cpu.push_back(run.GetAdjustedCPUTime() * toMillis);
            } else if (run.aggregate_name == "median") {
                // The only figure left when single repetitions are not reported.
                samples.median = {run.GetAdjustedRealTime() * toMillis,
                                  run.GetAdjustedCPUTime() * toMillis};
            }
        }
    }

    // Medians over repetitions (the single values without them).
    Times Get(const std::string& name) const
    {
        const auto found = m_samples.find(name);
        if (found == m_samples.end()) {
            return {-1, -1};
        }
        const Samples& samples = found->second;
        if (samples.wall.empty()) {
            return samples.median;
        }
        return {Median(samples.wall), Median(samples.cpu)};
    }

private:
    struct Samples
    {
        std::vector<double> wall;
        std::vector<double> cpu;
        Times median{-1, -1};
    };

    static double Median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }

    std::map<std::string, Samples> m_samples;
};

struct Case
{
    const char* formName;
    Form form;
    double aim; // the largest acceptable ours / libplist ratio
};

constexpr Case kCases[] = {{"binary", Form::Binary, 0.1}, {"xml", Form::Xml, 1.0}};
constexpr ManifestShape kShapes[] = {{20, 5000}, {20, 50}};

std::string Name(const char* side, const Case& c, const ManifestShape& shape)
{
    return "manifest/" + std::string(c.formName) + "/" + side + "/" +
           std::to_string(shape.bundles) + "x" + std::to_string(shape.namesPerBundle);
}

void RegisterAll()
{
    for (const ManifestShape& shape : kShapes) {
        for (const Case& c : kCases) {
            benchmark::RegisterBenchmark(Name("ours", c, shape).c_str(), BM_Ours, shape, c.form)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(Name("libplist", c, shape).c_str(), BM_Libplist, shape,
                                         c.form)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

void PrintRatios(const CollectingReporter& reporter)
{
    std::printf("\nour time / libplist time per read (medians over repetitions; below 1: ours\n"
                "is faster); on a busy machine the CPU-time ratio is the steadier one:\n");
    for (const ManifestShape& shape : kShapes) {
        for (const Case& c : kCases) {
            const auto ours = reporter.Get(Name("ours", c, shape));
            const auto theirs = reporter.Get(Name("libplist", c, shape));
            if (ours.wall <= 0 || theirs.wall <= 0) {
                continue; // filtered out or skipped with an error
            }
            const double wallRatio = ours.wall / theirs.wall;
            const double cpuRatio = ours.cpu / theirs.cpu;
            std::printf("%-6s %zux%-5zu wall: ours %9.4f ms, libplist %9.4f ms, ratio %7.2f | "
                        "cpu: ours %9.4f ms, libplist %9.4f ms, ratio %7.2f | aim <= %g: %s\n",
                        c.formName, shape.bundles, shape.namesPerBundle, ours.wall, theirs.wall,
                        wallRatio, ours.cpu, theirs.cpu, cpuRatio, c.aim,
                        cpuRatio <= c.aim ? "met" : "NOT met");
        }
    }
}
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RegisterAll();
    CollectingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    PrintRatios(reporter);
    benchmark::Shutdown();
    return 0;
}
