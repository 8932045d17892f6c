// The main routine of the test program: the units start as in the player,
// then every test runs, then the units end.
#include <gtest/gtest.h>

#include <cstring>

#include "KivLib/zuUnits.h"
#include "TestSupport.h"

namespace {

bool OnlyLists(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    // Listing the tests runs none of them: the units need not start.
    bool onlyLists = OnlyLists(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    if (onlyLists)
        EndTestProgram(RUN_ALL_TESTS());
    InstallTestSystemGate();
    InitializeUnits();
    int rc = RUN_ALL_TESTS();
    FinalizeUnits();
#ifdef _WIN32
    EndTestProgram(rc);
#endif
    return rc;
}
