/*
 * Searches ranges of columns for characters and splits the text of a stream into lines. A reader
 * delivers characters into a fixed buffer; FIndex and FFill bound the unread part, and FillBuffer
 * replaces the content once it is used up. Setting a stream or reader only records the start
 * position: Reset must follow, which rewinds and reads the first line, and ReadLine then gives one
 * further line per call until it returns false.
 */
#include "kivParser.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

bool IsBlankChar(char16_t c)
{
    return c == u'\t' || c == u' ';
}

// ---- TStringParser --------------------------------------------------------------------


int32_t TStringParser::SkipWhile(int32_t start, int32_t end, TCharPredicate predicate) const
{
    return FirstColumnWhere(start, end, [&](char16_t c) { return !predicate(c); });
}

int32_t TStringParser::SkipUntil(int32_t start, int32_t end, TCharPredicate predicate) const
{
    return FirstColumnWhere(start, end, predicate);
}

int32_t TStringParser::SkipBackWhile(int32_t start, int32_t end, TCharPredicate predicate) const
{
    return LastColumnWhere(start, end, [&](char16_t c) { return !predicate(c); });
}

int32_t TStringParser::FindChar(int32_t start, int32_t end, std::u16string_view characters) const
{
    if (characters.empty())
        return end + 1;
    return FirstColumnWhere(start, end, [&](char16_t c) { return characters.find(c) != characters.npos; });
}

int32_t TStringParser::FindCharBack(int32_t start, int32_t end, std::u16string_view characters) const
{
    if (characters.empty())
        return start - 1;
    return LastColumnWhere(start, end, [&](char16_t c) { return characters.find(c) != characters.npos; });
}

// ---- TTextParser ------------------------------------------------------------------------

TTextParser::TTextParser() : FBuffer(size_t(TextParserBufferSize), u'\0') {}

TTextParser::TTextParser(TStream* stream) : TTextParser()
{
    TTextParser::SetStream(stream, false);
}

void TTextParser::Dispose()
{
    Release();
    TStringParser::Dispose();
}

// Frees what the parser owns except the two given objects, so that setting the reader or stream
// already in use does not destroy it. FEnd is left true: ReadLine yields nothing until Reset
// succeeds.
void TTextParser::ReleaseKeeping(const TTextReader* reader, const TStream* stream)
{
    FreeAndNil(FStart);
    TTextReader* ownReader = FReader;
    TStream* ownStream = FStream;
    FReader = nullptr;
    FStream = nullptr;
    // The reader reads the stream: it goes first.
    if (FOwnsReader && ownReader != reader)
        Free(ownReader);
    if (FOwnsStream && ownStream != stream)
        Free(ownStream);
    FOwnsReader = false;
    FOwnsStream = false;
    FFill = 0;
    FIndex = 0;
    FEnd = true;
}

void TTextParser::Release()
{
    ReleaseKeeping(nullptr, nullptr);
}

void TTextParser::SetStream(TStream* stream, bool ownsStream)
{
    ReleaseKeeping(nullptr, stream);
    FStream = stream;
    FOwnsStream = ownsStream;
    FReader = CreateTextReader(stream);
    FOwnsReader = true;
    FStart = FReader ? FReader->GetPosition() : nullptr;
}

void TTextParser::SetReader(TTextReader* reader, bool ownsReader, bool ownsStream)
{
    TStream* stream = reader ? reader->Stream() : nullptr;
    ReleaseKeeping(reader, stream);
    FReader = reader;
    FOwnsReader = ownsReader;
    FStream = stream;
    FOwnsStream = ownsStream;
    FStart = FReader ? FReader->GetPosition() : nullptr;
}

TStream* TTextParser::DetachStream()
{
    TStream* stream = FStream;
    // The reader stays attached and reads on from the stream, so the caller must keep the stream
    // alive as long as the reader is used. Reset fails from here on.
    FStream = nullptr;
    FOwnsStream = false;
    return stream;
}

TTextReader* TTextParser::DetachReader()
{
    TTextReader* reader = FReader;
    FReader = nullptr;
    FOwnsReader = false;
    return reader;
}

bool TTextParser::Reset()
{
    // ReadLine counts up before it returns, so the first line gets number 0.
    FLineNumber = -1;
    if (!FReader || !FStream || !FStart) {
        FEnd = true;
        FLine = {};
        FLength = 0;
        return false;
    }
    FBreak = lbNone;
    FReader->SetPosition(FStart);
    FBufferOffset = FStart->Delivered();
    FLineStart = FBufferOffset;
    FFill = 0;
    FIndex = 0;
    FEnd = false;
    return ReadLine();
}

