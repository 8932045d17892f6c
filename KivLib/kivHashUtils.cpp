/*
 * Computes ELF hashes of narrow and wide text, and keeps a growing table of string keys and
 * integers in one array. Add appends an item and links it into a chain; a full table is doubled
 * and its chains are rebuilt from the stored hashes. IndexOf picks the chain by HashAnsi, so
 * callers of Add must pass that same hash.
 */
#include "kivHashUtils.h"

#include "zuExceptions.h"

namespace {

constexpr int32_t FirstIntHashCapacity = 16;

}  // namespace

uint32_t HashAnsi(std::string_view text)
{
    uint32_t h = 0;
    for (char c : text)
        h = ElfHashStep(h, static_cast<uint8_t>(c));
    return h;
}

uint32_t HashWide(std::u16string_view text)
{
    uint32_t h = 0;
    for (char16_t c : text)
        h = ElfHashStep(h, static_cast<uint8_t>(c & 0xFF));
    return h;
}

uint32_t HashWideMod(std::u16string_view text, uint32_t n)
{
    KivAssert(n > 0);
    return HashWide(text) % n;
}

// ---- TIntHashList -------------------------------------------------------------------

void TIntHashList::Link(int32_t index)
{
    TIntHashItem& item = Items[index];
    // The mask works as a remainder for a power of two: hash 37 at capacity 16 gives 37 & 15 = 5,
    // and item 5 holds that chain's head whatever key it stores.
    TIntHashItem& head = Items[item.Hash & static_cast<uint32_t>(Capacity - 1)];
    item.Next = head.Head - 1;
    head.Head = index + 1;
}

int32_t TIntHashList::Add(const std::string& key, uint32_t hash, int32_t value)
{
    if (Count >= Capacity)
        Rehash(Capacity == 0 ? FirstIntHashCapacity : Capacity * 2);
    KivAssert(Count < Capacity);
    int32_t index = Count;
    // Taken after the rehash, because resizing can move the items.
    TIntHashItem& item = Items[index];
    item.Key = key;
    item.Hash = hash;
    item.Value = value;
    ++Count;
    Link(index);
    return index;
}

void TIntHashList::Rehash(int32_t newCapacity)
{
    // Below the count, items would be lost and chains would point past the
    // array.
    KivAssert(newCapacity >= 0 && (newCapacity & (newCapacity - 1)) == 0 && newCapacity >= Count);
    for (TIntHashItem& item : Items)
        item.Head = 0;
    Items.resize(static_cast<size_t>(newCapacity));
    Capacity = newCapacity;
    for (int32_t i = 0; i < Count; ++i)
        Link(i);
}

int32_t TIntHashList::IndexOf(const std::string& key) const
{
    if (Capacity == 0)
        return -1;
    int32_t i = Items[HashAnsi(key) & static_cast<uint32_t>(Capacity - 1)].Head - 1;
    while (i >= 0) {
        // Chains run from the newest item back, so of two items with one key the later is found.
        if (Items[i].Key == key)
            return i;
        i = Items[i].Next;
    }
    return -1;
}

int32_t TIntHashList::GetValue(const std::string& key, int32_t defaultValue) const
{
    int32_t i = IndexOf(key);
    return i < 0 ? defaultValue : Items[i].Value;
}

void TIntHashList::SetValue(const std::string& key, int32_t value)
{
    int32_t i = IndexOf(key);
    if (i >= 0)
        Items[i].Value = value;
    else
        Add(key, HashAnsi(key), value);
}
