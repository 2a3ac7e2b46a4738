// irast_bench: the filter's run-length decoder and encoder, whole loads and
// saves, against the per-pixel reference, libtiff's Group 4 and memset/memcpy;
// the core's Group 4 codec beside libtiff's.
// Every benchmark checks its output against the reference before it is timed
// and ends the run with a message (exit status 2) when it differs.
#include "bench/bench_support.h"

int main(int argc, char** argv)
{
    LimitScratchFiles();
    RegisterBaselineBenchmarks();
    RegisterDecodeBenchmarks();
    RegisterEncodeBenchmarks();
    RegisterMemoryBenchmarks();
    RegisterGroup4Benchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    size_t ran = benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return ran > 0 ? 0 : 1;  // a filter that matches nothing has measured nothing
}