bool TTextParser::FillBuffer()
{
    // FBufferOffset is the text position of the buffer's first character, so it moves on by what
    // the last fill held. The old characters are lost: call this only when all of them are
    // consumed.
    FBufferOffset += FFill;
    FFill = 0;
    FIndex = 0;
    if (FReader)
        FFill = FReader->ReadChars(FBuffer, 1, TextParserBufferSize);
    return FFill > 0;
}

bool TTextParser::HasNextChar()
{
    return FIndex < FFill || FillBuffer();
}

namespace {

bool IsLineBreakChar(char16_t c)
{
    return c == u'\r' || c == u'\n';
}

// The first CR or LF from the start on, or the end. Eight characters at a
// time with SSE2; else four, as a word without a character below 14 holds
// neither.
const char16_t* FindLineBreak(const char16_t* from, const char16_t* to)
{
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi16(u'\r');
    const __m128i lf = _mm_set1_epi16(u'\n');
    for (; to - from >= 8; from += 8) {
        const __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const int found = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(chars, cr), _mm_cmpeq_epi16(chars, lf)));
        // The mask has two bits per character: a break at index 3 sets bits 6 and 7, and the
        // lowest, 6, halved gives 3 again.
        if (found != 0)
            return from + __builtin_ctz(unsigned(found)) / 2;
    }
#endif
    constexpr uint64_t Fourteens = 0x000E000E000E000Eull;
    constexpr uint64_t HighBits = 0x8000800080008000ull;
    while (to - from >= 4) {
        uint64_t word;
        std::memcpy(&word, from, sizeof word);
        // Subtracting 14 from each quarter of the word sets its top bit when the character is
        // below 14, and ~word rules out characters that had that bit before. Other low characters
        // such as a tab (9) raise it too, so the four are checked one by one and the scan goes on
        // if none is a break.
        if (((word - Fourteens) & ~word & HighBits) != 0)
            for (int k = 0; k < 4; ++k)
                if (IsLineBreakChar(from[k]))
                    return from + k;
        from += 4;
    }
    return std::find_if(from, to, IsLineBreakChar);
}

}  // namespace

// A line that lies whole in the buffer is seen there; one that runs over a
// refill (or whose break is the buffer's last character, as the look-ahead
// for a two-character break refills) is gathered in the line store.
bool TTextParser::ReadLine()
{
    FLine = {};
    FLength = 0;
    // Text that ends in a break yields no empty line after it: "a" and an LF make one line.
    if (FEnd || !HasNextChar()) {
        FEnd = true;
        return false;
    }
    // Computed after HasNextChar, as a refill changes both terms.
    FLineStart = FBufferOffset + FIndex;
    bool stored = false;
    auto store = [&](const char16_t* from, const char16_t* stop) {
        if (!stored)
            FLineStore.clear();
        FLineStore.append(from, stop);
        stored = true;
    };
    for (;;) {
        const char16_t* from = FBuffer.data() + FIndex;
        const char16_t* to = FBuffer.data() + FFill;
        const char16_t* stop = FindLineBreak(from, to);
        FIndex = int32_t(stop - FBuffer.data());
        if (stop == to) {
            // The line may go on past the buffer, so this part is saved before the refill
            // overwrites it.
            store(from, stop);
            if (HasNextChar())
                continue;
            FBreak = lbNone;
            break;
        }
        const char16_t first = *stop;
        ++FIndex;
        if (stored || FIndex == FFill)
            store(from, stop);
        else
            FLine = std::u16string_view(from, size_t(stop - from));
        // Only the opposite character joins the break: CR LF ends one line, while two LFs end two,
        // the second of them empty.
        const char16_t other = first == u'\r' ? u'\n' : u'\r';
        if (HasNextChar() && FBuffer[size_t(FIndex)] == other) {
            ++FIndex;
            FBreak = first == u'\r' ? lbCRLF : lbLFCR;
        } else
            FBreak = first == u'\r' ? lbCR : lbLF;
        break;
    }
    // The view is set last, as an append may move the store. It holds until the next ReadLine,
    // which reuses the store or refills the buffer.
    if (stored)
        FLine = FLineStore;
    ++FLineNumber;
    FLength = int32_t(FLine.size());
    return true;
}
