/*
 * Expands the compact Unicode runs and records into one table indexed by code point, and finds a
 * character's base in it. The passes of BuildCharTable depend on their order: categories, case
 * mappings, decompositions that use those mappings, the reverse lists made from the
 * decompositions, and last the corrections to the case data. GetBaseChar indexes CharInfo without
 * a check, so it may run only between BuildCharTable and FreeCharTable.
 */
#include "KivLib/TextOut/kivUnicodeCharInfo.h"

#include "KivLib/TextOut/kivUnicodeInfoConst.h"
#include "KivLib/zuUnits.h"

std::vector<TWideCharInfo> CharInfo;

void BuildCharTable()
{
    std::vector<TWideCharInfo> table(CharTableSize);
    for (int32_t r = 0; r < UnicodeCategoryRunCount; ++r) {
        const TCategoryRun& run = UnicodeCategoryRuns[r];
        for (uint32_t i = 0; i < run.Count; ++i)
            table[run.Start + i].Category = run.Category;
    }
    for (int32_t c = 0; c < CharTableSize; ++c) {
        TWideCharInfo& info = table[size_t(c)];
        info.Defined = info.Category != ccUndefined;
        info.UpperCase = info.LowerCase = static_cast<uint16_t>(c);
    }
    for (int32_t r = 0; r < UnicodeCaseRecordCount; ++r) {
        const TCaseRecord& rec = UnicodeCaseRecords[r];
        TWideCharInfo& info = table[rec.CodePoint];
        info.UpperCase = rec.Upper;
        info.LowerCase = rec.Lower;
        info.IsUpper = rec.Kind == 1;
        info.IsTitle = rec.Kind == 2;
    }
    // The upper and lower forms of a title-case letter know it.
    for (int32_t r = 0; r < UnicodeCaseRecordCount; ++r) {
        const TCaseRecord& rec = UnicodeCaseRecords[r];
        // U+01C5, for example, is entered in its upper form U+01C4 and its lower form U+01C6. The
        // two tests below keep a title-case letter that is its own upper form, such as U+1F88,
        // from listing itself.
        if (rec.Kind != 2)
            continue;
        if (rec.Upper != rec.CodePoint)
            table[rec.Upper].TitleCase = {rec.CodePoint};
        if (rec.Lower != rec.CodePoint)
            table[rec.Lower].TitleCase = {rec.CodePoint};
    }
    for (int32_t r = 0; r < UnicodeCombiningClassCount; ++r) {
        const TCombiningRecord& rec = UnicodeCombiningClasses[r];
        if (table[rec.CodePoint].Category == ccMark)
            table[rec.CodePoint].CombiningClass = rec.Class;
    }
    for (int32_t r = 0; r < UnicodeDecompositionCount; ++r) {
        const TDecompositionRecord& rec = UnicodeDecompositions[r];
        TWideCharInfo& info = table[rec.CodePoint];
        // Characters that are not upper-case decompose into lower-case bases.
        const uint16_t first = info.IsUpper || info.IsTitle ? rec.First : table[rec.First].LowerCase;
        info.Decomposition = {first, rec.Second};
    }
    for (int32_t c = 0; c < CharTableSize; ++c) {
        const TWideCharInfo& info = table[size_t(c)];
        if (info.Decomposition.size() == 2) {
            TWideCharInfo& second = table[info.Decomposition[1]];
            second.HasCompositions = 1;
            second.Compositions.push_back({info.Decomposition[0], static_cast<uint16_t>(c)});
        }
    }
    // U+0131 maps up to U+0049, but that maps down to U+0069, so the way back fails and IsCased
    // stays 0.
    for (int32_t c = 0; c < CharTableSize; ++c) {
        TWideCharInfo& info = table[size_t(c)];
        if (info.Category != ccLetter) {
            info.IsUpper = 0;
            info.IsCased = 0;
        } else if (info.UpperCase != info.LowerCase && !info.IsTitle) {
            info.IsCased = table[info.LowerCase].UpperCase == info.UpperCase &&
                           table[info.UpperCase].LowerCase == info.LowerCase;
        }
    }
    // Must follow the IsCased pass, which needs the mappings as the data gives them. U+0345 ends
    // decompositions, so its upper-case mapping, the letter U+0399, is replaced by itself.
    for (int32_t c = 0; c < CharTableSize; ++c) {
        TWideCharInfo& info = table[size_t(c)];
        if (!info.Defined || info.HasCompositions)
            info.UpperCase = info.LowerCase = static_cast<uint16_t>(c);
    }
    // Moved in only when complete: an exception in a pass above leaves CharInfo as it was.
    CharInfo = std::move(table);
}

void FreeCharTable()
{
    CharInfo.clear();
    CharInfo.shrink_to_fit();
}

// U+1EA4 leads to U+00C2 and that to U+0041, which is returned; a character without a
// decomposition returns itself.
uint16_t GetBaseChar(uint16_t ch)
{
    // The data holds no cycle; the bound keeps a wrong table from hanging.
    for (int depth = 0; depth < 16 && !CharInfo[ch].Decomposition.empty(); ++depth)
        ch = CharInfo[ch].Decomposition[0];
    return ch;
}

namespace {

TUnitRegistration Registration(TUnitOrder::kivUnicodeCharInfo, "kivUnicodeCharInfo", BuildCharTable, FreeCharTable);

}  // namespace
