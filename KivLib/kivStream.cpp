/*
 * Implements byte streams: a base class whose number, text and copy calls come down to a
 * descendant's Read and Write, and two streams in memory, one over a byte array, one over an 8-bit
 * text. These two share their behaviour through the templates of TMemoryBlock, which work on the
 * size, position and data fields both have. The data array is their capacity and may be longer
 * than the size; the position stays between 0 and the size. Read and Write tell a short transfer
 * by their count; the number calls and text writers raise an exception for it, the text readers
 * return the characters they got.
 */
#include "KivLib/kivStream.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <stdexcept>

namespace {

// Growth steps of the memory and string streams' capacity.
constexpr int64_t DoublingAbove = 256;
constexpr int64_t WideStepAbove = 32;
constexpr int64_t WideStep = 64;
constexpr int64_t NarrowStep = 16;

// The 1-based start and the count cut to a text of the given length; the
// count is 0 when nothing of the text is left.
void CutToText(size_t length, int32_t& start, int32_t& count)
{
    // A start below 1 moves to 1 without shortening the count. For a text of 5 characters, start 4
    // and count 10 leave a count of 2; a start past the end leaves 0.
    start = std::max(start, 1);
    int64_t rest = static_cast<int64_t>(length) - (start - 1);
    count = static_cast<int32_t>(std::clamp<int64_t>(count, 0, std::max<int64_t>(rest, 0)));
}

template <int Width>
uint64_t ReadLittleEndian(TStream& stream)
{
    uint8_t bytes[Width];
    if (stream.ReadBuf(bytes, Width) != Width)
        throw EStreamReadError();
    // Built from the last byte down, so the result does not depend on the machine's byte order:
    // the bytes 34 12 (hex) give 0x1234.
    uint64_t value = 0;
    for (int i = Width - 1; i >= 0; --i)
        value = (value << 8) | bytes[i];
    return value;
}

template <int Width>
void WriteLittleEndian(TStream& stream, uint64_t value)
{
    uint8_t bytes[Width];
    for (int i = 0; i < Width; ++i)
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    if (stream.WriteBuf(bytes, Width) != Width)
        throw EStreamWriteError();
}

}  // namespace

// ---- TStream -----------------------------------------------------------------------

int64_t TStream::GetPosition()
{
    // Must not come back, since no value is returned after it; the same goes for the size, Read
    // and Write stubs below.
    RaiseAbstractError();
}

void TStream::SetPosition(int64_t)
{
    RaiseAbstractError();
}

int64_t TStream::GetSize()
{
    RaiseAbstractError();
}

void TStream::SetSize(int64_t)
{
    RaiseAbstractError();
}

int32_t TStream::Read(std::span<uint8_t>, int32_t, int32_t)
{
    RaiseAbstractError();
}

int32_t TStream::Write(std::span<const uint8_t>, int32_t, int32_t)
{
    RaiseAbstractError();
}

void TStream::Clear()
{
    // The position goes first, so that it does not lie past the end when the size drops to 0.
    SetPosition(0);
    SetSize(0);
}

int64_t TStream::CopyFrom(TStream& source, int64_t count)
{
    TDynByteArray buffer(StreamCopyChunk);
    int64_t total = 0;
    while (count > 0) {
        int32_t chunk = static_cast<int32_t>(std::min<int64_t>(count, StreamCopyChunk));
        // A short read does not end the copy; only a read of nothing does. The total can thus be
        // less than the count without an exception, and a caller that needs the whole compares the
        // two, as LoadFromStream does.
        int32_t n = source.Read(buffer, chunk, 0);
        if (n <= 0)
            break;
        int32_t w = Write(buffer, n, 0);
        total += w;
        count -= n;
        if (w != n)
            throw EStreamWriteError();
    }
    return total;
}

void TStream::LoadFromStream(TStream& source)
{
    // The source must be another stream, since this one is emptied before anything is read.
    Clear();
    int64_t sourcePosition = source.GetPosition();
    try {
        source.SetPosition(0);
        int64_t size = source.GetSize();
        // A size of -1 means the source cannot tell it: the copy then runs until a read gives
        // nothing, and a short copy cannot be noticed. With a known size, a short copy is an
        // error.
        if (size == -1) {
            CopyFrom(source, CopyEverything);
        } else {
            SetSize(size);
            if (CopyFrom(source, size) != size)
                throw EStreamError();
        }
    } catch (...) {
        // On failure the source gets its position back too, but what was already copied stays in
        // this stream.
        source.SetPosition(sourcePosition);
        SetPosition(0);
        throw;
    }
    source.SetPosition(sourcePosition);
    SetPosition(0);
}

int32_t TStream::ReadBuf(std::span<uint8_t> buffer, int32_t count)
{
    return Read(buffer, count, 0);
}

