// The main routine of the benchmarks: the units start as in the player (on
// Windows with the real gates, as in the Windows test program), every
// benchmark asked for runs, then the units end.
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
#ifdef _WIN32
    EndTestProgram(0);
#endif
    return 0;
}
