/*
 * Releases a filter's cached transition and adds to a double in place.
 */
#include "YalLib2/DrawController/kivDrawController2.h"

void TYalFilter::Dispose()
{
    FreeAndNil(Transition);
    TFilterParams::Dispose();
}

void IncDouble(double& value, double delta)
{
    value += delta;
}
