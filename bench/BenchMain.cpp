// The main routine of the benchmarks: the units start as in the player.
#include <benchmark/benchmark.h>

#include "KivLib/zuUnits.h"
#include "support/TestSupport.h"

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    InstallTestSystemGate();
    InitializeUnits();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    FinalizeUnits();
    return 0;
}
