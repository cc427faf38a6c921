// What the check of a maker's library in a short-lived process of its own costs beside a plain load and
// unload in the process, and what a run's checks cost: the run checks every library file it may load
// (the probes' plug-ins, the SDKs, the scan library) once, all at once; one after another for comparison.
// And what the look whether a call given up on holds the system loader costs.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "platform/DynamicLibrary.h"
#include "platform/LoadCheck.h"

namespace {

// The fake unified-capture SDK (a library of some size), and an empty plug-in stand-in.
const char* const kFiles[] = {ZX_UC_FAKE_FILE, ZX_EMPTY_PLUGIN_FILE};

void BM_LoadAndUnloadInTheProcess(benchmark::State& state)
{
    const auto pApi = CreateLinuxDynamicLibrary();
    for (auto _ : state) {
        IDynamicLibrary::ModuleHandle hModule = pApi->Load(kFiles[state.range(0)]);
        benchmark::DoNotOptimize(hModule);
        pApi->Free(hModule);
    }
}
BENCHMARK(BM_LoadAndUnloadInTheProcess)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_LoadAndUnloadInItsOwnProcess(benchmark::State& state)
{
    for (auto _ : state) {
        ClLoadCheckChild child(ZX_LOAD_CHECK_PROGRAM, kFiles[state.range(0)]);
        if (child.Wait().eStage != ELoadCheckStage::eUnloaded)
            state.SkipWithError("the check did not load and unload the library");
    }
}
BENCHMARK(BM_LoadAndUnloadInItsOwnProcess)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The libraries of a run on a normal install: the probes' stand-ins, the SDKs and the scan library.
std::vector<std::string> LibrariesOfARun()
{
    std::vector<std::string> vFiles = {ZX_UC_FAKE_FILE};
    for (const auto& entry : std::filesystem::directory_iterator(ZX_PROBE_LIBRARY_DIR)) {
        if (entry.path().extension() == ".so")
            vFiles.push_back(entry.path().string());
    }
    return vFiles;
}

// Arg 0: the checks one after another, each waited for before the next starts; arg 1: all at once.
void BM_ChecksOfARun(benchmark::State& state)
{
    const std::vector<std::string> vFiles = LibrariesOfARun();
    const bool bTogether = state.range(0) != 0;
    for (auto _ : state) {
        std::vector<std::unique_ptr<ClLoadCheckChild>> vChecks;
        std::vector<ClLoadCheckChild*> vWaiting;
        for (const std::string& strFile : vFiles) {
            vChecks.push_back(std::make_unique<ClLoadCheckChild>(ZX_LOAD_CHECK_PROGRAM, strFile));
            vWaiting.push_back(vChecks.back().get());
            if (!bTogether)
                vChecks.back()->Wait();
        }
        ClLoadCheckChild::WaitForAll(vWaiting);
    }
    state.counters["libraries"] = static_cast<double>(vFiles.size());
}
BENCHMARK(BM_ChecksOfARun)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The look a call's give-up is followed by, whether the call holds the system loader, on a loader that is
// free: what a give-up costs beyond it (a run without a give-up makes none). On a held loader it costs its
// bound (a second) by design.
void BM_LoaderLookAfterAGiveUp(benchmark::State& state)
{
    const auto pApi = CreateLinuxDynamicLibrary();
    for (auto _ : state) {
        if (!pApi->AnswersWithin(std::chrono::seconds(1)))
            state.SkipWithError("the system loader did not answer");
    }
}
BENCHMARK(BM_LoaderLookAfterAGiveUp)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
