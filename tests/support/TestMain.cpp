// The main routine of the test program: the units start as in the player,
// then every test runs, then the units end.
#include <gtest/gtest.h>

#include "KivLib/zuUnits.h"
#include "TestSupport.h"

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    InstallTestSystemGate();
    InitializeUnits();
    int rc = RUN_ALL_TESTS();
    FinalizeUnits();
    return rc;
}
