// A walk over an ini document for the tests and fuzz targets: every item
// below the document in document order, with its depth (0 for the
// document's children), without recursion.
#pragma once

#include <cstdint>

#include "KivLib/kivIniStorage.h"

template <class TVisit>
void ForEachIniItem(TIniStorage& doc, TVisit visit)
{
    int32_t depth = 0;
    TCommonIniItem* item = doc.GetFirst();
    while (item) {
        visit(item, depth);
        auto* collection = IniItemAs<TIniCollection>(item);
        if (collection && collection->GetFirst()) {
            ++depth;
            item = collection->GetFirst();
            continue;
        }
        while (item != &doc && !item->Next()) {
            item = item->Owner();
            --depth;
        }
        item = item == &doc ? nullptr : item->Next();
    }
}
