/*
 * Holds strings as numbered lines, one heap item per line, made on first use, so a line that was
 * only counted costs no item. Sorting and binary search come from TSorter, which reaches the lines
 * through the Compare, CompareWith and Exchange overrides; a swap moves item pointers and leaves
 * the texts where they are. Bulk operations write their lines first and sort once at the end,
 * while AddObject looks up the place beforehand and needs no sort. FindString and a sorted IndexOf
 * depend on that order being intact.
 */
#include "kivStrings.h"

#include <algorithm>

#include "zuExceptions.h"
#include "zuStringUtils.h"

const TGUID IID_IStrings = {0xAE4B9CC2, 0x64FF, 0x4D3A, {0xA7, 0x62, 0x1A, 0x0A, 0xB6, 0xFD, 0xBD, 0x93}};

// ---- TStringItem --------------------------------------------------------------------

void TStringItem::SetText(std::u16string_view text)
{
    FText = text;
}

void TStringItem::SetObject(TCommonObject* object)
{
    FObject = object;
}

void TStringItem::Assign(const TStringItem* other)
{
    if (other == this)
        return;
    // The copy goes through the virtual setters, so a descendant that overrides them takes part in
    // it.
    SetText(other ? std::u16string_view(other->FText) : std::u16string_view());
    SetObject(other ? other->FObject : nullptr);
}

// ---- TStringList: the sorter ---------------------------------------------------------

TStringList::TStringList() : FLines(New<TList>()) {}

void TStringList::Dispose()
{
    // Clear reads the items through FLines, so it has to run before the line list is freed.
    Clear();
    FreeAndNil(FLines);
    TSorter::Dispose();
}

TStringItem* TStringList::LineItem(int32_t index) const
{
    return static_cast<TStringItem*>(FLines->Get(index));
}

int32_t TStringList::GetCount()
{
    return FLines->Count();
}

int32_t TStringList::Compare(int32_t i, int32_t j)
{
    if (i == j)
        return 0;
    TStringItem* a = LineItem(i);
    TStringItem* b = LineItem(j);
    if (a && b)
        return CompareText(a->Text(), b->Text());
    if (!a && !b)
        return 0;
    return a ? 1 : -1;
}

// The empty key meets a line whose item holds the empty text as an equal: a
// sorted list finds the empty lines it holds.
int32_t TStringList::CompareWith(TSortKey key, int32_t j)
{
    // FindString and FindStringRange pass the address of their own view parameter, so the key is
    // valid only while the search runs.
    const auto& text = *static_cast<const std::u16string_view*>(key);
    TStringItem* item = LineItem(j);
    if (!item)
        return text.empty() ? 0 : 1;
    return CompareText(text, item->Text());
}

void TStringList::Exchange(int32_t i, int32_t j)
{
    FLines->Exchange(i, j);
}

void TStringList::SortRange(int32_t lo, int32_t hi)
{
    // An empty list gives the range 0 to -1, which holds no line.
    TSorter::SortRange(std::max(lo, 0), std::min(hi, GetCount() - 1));
}

// ---- TStringList: lines -----------------------------------------------------------------

TStringItem* TStringList::CreateItem(int32_t)
{
    return New<TStringItem>();
}

bool TStringList::SameText(std::u16string_view a, std::u16string_view b)
{
    return FCaseInsensitive ? CompareTextW(a, b, true) == 0 : a == b;
}

