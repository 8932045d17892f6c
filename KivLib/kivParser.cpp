#include "kivParser.h"

#include <algorithm>

bool IsBlankChar(char16_t c)
{
    return c == u'\t' || c == u' ';
}

// ---- TStringParser --------------------------------------------------------------------

namespace {

// The first column in the range, scanning up (or down), whose character
// answers the test with want; none gives the column past the given range.
template <class TTest>
int32_t ScanUp(const std::u16string& line, int32_t start, int32_t end, TTest test)
{
    const int32_t last = std::min<int64_t>(end, static_cast<int64_t>(line.size()));
    for (int32_t c = std::max(start, 1); c <= last; ++c)
        if (test(line[size_t(c - 1)]))
            return c;
    return end + 1;
}

template <class TTest>
int32_t ScanDown(const std::u16string& line, int32_t start, int32_t end, TTest test)
{
    const int32_t first = std::max(start, 1);
    for (int32_t c = std::min<int64_t>(end, static_cast<int64_t>(line.size())); c >= first; --c)
        if (test(line[size_t(c - 1)]))
            return c;
    return start - 1;
}

}  // namespace

int32_t TStringParser::SkipWhile(int32_t start, int32_t end, TCharPredicate predicate) const
{
    return ScanUp(FLine, start, end, [&](char16_t c) { return !predicate(c); });
}

int32_t TStringParser::SkipUntil(int32_t start, int32_t end, TCharPredicate predicate) const
{
    return ScanUp(FLine, start, end, predicate);
}

int32_t TStringParser::SkipBackWhile(int32_t start, int32_t end, TCharPredicate predicate) const
{
    return ScanDown(FLine, start, end, [&](char16_t c) { return !predicate(c); });
}

int32_t TStringParser::FindChar(int32_t start, int32_t end, std::u16string_view characters) const
{
    if (characters.empty())
        return end + 1;
    return ScanUp(FLine, start, end, [&](char16_t c) { return characters.find(c) != characters.npos; });
}

int32_t TStringParser::FindCharBack(int32_t start, int32_t end, std::u16string_view characters) const
{
    if (characters.empty())
        return start - 1;
    return ScanDown(FLine, start, end, [&](char16_t c) { return characters.find(c) != characters.npos; });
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
    FLineNumber = -1;
    if (!FReader || !FStream || !FStart) {
        FEnd = true;
        FLine.clear();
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

bool TTextParser::ReadLine()
{
    FLine.clear();
    FLength = 0;
    if (FEnd || !HasNextChar()) {
        FEnd = true;
        return false;
    }
    FLineStart = FBufferOffset + FIndex;
    for (;;) {
        const char16_t* from = FBuffer.data() + FIndex;
        const char16_t* to = FBuffer.data() + FFill;
        const char16_t* stop = std::find_if(from, to, [](char16_t c) { return c == u'\r' || c == u'\n'; });
        FLine.append(from, stop);
        FIndex = int32_t(stop - FBuffer.data());
        if (stop == to) {
            if (HasNextChar())
                continue;
            FBreak = lbNone;
            break;
        }
        const char16_t first = *stop;
        ++FIndex;
        const char16_t other = first == u'\r' ? u'\n' : u'\r';
        if (HasNextChar() && FBuffer[size_t(FIndex)] == other) {
            ++FIndex;
            FBreak = first == u'\r' ? lbCRLF : lbLFCR;
        } else
            FBreak = first == u'\r' ? lbCR : lbLF;
        break;
    }
    ++FLineNumber;
    FLength = int32_t(FLine.size());
    return true;
}
