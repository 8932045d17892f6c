/*
 * Appends items to a path or empties it; Count, not the length of Items, marks its end.
 */
#include "KivLib/VectorGraphics/kivRasterizerTypes.h"

void AddPathItem(TPath& path, float x, float y, int32_t kind)
{
    if (path.Count < 0)
        path.Count = 0;
    if (static_cast<size_t>(path.Count) >= path.Items.size())
        path.Items.resize(path.Items.empty() ? 1 : path.Items.size() * 2);
    path.Items[static_cast<size_t>(path.Count)] = {x, y, kind};
    ++path.Count;
}

void ClearPath(TPath& path)
{
    path.Items.clear();
    // Clearing alone would keep the capacity.
    path.Items.shrink_to_fit();
    path.Count = 0;
}