int32_t TStringList::CompareText(std::u16string_view a, std::u16string_view b)
{
    if (FCaseInsensitive)
        return CompareTextW(a, b, true);
    // The result of compare can have any magnitude, so only its sign is passed on: "ab" against
    // "abc" gives -1.
    int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

void TStringList::SetCount(int32_t count)
{
    if (count < 0)
        return;
    for (int32_t i = count; i < GetCount(); ++i) {
        Free(LineItem(i));
        FLines->Put(i, nullptr);
    }
    FLines->SetCount(count);
}

TStringItem* TStringList::GetItem(int32_t index)
{
    if (index < 0 || index >= GetCount())
        return nullptr;
    TStringItem* item = LineItem(index);
    if (!item) {
        item = CreateItem(index);
        // The item stays in its slot, so later calls return the same one and a text set through it
        // belongs to the line.
        FLines->Put(index, item);
    }
    return item;
}

std::u16string TStringList::GetString(int32_t index)
{
    TStringItem* item = GetItem(index);
    return item ? item->Text() : std::u16string();
}

void TStringList::SetString(int32_t index, std::u16string_view text)
{
    KivAssert(index >= 0 && index < GetCount());
    TStringItem* item = GetItem(index);
    KivAssert(item != nullptr);
    item->SetText(text);
    // The new text may belong elsewhere in the order; left here, it could make a binary search
    // miss lines.
    if (FSorted)
        Sort();
}

TCommonObject* TStringList::GetObject(int32_t index)
{
    KivAssert(index >= 0 && index < GetCount());
    // LineItem instead of GetItem: asking for an object does not create an item for an unfilled
    // line.
    TStringItem* item = LineItem(index);
    return item ? item->Object() : nullptr;
}

void TStringList::Clear()
{
    for (int32_t i = 0; i < GetCount(); ++i) {
        Free(LineItem(i));
        FLines->Put(i, nullptr);
    }
    FLines->Clear();
}

void TStringList::ClearObjects(bool freeObjects)
{
    if (freeObjects) {
        for (int32_t i = 0; i < GetCount(); ++i) {
            TStringItem* item = LineItem(i);
            if (!item || !item->Object())
                continue;
            TCommonObject* object = item->Object();
            // The item lets go of the object first, so code run by the object's teardown cannot
            // meet it through this line.
            item->SetObject(nullptr);
            ReleaseOrFree(object);
        }
    }
    Clear();
}

void TStringList::Assign(TStringList* other)
{
    // A null source gives the count 0, so the loop below never dereferences it. Assigning a list
    // to itself keeps the texts, as each item returns early when handed itself.
    SetCount(other ? other->GetCount() : 0);
    for (int32_t i = 0; i < GetCount(); ++i)
        if (TStringItem* item = GetItem(i))
            item->Assign(other->GetItem(i));
    if (FSorted)
        Sort();
}

void TStringList::Assign(IStrings* source)
{
    AssignStrings(source);
}

void TStringList::AssignStrings(IStrings* source)
{
    SetCount(source ? source->GetCount() : 0);
    for (int32_t i = 0; i < GetCount(); ++i)
        if (TStringItem* item = GetItem(i))
            item->SetText(source->GetString(i));
    if (FSorted)
        Sort();
}

// Ignores the sorted order; AddList and AddStrings restore it after their last line.
bool TStringList::AppendLine(std::u16string_view text, TCommonObject* object)
{
    TStringItem* item = CreateItem(GetCount());
    item->SetText(text);
    item->SetObject(object);
    if (FLines->Add(item) >= 0)
        return true;
    Free(item);
    return false;
}

void TStringList::AddList(TStringList* other)
{
    // The count is taken once, so a list of 3 lines added to itself grows to 6 and the loop ends.
    const int32_t count = other ? other->GetCount() : 0;
    for (int32_t i = 0; i < count; ++i) {
        TStringItem* from = other->GetItem(i);
        if (!AppendLine(from->Text(), from->Object()))
            break;
    }
    // Reached after an early break too, so the lines that did fit are put in order.
    if (FSorted)
        Sort();
}

void TStringList::AddStrings(IStrings* source)
{
    const int32_t count = source ? source->GetCount() : 0;
    for (int32_t i = 0; i < count; ++i)
        if (!AppendLine(source->GetString(i), nullptr))
            break;
    if (FSorted)
        Sort();
}

int32_t TStringList::Add(std::u16string_view text)
{
    return AddObject(text, nullptr);
}

int32_t TStringList::AddObject(std::u16string_view text, TCommonObject* object)
{
    int32_t index = GetCount();
    // The search sets the index whether or not it finds the text: with the sorted lines "a" and
    // "c", "b" gets index 1. An unsorted list keeps the count as index, which appends.
    if (FSorted)
        FindString(text, index);
    TStringItem* item = CreateItem(index);
    item->SetText(text);
    item->SetObject(object);
    if (!FLines->Insert(index, item)) {
        Free(item);
        return -1;
    }
    return index;
}

bool TStringList::Insert(int32_t index, std::u16string_view text)
{
    if (index < 0 || index > GetCount())
        return false;
    TStringItem* item = CreateItem(index);
    item->SetText(text);
    if (!FLines->Insert(index, item)) {
        Free(item);
        return false;
    }
    // In a sorted list the requested index is only where the line enters; the sort may move it.
    if (FSorted)
        Sort();
    return true;
}

void TStringList::Delete(int32_t index)
{
    DeleteAndGetObject(index);
}

TCommonObject* TStringList::DeleteAndGetObject(int32_t index)
{
    if (index < 0 || index >= GetCount())
        return nullptr;
    // Extract hands over the item without freeing it, so its object can be read before the item
    // goes. The other lines keep their relative order, so no sort follows.
    auto* item = static_cast<TStringItem*>(FLines->Extract(index));
    TCommonObject* object = item ? item->Object() : nullptr;
    Free(item);
    return object;
}

int32_t TStringList::IndexOf(std::u16string_view text)
{
    if (FSorted) {
        int32_t index;
        // Among equal lines the binary search need not return the first, unlike the scan below.
        return FindString(text, index) ? index : -1;
    }
    for (int32_t i = 0; i < GetCount(); ++i) {
        TStringItem* item = LineItem(i);
        if (item ? SameText(item->Text(), text) : text.empty())
            return i;
    }
    return -1;
}

bool TStringList::FindString(std::u16string_view text, int32_t& index)
{
    return Find(&text, index);
}

bool TStringList::FindStringRange(std::u16string_view text, int32_t lo, int32_t hi, int32_t& index)
{
    return FindRange(&text, std::max(lo, 0), std::min(hi, GetCount() - 1), index);
}

void TStringList::SetSorted(bool sorted)
{
    if (sorted == FSorted)
        return;
    // An unchanged value has returned above, so calling this with true on a sorted list does not
    // re-sort it after the case flag was switched.
    FSorted = sorted;
    if (sorted)
        Sort();
}

int32_t TStringList::QueryInterface(const TGUID& iid, void** out)
{
    // The cast is needed because IStrings is a second base: its part of the object has its own
    // method table, and a caller using the pointer as an IStrings must get the address of that
    // part.
    if (iid == IID_IStrings) {
        *out = static_cast<IStrings*>(this);
        return S_OK_RESULT;
    }
    return TSorter::QueryInterface(iid, out);
}
