// String hashes, and a small hash table from 8-bit keys to integers.
//
// The hashes are the 28-bit ELF hash: over the bytes of an 8-bit text, or
// over the low byte of each UTF-16 unit of a wide text (so wide texts that
// differ only in the high bytes of their units hash alike). They are part of
// stored and exchanged names (bucket numbers, mutex names): never change
// them.
//
// TIntHashList is a plain record without locking; one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One step of the ELF hash: the hash so far and the next byte. Callers that
// hash while they scan a text for something else use it directly. (The
// folding of the top four bits changes nothing while they are 0, so it is
// done without a test.)
inline uint32_t ElfHashStep(uint32_t h, uint8_t byte)
{
    h = h * 16 + byte;
    return (h ^ ((h >> 28) * 16)) & 0x0FFFFFFF;
}

// The ELF hash of the bytes; below 0x10000000; 0 for the empty text.
uint32_t HashAnsi(std::string_view text);
// The ELF hash over the low byte of each unit.
uint32_t HashWide(std::u16string_view text);
// HashWide mod n; n must be positive (else the check "Assertion failure").
uint32_t HashWideMod(std::u16string_view text, uint32_t n);

// One item of a TIntHashList (all zero until it is stored). Head belongs to
// chain number k when the item is item k: 1 + the index of that chain's
// first item, 0 for an empty chain.
struct TIntHashItem {
    std::string Key;
    uint32_t Hash = 0;
    int32_t Value = 0;
    // The next item of the same chain, -1 at the end.
    int32_t Next = 0;
    int32_t Head = 0;
};

using TDynHashItemArray = std::vector<TIntHashItem>;

// An open hash table from 8-bit keys to 32-bit values. The chain heads live
// in the item array itself, whose length is the capacity: 0 or a power of
// two, doubled when the items fill it. Items are never removed; they live
// until the record goes.
struct TIntHashList {
    TDynHashItemArray Items;
    int32_t Capacity = 0;
    int32_t Count = 0;

    // Stores a new item (also when the key exists already) at index Count and
    // puts it at the head of chain (hash and (Capacity - 1)), first doubling
    // the capacity (16 from 0) when it is full; its index.
    int32_t Add(const std::string& key, uint32_t hash, int32_t value);
    // Resizes to the new capacity, which must be a power of two (or 0) not
    // below Count (else the check "Assertion failure"), and rebuilds the
    // chains; a chain then lists its items from the highest index down.
    void Rehash(int32_t newCapacity);
    // The index of the item with the key (exact comparison), -1 when absent.
    int32_t IndexOf(const std::string& key) const;
    int32_t GetValue(const std::string& key, int32_t defaultValue) const;
    // Changes the value of the key, or adds it with HashAnsi of the key.
    void SetValue(const std::string& key, int32_t value);

private:
    void Link(int32_t index);
};
