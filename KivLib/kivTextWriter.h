// Text writers: encoders that write UTF-16 text to a stream as UTF-16 little
// endian (TUnicodeWriter) or UTF-8 (TUTF8Writer), each beginning with its
// byte-order mark.
//
// A writer made on a stream (through New) writes the mark at once, even when
// nothing else follows. Bytes are gathered in a buffer of 32768 bytes and
// written with one stream write when it fills, on Flush, and when the writer
// is detached or freed; call Flush (or Detach) to see a failed write where it
// happens: freeing a writer whose last write fails raises from its teardown.
//
// UTF-8: a surrogate pair becomes one four-byte sequence; a high surrogate
// followed by anything but a low one raises EInvalidChar; a high surrogate
// at the end of the text and a lone low surrogate are written as the
// three-byte form of their own value.
//
// Raises: EStreamWriteError when there is no stream or the stream takes fewer
// bytes; the buffer then keeps the bytes not yet written.
//
// Ownership: a writer does not own its stream. Threads: no locking; one
// thread at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "kivStream.h"
#include "kivTextReader.h"
#include "zuTypes.h"

constexpr int32_t TextWriterBufferSize = 32768;

class TTextWriter : public TCommonObject {
public:
    explicit TTextWriter(TStream* stream) : FStream(stream) {}

    // Writes the byte-order mark when there is a stream.
    void AfterConstruction() override;
    // Detach.
    void Dispose() override;
    // The mark of the encoding; the base class has none.
    virtual void WriteBOM() {}
    // Forgets the stream.
    virtual void Detach();
    // WriteText (text, lbCRLF).
    virtual void WriteLine(std::u16string_view text);
    // The text's characters, then the break unless it is lbNone.
    virtual void WriteText(std::u16string_view text, TLineBreak lineBreak) = 0;
    // WriteBreak (lbCRLF).
    virtual void NewLine();
    // The characters of the break (none for lbNone).
    virtual void WriteBreak(TLineBreak lineBreak);

    TStream* Stream() const { return FStream; }

protected:
    TStream* FStream;
};

// UTF-16 little endian, mark FF FE.
class TUnicodeWriter : public TTextWriter {
public:
    explicit TUnicodeWriter(TStream* stream);

    void WriteBOM() override;
    // Flushes first when bytes are buffered.
    void Detach() override;
    void WriteText(std::u16string_view text, TLineBreak lineBreak) override;
    // Writes the buffered bytes with one stream write and empties the buffer.
    virtual void Flush();

protected:
    // Appends bytes, flushing whenever the buffer is full.
    void WriteBytes(const uint8_t* bytes, int32_t count);
    // Flushes when more than the limit of bytes are buffered.
    void FlushAbove(int32_t limit)
    {
        if (FFill > limit)
            Flush();
    }

    TDynByteArray FBuffer;
    int32_t FFill = 0;
};

// UTF-8, mark EF BB BF.
class TUTF8Writer : public TUnicodeWriter {
public:
    using TUnicodeWriter::TUnicodeWriter;

    void WriteBOM() override;
    void WriteText(std::u16string_view text, TLineBreak lineBreak) override;
};
