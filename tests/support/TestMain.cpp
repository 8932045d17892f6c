// The main routine of the test program: the units start as in the player,
// then every test runs, then the units end.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "KivLib/zuUnits.h"
#include "TestSupport.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

bool OnlyLists(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

// Under Wine a process very rarely hangs in the system's own teardown after
// main has returned; the units have ended by then, so nothing of ours is
// left to do and the process ends at once with its result.
[[noreturn]] void EndProcess(int rc)
{
    std::fflush(stdout);
    std::fflush(stderr);
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(rc));
#endif
    std::exit(rc);
}

} // namespace

int main(int argc, char** argv)
{
    // Listing the tests runs none of them: the units need not start.
    bool onlyLists = OnlyLists(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    if (onlyLists)
        EndProcess(RUN_ALL_TESTS());
    InstallTestSystemGate();
    InitializeUnits();
    int rc = RUN_ALL_TESTS();
    FinalizeUnits();
#ifdef _WIN32
    EndProcess(rc);
#endif
    return rc;
}
