// What the check of a maker's library in a short-lived child costs beside a plain load and unload in
// the process: a run checks each library file once (its loads after that find the file checked), so a
// run's cost is this figure times the number of library files it loads (the probes' plug-ins, the SDKs
// and the scan library).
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

void BM_LoadAndUnloadInAChild(benchmark::State& state)
{
    const auto pApi = CreateLinuxDynamicLibrary();
    for (auto _ : state) {
        ClLoadCheckChild child(*pApi, kFiles[state.range(0)]);
        const ELoadCheckStage eStage = child.Wait();
        if (eStage != ELoadCheckStage::eUnloaded)
            state.SkipWithError("the child did not load and unload the library");
    }
}
BENCHMARK(BM_LoadAndUnloadInAChild)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
