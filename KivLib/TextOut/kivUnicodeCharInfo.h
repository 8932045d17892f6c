// The Unicode 3.0 character table of the Basic Multilingual Plane: one
// record for each of the 65536 code points with its major category, simple
// case mappings, canonical two-element decomposition and combining class.
//
// CharInfo is filled once by the unit's start-up (BuildCharTable) and is
// read-only afterwards, so every thread may read it without a lock; it is
// empty before the units start and after they end. Characters added after
// Unicode 3.0 are undefined; of the blocks the database gives as a first and
// a last code point (ideographs, Hangul syllables, surrogates, private use)
// only those two are defined. Surrogate code units are looked up like any
// other code unit. Enclosing marks have the combining class 255.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The major class of the general category.
enum TCharCategory : uint8_t {
    ccUndefined = 0,
    ccLetter = 1,
    ccMark = 2,
    ccNumber = 3,
    ccSeparator = 4,
    ccOther = 5,  // controls, format characters, surrogate and private-use end points, U+FFFD
    ccPunctuation = 6,
    ccSymbol = 7,
};

// A character whose decomposition ends with the owner: (first element,
// composed character).
struct TMapInfo {
    uint16_t First = 0;
    uint16_t Composed = 0;
    friend bool operator==(const TMapInfo&, const TMapInfo&) = default;
};

struct TWideCharInfo {
    uint16_t UpperCase = 0;  // simple upper-case mapping, itself when none
    uint16_t LowerCase = 0;  // simple lower-case mapping, itself when none
    uint8_t Category = ccUndefined;
    uint8_t Reserved = 0;
    uint8_t HasCompositions = 0;  // the second element of at least one decomposition
    uint8_t IsUpper = 0;          // upper-case letter
    uint8_t IsTitle = 0;          // title-case letter
    uint8_t IsCased = 0;          // a letter whose mappings lead back to each other
    uint8_t Defined = 0;          // Category is not ccUndefined
    uint8_t CombiningClass = 0;   // 0 for every character that is not a mark
    std::vector<uint16_t> Decomposition;  // empty, or (base, combining mark)
    std::vector<uint16_t> TitleCase;      // for the upper and lower forms of a title-case letter
    std::vector<TMapInfo> Compositions;   // every decomposition that ends with this character
};

constexpr int32_t CharTableSize = 65536;

// Indexed by code point; CharTableSize records while the units run.
extern std::vector<TWideCharInfo> CharInfo;

// Fills CharInfo from the constant tables (the unit's start-up).
void BuildCharTable();
// Empties CharInfo (the unit's end).
void FreeCharTable();

// The base character: the first element of the decomposition, followed down
// while that has one itself.
uint16_t GetBaseChar(uint16_t ch);
