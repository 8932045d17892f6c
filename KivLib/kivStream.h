// Byte streams: the abstract stream every file, buffer, window and filter of
// the system presents, the memory stream, the 8-bit text stream and the
// stream exceptions.
//
// Threads: streams have no locking; one stream is used by one thread at a
// time.
//
// Buffers are an address and a length (std::span); "offset" counts bytes from
// the buffer's start. Multi-byte values are little-endian; texts are written
// without length prefix or terminator. Positions and sizes are 64-bit.
//
// Raises: the typed reads raise EStreamReadError when fewer bytes come; the
// typed and text writes and the copies raise EStreamWriteError when fewer
// bytes are written; an incomplete LoadFromStream raises EStreamError. Read,
// Write, ReadBuf and WriteBuf report a shortfall only through their result.
// The position after a failed transfer is wherever the partial transfer left
// it. All stream exceptions are raised without a text, so their message is
// "Tarvel Exception: " with the class name in double quotes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "KivLib/zuExceptions.h"
#include "KivLib/zuTypes.h"

KIV_DECLARE_EXCEPTION(EStreamError, TCommonException);
KIV_DECLARE_EXCEPTION(EStreamReadError, EStreamError);
KIV_DECLARE_EXCEPTION(EStreamWriteError, EStreamError);
KIV_DECLARE_EXCEPTION(EStreamSeekError, EStreamError);

// The pieces in which the general copy moves its data.
constexpr int32_t StreamCopyChunk = 32768;
// The staging of text writes (bytes per write) and the pieces of text reads.
constexpr int32_t TextWriteChunk = 1024;
constexpr int32_t WideReadChunk = 1024;
constexpr int32_t AnsiReadChunk = 2048;
// The largest count CopyFrom can be asked for: everything up to the end.
constexpr int64_t CopyEverything = INT64_MAX;

// The abstract byte stream. GetPosition, SetPosition, GetSize, SetSize, Read
// and Write raise EAbstractError ("Abstract Error") unless a descendant
// implements them.
class TStream : public TCommonObject {
public:
    virtual int64_t GetPosition();
    virtual void SetPosition(int64_t position);
    // -1 when the size cannot be known (a stream that only produces data).
    virtual int64_t GetSize();
    virtual void SetSize(int64_t size);
    // Makes this stream a copy of the whole source from its start, leaving
    // the source's position where it was and this stream's at 0, also when it
    // raises. Raises EStreamError when fewer bytes than the source's size
    // arrive.
    virtual void LoadFromStream(TStream& source);
    // SetPosition 0, then SetSize 0.
    virtual void Clear();
    // Copies up to count bytes from the source's position to this stream's
    // position and returns how many were copied: a source that ends early
    // gives fewer and no exception. Raises EStreamWriteError when this stream
    // takes fewer bytes than it was given.
    virtual int64_t CopyFrom(TStream& source, int64_t count);
    // Reads at most count bytes into the buffer from offset on; fewer at the
    // end of the data, 0 when nothing is left; never raises for the end of
    // data. Only the memory and string streams check the buffer's length;
    // with any other stream the caller keeps offset + count within it.
    virtual int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset);
    // Writes count bytes from the buffer from offset on; returns the number
    // written. The caller keeps offset + count within the buffer.
    virtual int32_t Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset);

    // Read and Write from offset 0; never raise.
    int32_t ReadBuf(std::span<uint8_t> buffer, int32_t count);
    int32_t WriteBuf(std::span<const uint8_t> buffer, int32_t count);

    // Each reads exactly its width, little-endian.
    uint8_t ReadByte();
    uint16_t ReadWord();
    uint32_t ReadCardinal();
    int32_t ReadInteger();
    int64_t ReadInt64();
    float ReadSingle();

    void WriteByte(uint8_t value);
    void WriteWord(uint16_t value);
    void WriteInteger(int32_t value);
    void WriteSingle(float value);

    // Writes count characters of the text from the 1-based start on (cut to
    // the text) as bytes, in writes of at most 1024 bytes.
    void WriteAnsiChars(const std::string& text, int32_t start, int32_t count);
    void WriteAnsiString(const std::string& text);
    // The same for UTF-16 characters, two bytes each, low byte first.
    void WriteWideChars(const std::u16string& text, int32_t start, int32_t count);
    void WriteWideString(const std::u16string& text);

    // Reads at most count characters into the existing text from the 1-based
    // start on (a start below 1 counts as 1), never past the text's current
    // length; returns the characters read. Reads come in pieces of at most
    // 1024 bytes (wide) or 2048 bytes (8-bit); a piece that comes back short
    // ends the loop. Never raises.
    int32_t ReadWideChars(std::u16string& text, int32_t start, int32_t count);
    int32_t ReadAnsiChars(std::string& text, int32_t start, int32_t count);
};

