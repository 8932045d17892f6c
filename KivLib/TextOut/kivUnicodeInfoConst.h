// The constant tables the Unicode character table is built from, generated
// when the program is built (tools/unicode/MakeCharTable.py, from Debian's
// copy of the Unicode Character Database, restricted to Unicode 3.0).
//
// Data only; read by BuildCharTable (kivUnicodeCharInfo) at start.
#pragma once

#include <cstdint>

// Count code points from Start on have the category (a TCharCategory).
struct TCategoryRun {
    uint16_t Start;
    uint32_t Count;
    uint8_t Category;
};

// Kind: 0 other, 1 upper-case letter, 2 title-case letter. Upper and Lower:
// the simple mappings, the code point itself where there is none.
struct TCaseRecord {
    uint16_t CodePoint;
    uint8_t Kind;
    uint16_t Upper;
    uint16_t Lower;
};

// A canonical decomposition into exactly two code points.
struct TDecompositionRecord {
    uint16_t CodePoint;
    uint16_t First;
    uint16_t Second;
};

// A non-zero canonical combining class.
struct TCombiningRecord {
    uint16_t CodePoint;
    uint8_t Class;
};

extern const TCategoryRun UnicodeCategoryRuns[];
extern const int32_t UnicodeCategoryRunCount;
extern const TCaseRecord UnicodeCaseRecords[];
extern const int32_t UnicodeCaseRecordCount;
extern const TDecompositionRecord UnicodeDecompositions[];
extern const int32_t UnicodeDecompositionCount;
extern const TCombiningRecord UnicodeCombiningClasses[];
extern const int32_t UnicodeCombiningClassCount;