int32_t TStream::WriteBuf(std::span<const uint8_t> buffer, int32_t count)
{
    return Write(buffer, count, 0);
}

uint8_t TStream::ReadByte()
{
    return static_cast<uint8_t>(ReadLittleEndian<1>(*this));
}

uint16_t TStream::ReadWord()
{
    return static_cast<uint16_t>(ReadLittleEndian<2>(*this));
}

uint32_t TStream::ReadCardinal()
{
    return static_cast<uint32_t>(ReadLittleEndian<4>(*this));
}

int32_t TStream::ReadInteger()
{
    return static_cast<int32_t>(ReadCardinal());
}

int64_t TStream::ReadInt64()
{
    return static_cast<int64_t>(ReadLittleEndian<8>(*this));
}

float TStream::ReadSingle()
{
    return std::bit_cast<float>(ReadCardinal());
}

void TStream::WriteByte(uint8_t value)
{
    WriteLittleEndian<1>(*this, value);
}

void TStream::WriteWord(uint16_t value)
{
    WriteLittleEndian<2>(*this, value);
}

void TStream::WriteInteger(int32_t value)
{
    WriteLittleEndian<4>(*this, static_cast<uint32_t>(value));
}

void TStream::WriteSingle(float value)
{
    // The bits of the float are written as they stand, low byte first: 1.0 goes out as 00 00 80 3F
    // (hex).
    WriteLittleEndian<4>(*this, std::bit_cast<uint32_t>(value));
}

void TStream::WriteAnsiChars(const std::string& text, int32_t start, int32_t count)
{
    CutToText(text.size(), start, count);
    // The text's bytes are written as they stand, in the pieces a staging
    // buffer of TextWriteChunk bytes would give.
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    int32_t offset = start - 1;
    while (count > 0) {
        int32_t piece = std::min(count, TextWriteChunk);
        // The offset moves through the text instead of copying pieces of it. When a piece falls
        // short, the earlier ones are already written.
        if (Write(bytes, piece, offset) != piece)
            throw EStreamWriteError();
        offset += piece;
        count -= piece;
    }
}

void TStream::WriteAnsiString(const std::string& text)
{
    WriteAnsiChars(text, 1, static_cast<int32_t>(text.size()));
}

void TStream::WriteWideChars(const std::u16string& text, int32_t start, int32_t count)
{
    CutToText(text.size(), start, count);
    uint8_t staged[TextWriteChunk];
    size_t from = start - 1;
    while (count > 0) {
        // Two bytes for each character, so a full buffer holds half as many characters as bytes.
        int32_t chars = std::min(count, TextWriteChunk / 2);
        for (int32_t i = 0; i < chars; ++i) {
            char16_t c = text[from + i];
            // Low byte first on any machine: U+20AC goes out as AC 20 (hex).
            staged[2 * i] = static_cast<uint8_t>(c);
            staged[2 * i + 1] = static_cast<uint8_t>(c >> 8);
        }
        if (WriteBuf(staged, 2 * chars) != 2 * chars)
            throw EStreamWriteError();
        from += chars;
        count -= chars;
    }
}

void TStream::WriteWideString(const std::u16string& text)
{
    WriteWideChars(text, 1, static_cast<int32_t>(text.size()));
}

int32_t TStream::ReadWideChars(std::u16string& text, int32_t start, int32_t count)
{
    // The text is filled in place and never grown, so the caller gives it its length beforehand.
    CutToText(text.size(), start, count);
    uint8_t piece[WideReadChunk];
    int32_t done = 0;
    while (done < count) {
        int32_t want = std::min(count - done, WideReadChunk / 2) * 2;
        int32_t got = std::max(ReadBuf(piece, want), 0);
        // Only whole characters are stored: 5 bytes read give 2 characters. A negative read result
        // counts as nothing read.
        int32_t chars = got / 2;
        for (int32_t i = 0; i < chars; ++i)
            text[start - 1 + done + i] = static_cast<char16_t>(piece[2 * i] | (piece[2 * i + 1] << 8));
        done += chars;
        if (got < want)
            break;
    }
    return done;
}

int32_t TStream::ReadAnsiChars(std::string& text, int32_t start, int32_t count)
{
    CutToText(text.size(), start, count);
    TDynByteArray piece(AnsiReadChunk);
    int32_t done = 0;
    while (done < count) {
        int32_t want = std::min(count - done, AnsiReadChunk);
        int32_t got = ReadBuf(piece, want);
        // The target column is 1-based, so start + done is the first one not yet filled.
        if (got > 0)
            done += BytesToAnsi(piece, 0, text, got, start + done);
        if (got < want)
            break;
    }
    return done;
}

// ---- the memory block of the memory and string streams -------------------------------

