// The reader of text without a byte-order mark: single- or double-byte text
// in the system's ANSI code page (GlobalAnsiCodePage), read in blocks of 4096
// bytes. The unit registers it as the last reader of the registry, so it
// takes every stream that no Unicode reader took.
//
// A lead byte at the end of a block is converted with the first byte of the
// next; a lead byte that ends the stream is not a character, and reading
// ends before it.
//
// Positions record the stream offset of the next byte not yet converted, so
// SetPosition returns to any place the reader reported (EIncorrectPositionValue
// for a position of another kind or reader, EStreamSeekError when the stream
// cannot be put back there).
//
// Ownership: the reader owns its converter, not its stream. Threads: one at a
// time.
#pragma once

#include <cstdint>
#include <string>

#include "kivTextReader.h"
#include "zuCharConvert.h"

constexpr int32_t AnsiReaderBlockSize = 4096;

class TAnsiPosition : public TTextPosition {
public:
    TAnsiPosition(const TTextReader* reader, int64_t delivered, int64_t offset)
        : TTextPosition(delivered), FReader(reader), FOffset(offset)
    {
    }
    const TTextReader* Reader() const { return FReader; }
    int64_t Offset() const { return FOffset; }

private:
    const TTextReader* FReader;
    int64_t FOffset;
};

class TAnsiReader : public TTextReader {
public:
    // A converter of GlobalAnsiCodePage (which must exist: "Assertion
    // failure" before the code-page unit has started); no block read yet.
    explicit TAnsiReader(TStream* stream);

    void Dispose() override;
    // Takes every stream; reads nothing.
    static bool CanRead(TStream& stream);
    int32_t ReadChars(std::u16string& text, int32_t start, int32_t count) override;
    TTextPosition* GetPosition() override;
    void SetPosition(TTextPosition* position) override;

protected:
    // The next block behind the bytes not yet converted (a pending lead
    // byte); false when the stream brings no bytes.
    bool FillBuffer();

private:
    int64_t NextByteOffset() const { return FEndOffset - FConverter->BytesLeft(); }

    TAnsiConverter* FConverter = nullptr;
    TDynByteArray FBlock;
    int64_t FEndOffset;  // the stream offset of the block's end
};
