// Text readers: decoders that turn the bytes of a stream into UTF-16
// characters, and the registry that picks the decoder for a stream by its
// byte-order mark.
//
// Encodings: FF FE is UTF-16 little endian (TUnicodeReader), FE FF UTF-16 big
// endian (TUnicodeBEReader), EF BB BF UTF-8 (TUTF8Reader); text without a
// mark is taken by the ANSI reader (kivAnsiReader), registered last. UTF-16
// units are passed through unchecked, surrogates included.
//
// UTF-8: one- to four-byte sequences; overlong forms and encoded surrogates
// are accepted as they are (the system's own UTF-8 writes a surrogate pair as
// two three-byte sequences). A stray continuation byte, a lead byte F8 to FF
// (five- and six-byte forms included), a bad continuation byte, a value above
// U+10FFFF and a sequence cut off by the end of the stream raise EInvalidChar
// (message "Tarvel Exception: "EInvalidChar""); the reader is not used again
// after that. A last odd byte of UTF-16 text is not a character: reading ends
// before it.
//
// Ownership: a reader reads its stream but does not own it; the stream must
// outlive the reader. Positions (GetPosition) belong to the caller and are
// valid only with the reader that made them.
//
// Threads: no locking; a reader and its stream are used by one thread at a
// time. The registry is filled at unit start-up and only read afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <typeinfo>

#include "kivStream.h"
#include "zuExceptions.h"
#include "zuTypes.h"

KIV_DECLARE_EXCEPTION(EInvalidChar, TCommonException);
KIV_DECLARE_EXCEPTION(EIncorrectPositionValue, TCommonException);

// The break that ends a line; for writers lbNone writes no break.
enum TLineBreak : uint8_t {
    lbLF = 0,    // LF
    lbCR = 1,    // CR
    lbLFCR = 2,  // LF then CR
    lbCRLF = 3,  // CR then LF
    lbNone = 4,  // end of text without a break
};

// The byte buffer of the Unicode readers, and the largest piece Skip decodes
// at once.
constexpr int32_t TextReaderBufferSize = 32768;
constexpr int32_t TextSkipStep = 2048;

class TTextReader;

// A place in a text: the characters delivered up to it.
class TTextPosition : public TCommonObject {
public:
    explicit TTextPosition(int64_t delivered) : FDelivered(delivered) {}
    int64_t Delivered() const { return FDelivered; }

private:
    int64_t FDelivered;
};

// A place in the text of a Unicode reader: the reader that made it, the
// stream offset from which decoding resumes and the characters to skip after
// resuming (1 behind the high half of a split surrogate pair).
class TUnicodeTextPosition : public TTextPosition {
public:
    TUnicodeTextPosition(const TTextReader* reader, int64_t delivered, int64_t offset, int32_t skip)
        : TTextPosition(delivered), FReader(reader), FOffset(offset), FSkip(skip)
    {
    }
    const TTextReader* Reader() const { return FReader; }
    int64_t Offset() const { return FOffset; }
    int32_t SkipCount() const { return FSkip; }

private:
    const TTextReader* FReader;
    int64_t FOffset;
    int32_t FSkip;
};

// A reader class as the registry holds it: whether it reads a stream (which
// consumes its byte-order mark when it does), and its making on a stream.
struct TTextReaderClass {
    const std::type_info* Type = nullptr;
    bool (*CanRead)(TStream& stream) = nullptr;
    TTextReader* (*Create)(TStream* stream) = nullptr;
};

template <class T>
TTextReaderClass TextReaderClassOf()
{
    return {&typeid(T), &T::CanRead, [](TStream* stream) -> TTextReader* { return New<T>(stream); }};
}

class TTextReader : public TCommonObject {
public:
    explicit TTextReader(TStream* stream) : FStream(stream) {}

    // The base class reads nothing.
    static bool CanRead(TStream& stream);
    // Decodes up to count characters into the text from the 1-based column
    // start on; start must lie within 1 to the text's length ("Assertion
    // failure" otherwise) and the count is cut to the room from there. The
    // result is the number decoded, smaller than asked only at the end of the
    // stream; the characters-delivered count grows by it.
    virtual int32_t ReadChars(std::u16string& text, int32_t start, int32_t count) = 0;
    // Decodes and discards up to count characters, at most TextSkipStep at a
    // time, stopping after a short step; the number skipped (0 below 1).
    virtual int32_t Skip(int32_t count);
    // A new position object for the place reached (the caller frees it).
    virtual TTextPosition* GetPosition() = 0;
    // Returns to a place this reader reported. Raises EIncorrectPositionValue
    // for a position of another kind or of another reader, EStreamSeekError
    // when the stream cannot be put back there.
    virtual void SetPosition(TTextPosition* position) = 0;