// The behaviour the memory stream and the string stream share, over their
// size, position and data array (a byte array or an 8-bit text).
struct TMemoryBlock {
    static uint8_t* Bytes(TDynByteArray& data) { return data.data(); }
    static uint8_t* Bytes(std::string& data) { return reinterpret_cast<uint8_t*>(data.data()); }

    // Reallocates the data to exactly the capacity; false when the memory
    // cannot be had.
    template <class S>
    static bool Reallocate(S& s, int64_t capacity)
    {
        // Turns a failed allocation into false, so that Write can answer with 0 instead of an
        // exception.
        try {
            s.FData.resize(static_cast<size_t>(capacity));
        } catch (const std::bad_alloc&) {
            return false;
        } catch (const std::length_error&) {
            return false;
        }
        return true;
    }

    template <class S>
    static void Clear(S& s)
    {
        // Swapping with an empty temporary gives the memory back; clearing the array could keep
        // its capacity.
        decltype(s.FData)().swap(s.FData);
        s.FSize = 0;
        s.FPosition = 0;
    }

    template <class S>
    static void SetPosition(S& s, int64_t position)
    {
        // A position past the end is cut to the size; seeking alone never enlarges the stream.
        s.FPosition = static_cast<int32_t>(std::clamp<int64_t>(position, 0, s.FSize));
    }

    template <class S>
    static void SetSize(S& s, int64_t size)
    {
        if (size <= 0) {
            Clear(s);
            return;
        }
        // Checked before the size is narrowed to 32 bits below.
        if (size > MaxMemoryStreamSize)
            throw EStreamError();
        if (size > s.FSize) {
            // Sets the array to exactly the new size, which can also drop spare room: with size 10
            // in an array of 48, a new size of 20 leaves 20 bytes. An allocation failure passes
            // through as an exception here.
            s.FData.resize(static_cast<size_t>(size));
            // Bytes left behind by an earlier shrink are not content.
            std::memset(Bytes(s.FData) + s.FSize, 0, static_cast<size_t>(size - s.FSize));
        }
        // Shrinking lowers only the size; the array keeps its length and its old bytes.
        s.FSize = static_cast<int32_t>(size);
        s.FPosition = std::min(s.FPosition, s.FSize);
    }

    template <class S>
    static bool EnsureSize(S& s, int64_t n)
    {
        if (n > MaxMemoryStreamSize)
            return false;
        int64_t capacity = static_cast<int64_t>(s.FData.size());
        if (capacity < n) {
            // Grows in steps, so that many small writes do not each reallocate. An empty array
            // asked for 100 bytes goes 16, 32, 48, 112 and is reallocated once, to 112.
            while (capacity < n) {
                if (capacity > DoublingAbove)
                    capacity *= 2;
                else if (capacity > WideStepAbove)
                    capacity += WideStep;
                else
                    capacity += NarrowStep;
            }
            if (!Reallocate(s, capacity))
                return false;
        }
        // The size counts the new bytes before they are filled in: the caller must fill them or
        // cut the size back, as FinishCopy does.
        if (s.FSize < n)
            s.FSize = static_cast<int32_t>(n);
        return true;
    }

    template <class S>
    static int32_t Read(S& s, std::span<uint8_t> buffer, int32_t count, int32_t offset)
    {
        if (offset < 0 || static_cast<size_t>(offset) >= buffer.size())
            return 0;
        // The least of the room in the buffer, the count and the bytes left. With a buffer of 10,
        // offset 4, count 20 and 8 bytes left, 6 are read; a negative count gives 0.
        int64_t n = std::min<int64_t>({static_cast<int64_t>(buffer.size()) - offset, count, s.FSize - s.FPosition});
        if (n <= 0)
            return 0;
        std::memcpy(buffer.data() + offset, Bytes(s.FData) + s.FPosition, static_cast<size_t>(n));
        s.FPosition += static_cast<int32_t>(n);
        return static_cast<int32_t>(n);
    }

    template <class S>
    static int32_t Write(S& s, std::span<const uint8_t> buffer, int32_t count, int32_t offset)
    {
        // All or nothing: unlike in Read, the count is not cut to the buffer. A buffer of 10 with
        // offset 4 and count 7 writes nothing.
        if (count <= 0 || offset < 0 || static_cast<int64_t>(offset) + count > static_cast<int64_t>(buffer.size()))
            return 0;
        int64_t end = static_cast<int64_t>(s.FPosition) + count;
        // Writing inside the present size overwrites and leaves the size alone; only an end beyond
        // it needs room.
        if (end > s.FSize && !EnsureSize(s, end))
            return 0;
        std::memcpy(Bytes(s.FData) + s.FPosition, buffer.data() + offset, static_cast<size_t>(count));
        s.FPosition = static_cast<int32_t>(end);
        return count;
    }

