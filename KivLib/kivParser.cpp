#include "kivParser.h"

#include <algorithm>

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
