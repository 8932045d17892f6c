/*
 * Converts 8-bit text to UTF-16 through a table built once for a code page. At unit start
 * SelectAnsiCodePage settles AnsiCodePage, then the TAnsiCodePage constructor asks the gate for
 * every single byte and every pair behind a lead byte, so that Convert needs table lookups only. A
 * converter works on its own copy of the bytes: SetData fills it and rewinds, and repeated Convert
 * calls go on from the position the last one reached.
 */
#include "zuCharConvert.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "zuCodePageGate.h"
#include "zuExceptions.h"
#include "zuSysInfo.h"
#include "zuUnits.h"

int32_t AnsiCodePage = -1;
TAnsiCodePage* GlobalAnsiCodePage = nullptr;

namespace {

// GetLocaleInfoA writes at most this many characters, the zero included.
constexpr int32_t LocaleCodePageTextSize = 7;
// CPINFO holds room for this many lead-byte ranges and the closing pair.
constexpr int32_t MaxLeadByteRanges = 5;

// The one character the bytes convert to; 0 when they give none or more.
char16_t ConvertBytes(int32_t codePage, const char* bytes, int32_t count)
{
    char16_t c = 0;
    // The buffer takes one unit, so a sequence that needs more makes the call fail and counts as
    // 0.
    return CodePageGate().MultiByteToWideChar(uint32_t(codePage), 0, bytes, count, &c, 1) == 1 ? c : 0;
}

}  // namespace

void SelectAnsiCodePage()
{
    // -1 stands for not chosen yet; a code page set before the unit starts is kept.
    if (AnsiCodePage != -1)
        return;
    if (IsOSKindNT5OrLater(GetOSKind()))
        AnsiCodePage = int32_t(CodePageGate().GetACP());
    else
        AnsiCodePage = LocaleAnsiCodePage();
}

int32_t LocaleAnsiCodePage()
{
    char text[LocaleCodePageTextSize] = {};
    const int32_t n = CodePageGate().ThreadLocaleInfoA(LOCALE_IDEFAULTANSICODEPAGE_VALUE, text, LocaleCodePageTextSize);
    if (n <= 0)
        return 0;
    // The count includes the closing zero, so the text is cut at the first zero: "1252" with a
    // count of 5 gives 1252. Empty text, or anything but a number up to the end, gives 0.
    const char* end = std::find(text, text + std::min(n, LocaleCodePageTextSize), '\0');
    int32_t value = 0;
    const auto [at, error] = std::from_chars(text, end, value);
    return error == std::errc() && at == end ? value : 0;
}

// ---- TAnsiCodePage --------------------------------------------------------------------

TAnsiCodePage::TAnsiCodePage(int32_t codePage) : FCodePage(codePage)
{
    TCPLeadBytes lead = {};
    const bool haveRanges = CodePageGate().GetCPInfo(uint32_t(codePage), lead);
    auto single = [&](int32_t b) {
        const char byte = char(b);
        FEntries[size_t(b)].Char = ConvertBytes(codePage, &byte, 1);
    };
    auto pairs = [&](int32_t b) {
        auto* info = New<TDBCSInfo>();
        FEntries[size_t(b)].DBCS = info;
        for (int32_t trail = 0; trail < 256; ++trail) {
            const char bytes[2] = {char(b), char(trail)};
            info->Chars[size_t(trail)] = ConvertBytes(codePage, bytes, 2);
        }
    };
    // The next byte not yet given its entry; ranges out of order or
    // overlapping never give one byte two entries.
    int32_t next = 0;
    // For code page 932 with the lead ranges 0x81 to 0x9F and 0xE0 to 0xFC, bytes up to 0x80
    // become single, 0x81 to 0x9F pairs, 0xA0 to 0xDF single, 0xE0 to 0xFC pairs, and the loop
    // after this one makes the last three single. Without ranges that loop handles all 256 bytes.
    for (int32_t r = 0; haveRanges && r < MaxLeadByteRanges; ++r) {
        const int32_t first = lead[size_t(2 * r)];
        const int32_t last = lead[size_t(2 * r + 1)];
        if (first == 0 && last == 0)
            break;
        for (; next < first; ++next)
            single(next);
        for (next = std::max(next, first); next <= last; ++next)
            pairs(next);
    }
    for (; next < 256; ++next)
        single(next);
}

void TAnsiCodePage::Dispose()
{
    for (auto& entry : FEntries)
        FreeAndNil(entry.DBCS);
    TCodePage::Dispose();
}

// The converter looks its characters up in this object, which must therefore outlive it.
TCharConverter* TAnsiCodePage::CreateConverter()
{
    return New<TAnsiConverter>(this);
}

// ---- TCharConverter -----------------------------------------------------------------------

void TCharConverter::SetPosition(int32_t index)
{
    // Stops at the last byte, or at 0 when there is no data.
    FPosition = std::clamp(index, 0, std::max(int32_t(FData.size()) - 1, 0));
}

void TCharConverter::SetData(std::span<const uint8_t> bytes)
{
    FData.assign(bytes.begin(), bytes.end());
    FPosition = 0;
}

void TCharConverter::WriteData(std::span<const uint8_t> bytes, int32_t startIndex, int32_t count)
{
    // Clips the write to the existing data, which never grows. With startIndex -2, five bytes and
    // a count of 5, the first two are skipped and three land at index 0. The 64-bit type keeps the
    // negation and the differences from overflowing.
    const int64_t skip = startIndex < 0 ? -int64_t(startIndex) : 0;
    const int64_t to = std::max<int64_t>(startIndex, 0);
    const int64_t n = std::min({int64_t(count) - skip, int64_t(bytes.size()) - skip, int64_t(FData.size()) - to});
    if (n > 0)
        std::memcpy(FData.data() + to, bytes.data() + skip, size_t(n));
}

// ---- TAnsiConverter -------------------------------------------------------------------------

int32_t TAnsiConverter::Convert(std::u16string& text, int32_t start, int32_t count)
{
    // start counts from 1, so an empty text always fails this check.
    KivAssert(start >= 1 && size_t(start) <= text.size());
    // Characters are overwritten in place, never past the end of the text. A character takes at
    // least one byte, so the bytes left are an upper limit too.
    count = int32_t(std::clamp<int64_t>(count, 0, std::min<int64_t>(int64_t(text.size()) - start + 1, BytesLeft())));
    char16_t* out = text.data() + (start - 1);
    const uint8_t* data = FData.data();
    const int32_t size = int32_t(FData.size());
    int32_t done = 0;
    while (done < count && FPosition < size) {
        const uint8_t b = data[FPosition];
        if (const TDBCSInfo* info = FCodePage->LeadInfo(b)) {
            // The lead byte stays unread and is not counted in the result. SetData replaces all
            // bytes, so the caller has to put this one in front of the next data.
            if (FPosition + 1 >= size)
                break;  // the trail byte comes with the next data
            out[done++] = info->Chars[data[FPosition + 1]];
            FPosition += 2;
        } else {
            out[done++] = FCodePage->CharOf(b);
            FPosition += 1;
        }
    }
    return done;
}

// ---- the unit ---------------------------------------------------------------------------------

namespace {

void InitCharConvert()
{
    SelectAnsiCodePage();
    GlobalAnsiCodePage = New<TAnsiCodePage>(AnsiCodePage);
}

void FinishCharConvert()
{
    FreeAndNil(GlobalAnsiCodePage);
    // Lets a later start of the unit choose the code page afresh.
    AnsiCodePage = -1;
}

TUnitRegistration Unit(TUnitOrder::zuCharConvert, "zuCharConvert", InitCharConvert, FinishCharConvert);

}  // namespace
