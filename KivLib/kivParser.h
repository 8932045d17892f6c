// The line parsers: TStringParser scans the characters of its current line,
// TTextParser splits the text of a stream into lines through a text reader
// (any encoding the reader registry knows) and is the base of the ini parser.
//
// Columns are 1-based. A scan looks only at columns within the line; a range
// reaching outside it is cut to the line, and "none found" is reported from
// the range as given (end + 1, or start - 1 scanning down).
//
// Lines end at CR, LF, CR LF or LF CR; two equal break characters end two
// lines. A text that ends with a break yields no further empty line; an
// empty text yields no line.
//
// Ownership: TTextParser owns its reader and stream when told so (SetStream
// always owns the reader it makes); DetachStream and DetachReader hand them
// back without freeing. Decoding errors of the reader (EInvalidChar) pass
// through ReadLine and Reset.
//
// Threads: no locking; a parser is used by one thread at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "kivStream.h"
#include "kivTextReader.h"
#include "zuTypes.h"

using TCharPredicate = bool (*)(char16_t c);

// Tab or space: the blanks of the system's text formats.
bool IsBlankChar(char16_t c);

class TStringParser : public TCommonObject {
public:
    // The current line. A text parser's line is valid until its next read.
    std::u16string_view Line() const { return FLine; }
    int32_t LineLength() const { return FLength; }
    // A column its users keep (the ini parser: the line's first non-blank).
    int32_t ScanColumn() const { return FScanColumn; }
    void SetScanColumn(int32_t column) { FScanColumn = column; }

    // The first column from start on whose character fails the predicate;
    // end + 1 when there is none.
    int32_t SkipWhile(int32_t start, int32_t end, TCharPredicate predicate) const;
    // The first column from start on whose character satisfies it; end + 1
    // when there is none.
    int32_t SkipUntil(int32_t start, int32_t end, TCharPredicate predicate) const;
    // Scanning down from end, the first column whose character fails it;
    // start - 1 when there is none.
    int32_t SkipBackWhile(int32_t start, int32_t end, TCharPredicate predicate) const;
    // The first column holding one of the characters; end + 1 when there is
    // none or the set is empty.
    int32_t FindChar(int32_t start, int32_t end, std::u16string_view characters) const;
    // Scanning down from end, the first such column; start - 1 when there is
    // none or the set is empty.
    int32_t FindCharBack(int32_t start, int32_t end, std::u16string_view characters) const;

    // What the scans above are made of: the first column from start on whose
    // character passes the test, end + 1 when there is none; and scanning
    // down from end, start - 1 when there is none. With a test the compiler
    // sees (a lambda), the whole scan is inlined.
    template <class TTest>
    int32_t FirstColumnWhere(int32_t start, int32_t end, TTest test) const
    {
        const int32_t last = int32_t(std::min<int64_t>(end, int64_t(FLine.size())));
        for (int32_t c = std::max(start, 1); c <= last; ++c)
            if (test(FLine[size_t(c - 1)]))
                return c;
        return end + 1;
    }
    template <class TTest>
    int32_t LastColumnWhere(int32_t start, int32_t end, TTest test) const
    {
        const int32_t first = std::max(start, 1);
        for (int32_t c = int32_t(std::min<int64_t>(end, int64_t(FLine.size()))); c >= first; --c)
            if (test(FLine[size_t(c - 1)]))
                return c;
        return start - 1;
    }

protected:
    std::u16string_view FLine;
    int32_t FLength = 0;
    int32_t FScanColumn = 0;
};

// The characters the line splitter takes from its reader at a time.
constexpr int32_t TextParserBufferSize = 4096;

class TTextParser : public TStringParser {
public:
    // No text: at the end.
    TTextParser();
    // SetStream (stream, not owned). The call is made as this class's own.
    explicit TTextParser(TStream* stream);

    // Release.
    void Dispose() override;
    // Frees the reader and the stream where owned, and the start position.
    virtual void Release();
    // Release, then a reader from CreateTextReader for the stream (owned by
    // the parser); the start is the reader's position then.
    virtual void SetStream(TStream* stream, bool ownsStream);
    // The same with a reader made elsewhere, whose stream becomes the
    // parser's.
    virtual void SetReader(TTextReader* reader, bool ownsReader, bool ownsStream);
    // Hand the object back and forget it without freeing.
    virtual TStream* DetachStream();
    virtual TTextReader* DetachReader();
    // Goes back to the start and reads the first line; false (at the end)
    // when there is none or no reader, stream and start.
    virtual bool Reset();
    // The next line into Line; false with an empty line at the end of the
    // text.
    virtual bool ReadLine();

    TStream* Stream() const { return FStream; }
    TTextReader* Reader() const { return FReader; }
    bool AtEnd() const { return FEnd; }
    // The break that ended the current line (lbNone for the last line of a
    // text without a final break).
    TLineBreak LineBreak() const { return FBreak; }
    // 0 for the first line, -1 before it.
    int32_t LineNumber() const { return FLineNumber; }
    // The character offset of the current line's start in the text.
    int64_t LineStart() const { return FLineStart; }

private:
    // Frees what is owned, keeping the given reader and stream (which are
    // about to become the parser's).
    void ReleaseKeeping(const TTextReader* reader, const TStream* stream);
    // The next characters from the reader; false when none came.
    bool FillBuffer();
    // Makes the next character available; false at the end of the text.
    bool HasNextChar();

    TStream* FStream = nullptr;
    TTextReader* FReader = nullptr;
    bool FOwnsReader = false;
    bool FOwnsStream = false;
    TTextPosition* FStart = nullptr;
    int64_t FBufferOffset = 0;
    int64_t FLineStart = 0;
    std::u16string FBuffer;
    // A line that does not lie whole in the buffer (it runs over a refill).
    std::u16string FLineStore;
    int32_t FFill = 0;
    int32_t FIndex = 0;
    bool FEnd = true;
    TLineBreak FBreak = lbNone;
    int32_t FLineNumber = -1;
};