    // The part of CopyFrom the two streams share: the count cut to what the
    // source holds, room made for it. Returns the count to fill, 0 for
    // nothing, -1 when the source's size is not known.
    template <class S>
    static int64_t PrepareCopy(S& s, TStream& source, int64_t count)
    {
        int64_t sourceSize = source.GetSize();
        if (sourceSize == -1)
            return -1;
        // Also turns a count meant as "everything" into the real rest of the source.
        count = std::min(count, sourceSize - source.GetPosition());
        if (count <= 0)
            return 0;
        // Room is counted from the current position, so a copy into the middle overwrites first
        // and grows only for what reaches past the end.
        if (!EnsureSize(s, s.FPosition + count))
            throw EStreamWriteError();
        return count;
    }

    // The end of CopyFrom: the position moves past what arrived; when that
    // is less than the count, the size is cut back to what was really
    // copied (it was raised for the whole count) and EStreamReadError raised.
    template <class S>
    static int64_t FinishCopy(S& s, int32_t oldSize, int64_t count, int64_t got)
    {
        s.FPosition += static_cast<int32_t>(std::max<int64_t>(got, 0));
        if (got != count) {
            // With size and position 10, a count of 100 and 30 bytes received, both end at 40.
            // When the copy lay inside the old content, the old size stands.
            s.FSize = std::max(oldSize, s.FPosition);
            throw EStreamReadError();
        }
        return count;
    }
};

// ---- TMemoryStream --------------------------------------------------------------------

void TMemoryStream::Dispose()
{
    Clear();
    TStream::Dispose();
}

int64_t TMemoryStream::GetPosition()
{
    return FPosition;
}

void TMemoryStream::SetPosition(int64_t position)
{
    TMemoryBlock::SetPosition(*this, position);
}

int64_t TMemoryStream::GetSize()
{
    return FSize;
}

void TMemoryStream::SetSize(int64_t size)
{
    TMemoryBlock::SetSize(*this, size);
}

void TMemoryStream::Clear()
{
    TMemoryBlock::Clear(*this);
}

bool TMemoryStream::EnsureSize(int64_t n)
{
    return TMemoryBlock::EnsureSize(*this, n);
}

int32_t TMemoryStream::Read(std::span<uint8_t> buffer, int32_t count, int32_t offset)
{
    return TMemoryBlock::Read(*this, buffer, count, offset);
}

int32_t TMemoryStream::Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset)
{
    return TMemoryBlock::Write(*this, buffer, count, offset);
}

int64_t TMemoryStream::CopyFrom(TStream& source, int64_t count)
{
    // Taken before PrepareCopy, which may raise FSize.
    int32_t oldSize = FSize;
    int64_t n = TMemoryBlock::PrepareCopy(*this, source, count);
    // Without a known source size there is nothing to reserve, so the base class copies in chunks
    // through Write.
    if (n < 0)
        return TStream::CopyFrom(source, count);
    if (n == 0)
        return 0;
    // The source reads straight into the array, with no buffer between; PrepareCopy has made it
    // long enough for n bytes from FPosition.
    int32_t got = source.Read(FData, static_cast<int32_t>(n), FPosition);
    return TMemoryBlock::FinishCopy(*this, oldSize, n, got);
}

// ---- TStringStream ----------------------------------------------------------------------

TStringStream::TStringStream(std::string text)
    : FSize(static_cast<int32_t>(text.size())), FData(std::move(text))
{
}

void TStringStream::Dispose()
{
    Clear();
    TStream::Dispose();
}

int64_t TStringStream::GetPosition()
{
    return FPosition;
}

void TStringStream::SetPosition(int64_t position)
{
    TMemoryBlock::SetPosition(*this, position);
}

int64_t TStringStream::GetSize()
{
    return FSize;
}

void TStringStream::SetSize(int64_t size)
{
    TMemoryBlock::SetSize(*this, size);
}

void TStringStream::Clear()
{
    TMemoryBlock::Clear(*this);
}

int32_t TStringStream::Read(std::span<uint8_t> buffer, int32_t count, int32_t offset)
{
    return TMemoryBlock::Read(*this, buffer, count, offset);
}

int32_t TStringStream::Write(std::span<const uint8_t> buffer, int32_t count, int32_t offset)
{
    return TMemoryBlock::Write(*this, buffer, count, offset);
}

int64_t TStringStream::CopyFrom(TStream& source, int64_t count)
{
    int32_t oldSize = FSize;
    int64_t n = TMemoryBlock::PrepareCopy(*this, source, count);
    if (n < 0)
        return TStream::CopyFrom(source, count);
    if (n == 0)
        return 0;
    // Text columns are 1-based, so position 0 is column 1. ReadAnsiChars cuts the range to the
    // text's length, so the room must have been made before this call.
    int32_t got = source.ReadAnsiChars(FData, FPosition + 1, static_cast<int32_t>(n));
    return TMemoryBlock::FinishCopy(*this, oldSize, n, got);
}