// The largest size of a memory or string stream.
constexpr int32_t MaxMemoryStreamSize = 0x1FFFFFFE;

// A stream in memory. Owns its data array, whose length is its capacity;
// 0 <= position <= size <= capacity <= what the growth steps give.
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;

    void Dispose() override;
    int64_t GetPosition() override;
    // Cut to 0 .. size.
    void SetPosition(int64_t position) override;
    int64_t GetSize() override;
    // A size of 0 or below is Clear. A larger size reallocates the data to
    // exactly that length, the new bytes zero; a smaller one keeps the
    // capacity. The position is cut to the new size. A size above
    // MaxMemoryStreamSize raises EStreamError.
    void SetSize(int64_t size) override;
    // Frees the data; size and position 0.
    void Clear() override;
    // From a source of known size: one Read of the source straight into the
    // data. Raises EStreamReadError when the source delivers fewer bytes than
    // it holds, EStreamWriteError when this stream cannot grow to take them.
    int64_t CopyFrom(TStream& source, int64_t count) override;
    int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) override;
    // Returns 0 and changes nothing when the stream cannot grow (limit or
    // memory) or when offset + count lies outside the buffer.
    int32_t Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset) override;

    // Makes room for a size of n: false when n is above MaxMemoryStreamSize or
    // the memory cannot be had. The capacity grows in steps (above 256 it
    // doubles, above 32 it grows by 64, else by 16) until it reaches n; the
    // size becomes n when it was smaller.
    bool EnsureSize(int64_t n);

    // The bytes from the position to the end where they lie, valid until the
    // stream next changes.
    std::span<const uint8_t> Rest() const
    {
        return std::span<const uint8_t>(FData.data(), static_cast<size_t>(FSize)).subspan(static_cast<size_t>(FPosition));
    }

protected:
    int32_t Capacity() const { return static_cast<int32_t>(FData.size()); }
    // The data array; valid up to Capacity() until the next change of size.
    uint8_t* Memory() { return FData.data(); }

private:
    friend struct TMemoryBlock;
    int32_t FSize = 0;
    int32_t FPosition = 0;
    TDynByteArray FData;
};

// A stream over an 8-bit text that it owns: the memory stream's behaviour
// with the text as the data array (its length is the capacity).
class TStringStream : public TStream {
public:
    // The data is the text, the size its length, the position 0.
    explicit TStringStream(std::string text = {});

    void Dispose() override;
    int64_t GetPosition() override;
    void SetPosition(int64_t position) override;
    int64_t GetSize() override;
    void SetSize(int64_t size) override;
    // Sets the text empty; size and position 0.
    void Clear() override;
    // From a source of known size: one ReadAnsiChars of the source into the
    // text. Raises like TMemoryStream::CopyFrom.
    int64_t CopyFrom(TStream& source, int64_t count) override;
    int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) override;
    int32_t Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset) override;

private:
    friend struct TMemoryBlock;
    int32_t FSize = 0;
    int32_t FPosition = 0;
    std::string FData;
};
