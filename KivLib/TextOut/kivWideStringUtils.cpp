/*
 * Splits text into base characters and ordered marks, and lower-cases the result for use as a key.
 * Each character goes through TDecomposer, which writes the base and then inserts the marks one at
 * a time, sorting them as they arrive. FixedMarks is derived from CharInfo, so the character table
 * must be built before BuildFixedMarks runs, and both before any text is decomposed.
 */
#include "KivLib/TextOut/kivWideStringUtils.h"

#include <algorithm>

#include "KivLib/TextOut/kivUnicodeCharInfo.h"
#include "KivLib/zuUnits.h"

std::array<uint8_t, 65536> FixedMarks{};

bool IsFixedCombiningClass(uint8_t combiningClass)
{
    return combiningClass == 0 || combiningClass == 9 || (combiningClass >= 27 && combiningClass <= 34);
}

void BuildFixedMarks()
{
    for (size_t c = 0; c < FixedMarks.size(); ++c)
        FixedMarks[c] = CharInfo[c].Category == ccMark && IsFixedCombiningClass(CharInfo[c].CombiningClass);
}

namespace {

void ClearFixedMarks()
{
    FixedMarks.fill(0);
}

// The output of one decomposition: marks are inserted in canonical order.
class TDecomposer {
public:
    explicit TDecomposer(std::u16string& out) : FOut(out) { FOut.clear(); }

    void AddChar(char16_t ch)
    {
        const TWideCharInfo& info = CharInfo[ch];
        if (info.Category == ccMark) {
            AppendMarksOf(ch, 0);
        } else if (!info.Decomposition.empty()) {
            // AppendMarksOf skips a plain base, so it is written here first. U+1EA4 gives U+0041,
            // then the marks U+0302 and U+0301 are inserted; both have class 230, so the code
            // points decide and U+0301 ends up first.
            FOut.push_back(static_cast<char16_t>(GetBaseChar(ch)));
            AppendMarksOf(ch, 0);
        } else {
            FOut.push_back(ch);
        }
    }

private:
    // The table's decompositions are a few levels deep at most; the bound
    // only guards against a table that is not.
    static constexpr int MaxDepth = 16;

    void AppendMarksOf(char16_t ch, int depth)
    {
        const TWideCharInfo& info = CharInfo[ch];
        if (!info.Decomposition.empty() && depth < MaxDepth) {
            for (uint16_t element : info.Decomposition)
                if (CharInfo[element].Category == ccMark || !CharInfo[element].Decomposition.empty())
                    AppendMarksOf(element, depth + 1);
        } else if (info.Category == ccMark) {
            InsertMarkOrdered(ch);
        }
    }

    // One step of an insertion sort. No separate test for base characters is needed: their class
    // is 0, below that of every mark that is not fixed, so the loop stops at them.
    void InsertMarkOrdered(char16_t m)
    {
        size_t i = FOut.size();
        FOut.push_back(m);
        if (FixedMarks[m])
            return;
        const uint8_t cls = CharInfo[m].CombiningClass;
        while (i > 0) {
            const char16_t prev = FOut[i - 1];
            const uint8_t prevClass = CharInfo[prev].CombiningClass;
            if (FixedMarks[prev] || !(prevClass > cls || (prevClass == cls && prev > m)))
                break;
            FOut[i] = prev;
            --i;
        }
        FOut[i] = m;
    }

    std::u16string& FOut;
};

// The 64-bit sums cannot overflow. With start -1 and count 5 on a text of 6, end is 4 and s is 1,
// which leaves positions 1 to 3; a range wholly outside the text gets count 0.
void CutRange(const std::u16string& text, int32_t& start, int32_t& count)
{
    const int64_t length = static_cast<int64_t>(text.size());
    int64_t s = std::max<int64_t>(start, 1);
    int64_t end = static_cast<int64_t>(start) + count;  // one past the last, 1-based
    end = std::min(end, length + 1);
    start = static_cast<int32_t>(s);
    count = static_cast<int32_t>(std::max<int64_t>(end - s, 0));
}

TUnitRegistration Registration(TUnitOrder::kivWideStringUtils, "kivWideStringUtils", BuildFixedMarks,
                               ClearFixedMarks);

}  // namespace

void DecomposeString(const std::u16string& text, int32_t start, int32_t count, std::u16string& out)
{
    CutRange(text, start, count);
    // Built in a local string, so out may be the same object as text.
    std::u16string result;
    TDecomposer decomposer(result);
    for (int32_t i = 0; i < count; ++i)
        decomposer.AddChar(text[size_t(start - 1 + i)]);
    out = std::move(result);
}

void FoldString(const std::u16string& text, int32_t start, int32_t count, std::u16string& out)
{
    DecomposeString(text, start, count, out);
    // The marks stay in the result: U+00C9 becomes U+0065 followed by U+0301.
    for (char16_t& ch : out)
        ch = CharInfo[ch].LowerCase;
}

std::u16string FoldString(const std::u16string& text)
{
    std::u16string out;
    FoldString(text, 1, static_cast<int32_t>(text.size()), out);
    return out;
}