    TStream* Stream() const { return FStream; }
    // The characters delivered so far.
    int64_t Delivered() const { return FDelivered; }

protected:
    // The count cut to the room of the text from the column start on (0 for a
    // negative count); a start outside 1 to the length fails the check.
    static int32_t RoomFrom(const std::u16string& text, int32_t start, int32_t count);
    // Reads a byte-order mark: true when the next bytes are the mark (they
    // are consumed then; the registry puts back what a refusal read).
    static bool ReadMark(TStream& stream, const uint8_t* mark, int32_t length);
    // Moves the stream to the offset of a reported place; EStreamSeekError
    // when it is not there afterwards.
    void SeekStreamTo(int64_t offset);

    TStream* FStream;
    int64_t FDelivered = 0;
};

// UTF-16 little endian: every two bytes one unit, low byte first.
class TUnicodeReader : public TTextReader {
public:
    // The stream's position is taken as the offset where the text goes on.
    explicit TUnicodeReader(TStream* stream);

    // FF FE.
    static bool CanRead(TStream& stream);
    int32_t ReadChars(std::u16string& text, int32_t start, int32_t count) override;
    TTextPosition* GetPosition() override;
    void SetPosition(TTextPosition* position) override;

    // Decodes up to count characters from the buffer only, into the text from
    // the column start on; the number decoded.
    virtual int32_t DecodeChars(std::u16string& text, int32_t start, int32_t count);

protected:
    // Moves the bytes not yet decoded to the front and reads as many as fit
    // behind them; false when the stream brings none.
    bool FillBuffer();
    // Forgets the buffer, which now ends at the offset.
    virtual void EmptyBuffer(int64_t offset);
    // The end of the stream was reached with the bytes from the read index on
    // still undecoded: nothing for UTF-16 (an odd byte is no character).
    virtual void EndWithRest() {}
    // The stream offset of the next byte not yet decoded.
    int64_t NextByteOffset() const { return FEndOffset - (FFill - FIndex); }

    TDynByteArray FBuffer;
    int32_t FFill = 0;
    int32_t FIndex = 0;
    int64_t FEndOffset;  // the stream offset of the buffer's end
};

// UTF-16 big endian: high byte first.
class TUnicodeBEReader : public TUnicodeReader {
public:
    using TUnicodeReader::TUnicodeReader;
    // FE FF.
    static bool CanRead(TStream& stream);
    int32_t DecodeChars(std::u16string& text, int32_t start, int32_t count) override;
};

// UTF-8. A four-byte sequence that gives a surrogate pair when only one more
// unit was asked for delivers the high half; the low half is written back
// into the buffer as a three-byte sequence and comes with the next read. A
// position taken in between resumes at the sequence's lead byte and skips
// one character.
class TUTF8Reader : public TUnicodeReader {
public:
    using TUnicodeReader::TUnicodeReader;
    // EF BB BF.
    static bool CanRead(TStream& stream);
    int32_t DecodeChars(std::u16string& text, int32_t start, int32_t count) override;
    TTextPosition* GetPosition() override;

protected:
    void EmptyBuffer(int64_t offset) override;
    // A sequence cut off by the end of the stream: EInvalidChar.
    void EndWithRest() override;

private:
    int64_t FSplitOffset = 0;  // the lead byte of the split sequence
    int32_t FSplitPending = 0;
};

// One class of the registry.
class TReaderInfo : public TCommonObject {
public:
    explicit TReaderInfo(const TTextReaderClass& readerClass) : FClass(readerClass) {}
    const TTextReaderClass& ReaderClass() const { return FClass; }

private:
    TTextReaderClass FClass;
};

// Appends a reader class to the registry (asked in registration order).
void RegisterTextReader(const TTextReaderClass& readerClass);
// A reader for the stream from its current position: the first registered
// class that reads it, made on the stream behind the mark; after a refusal
// the stream's position is put back when it moved. Nil when none reads it.
TTextReader* CreateTextReader(TStream* stream);
