#include "zuUnits.h"

#include <algorithm>
#include <vector>



namespace {

struct TUnitEntry {
    TUnitOrder Order;
    const char* Name;
    TUnitProc Init;
    TUnitProc Fini;
};

// Function-local so that registrations from any object file's static
// initialisation find it constructed.
std::vector<TUnitEntry>& Registry()
{
    static std::vector<TUnitEntry> units;
    return units;
}

size_t Started = 0;
bool Initialized = false;

}  // namespace

TUnitRegistration::TUnitRegistration(TUnitOrder order, const char* name, TUnitProc init, TUnitProc fini)
{
    Registry().push_back({order, name, init, fini});
}

void InitializeUnits()
{
    if (Initialized)
        return;
    auto& units = Registry();
    std::stable_sort(units.begin(), units.end(),
                     [](const TUnitEntry& a, const TUnitEntry& b) { return a.Order < b.Order; });
    Initialized = true;
    Started = 0;
    for (auto& u : units) {
        // A unit counts as started before its initialisation runs, so that a
        // failing initialisation still has its finalisation undo what it did.
        ++Started;
        if (u.Init)
            u.Init();
    }
}

void FinalizeUnits()
{
    if (!Initialized)
        return;
    auto& units = Registry();
    while (Started > 0) {
        --Started;
        if (units[Started].Fini)
            units[Started].Fini();
    }
    Initialized = false;
}

bool UnitsInitialized()
{
    return Initialized;
}


