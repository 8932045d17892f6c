/*
 * Turns a byte stream into UTF-16 units, with the decoder chosen by the byte order mark at the
 * stream's position. CreateTextReader asks the registered classes in turn, and the one that
 * accepts starts reading behind its mark. ReadChars then alternates between DecodeChars, which
 * takes whole characters from the buffer, and FillBuffer, which moves the undecoded rest to the
 * front and reads more. The buffer indexes, the stream offset at the buffer's end and the count of
 * delivered units must change together, since GetPosition and SetPosition rely on them to return
 * to a place.
 */
#include "kivTextReader.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kivLists.h"
#include "kivUTF8.h"
#include "zuUnits.h"

namespace {

constexpr uint8_t MarkUTF16LE[] = {0xFF, 0xFE};
constexpr uint8_t MarkUTF16BE[] = {0xFE, 0xFF};
constexpr uint8_t MarkUTF8[] = {0xEF, 0xBB, 0xBF};

[[noreturn]] void InvalidChar()
{
    throw EInvalidChar();
}

// Widens the ASCII bytes from the start of in (at most count) into out; the
// number widened: it stops before the first byte of 0x80 or more. Sixteen
// bytes at a time with SSE2, else eight.
int32_t WidenAscii(const uint8_t* in, char16_t* out, int32_t count)
{
    int32_t done = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // The mask collects the top bit of each byte, so any value but 0 means a non-ASCII byte in the
    // block; the byte loop at the end then finds it. Pairing each byte with a zero byte widens it:
    // 41 becomes 0x0041. Sixteen units are written only while that much room is left.
    for (; count - done >= 16; done += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + done));
        if (_mm_movemask_epi8(bytes) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done + 8), _mm_unpackhi_epi8(bytes, zero));
    }
#else
    for (; count - done >= 8; done += 8) {
        uint64_t word;
        std::memcpy(&word, in + done, sizeof word);
        // Tests the top bit of all eight bytes at once, which works in either byte order of the
        // machine.
        if ((word & 0x8080808080808080ull) != 0)
            break;
        for (int k = 0; k < 8; ++k)
            out[done + k] = in[done + k];
    }
#endif
    // Finishes the tail shorter than a block, and also the ASCII bytes in front of the one that
    // stopped the block loop.
    while (done < count && in[done] < 0x80) {
        out[done] = in[done];
        ++done;
    }
    return done;
}

// The registry: TReaderInfo items in registration order.
TList* Readers = nullptr;

}  // namespace

// ---- TTextReader --------------------------------------------------------------------

bool TTextReader::CanRead(TStream&)
{
    return false;
}

int32_t TTextReader::RoomFrom(const std::u16string& text, int32_t start, int32_t count)
{
    KivAssert(start >= 1 && static_cast<size_t>(start) <= text.size());
    // Cuts the count to what fits behind start: a text of 10 units with start 8 and count 5 gives
    // 3. The text is never enlarged, so the caller must size it first.
    return std::clamp<int64_t>(count, 0, static_cast<int64_t>(text.size()) - start + 1);
}

// A stream may hand out fewer bytes than asked before its end: read on until
// the mark's length or a read that brings nothing.
bool TTextReader::ReadMark(TStream& stream, const uint8_t* mark, int32_t length)
{
    // The size limits length to 4; the marks used here take 2 or 3. The bytes read stay consumed
    // even when they do not match, and CreateTextReader puts the stream back.
    uint8_t bytes[4] = {};
    int32_t got = 0;
    while (got < length) {
        const int32_t n = stream.Read(bytes, length - got, got);
        if (n <= 0)
            break;
        got += n;
    }
    return got == length && std::memcmp(bytes, mark, size_t(length)) == 0;
}

void TTextReader::SeekStreamTo(int64_t offset)
{
    FStream->SetPosition(offset);
    if (FStream->GetPosition() != offset)
        throw EStreamSeekError();
}

int32_t TTextReader::Skip(int32_t count)
{
    if (count < 1)
        return 0;
    // One scratch text serves all steps, so a long skip needs no more memory than TextSkipStep
    // units.
    std::u16string scratch(size_t(std::min(count, TextSkipStep)), u'\0');
    int32_t done = 0;
    while (done < count) {
        const int32_t step = std::min(count - done, TextSkipStep);
        const int32_t n = ReadChars(scratch, 1, step);
        done += n;
        // A short read means the stream has ended, so the result can be less than the count asked
        // for.
        if (n < step)
            break;
    }
    return done;
}

// ---- TUnicodeReader -----------------------------------------------------------------

TUnicodeReader::TUnicodeReader(TStream* stream)
    : TTextReader(stream), FBuffer(TextReaderBufferSize), FEndOffset(stream ? stream->GetPosition() : 0)
{
}

bool TUnicodeReader::CanRead(TStream& stream)
{
    return ReadMark(stream, MarkUTF16LE, 2);
}

int32_t TUnicodeReader::ReadChars(std::u16string& text, int32_t start, int32_t count)
{
    count = RoomFrom(text, start, count);
    int32_t done = 0;
    while (done < count) {
        done += DecodeChars(text, start + done, count - done);
        // Getting here with units still wanted means that the buffer holds less than one whole
        // character: at most 1 byte for UTF-16 and 3 for UTF-8. That is why FillBuffer always
        // finds room.
        if (done < count && !FillBuffer()) {
            // The stream is at its end but bytes remain that form no whole character; each reader
            // decides through EndWithRest what that means.
            if (FIndex < FFill)
                EndWithRest();
            break;
        }
    }
    FDelivered += done;
    return done;
}

int32_t TUnicodeReader::DecodeChars(std::u16string& text, int32_t start, int32_t count)
{
    // An odd last byte stays in the buffer until its partner arrives. Surrogates are passed on as
    // single units, so a pair may fall into two calls without any extra state.
    const int32_t n = std::min(count, (FFill - FIndex) / 2);
    const uint8_t* in = FBuffer.data() + FIndex;
    char16_t* out = text.data() + (start - 1);
    for (int32_t i = 0; i < n; ++i, in += 2)
        out[i] = char16_t(in[0] | in[1] << 8);
    FIndex += 2 * n;
    return n;
}

bool TUnicodeReader::FillBuffer()
{
    const int32_t rest = FFill - FIndex;
    // The rest is the start of a character whose other bytes are still in the stream, so it must
    // stand directly before them. The ranges may overlap, hence memmove.
    std::memmove(FBuffer.data(), FBuffer.data() + FIndex, size_t(rest));
    FIndex = 0;
    FFill = rest;
    if (!FStream)
        return false;
    const int32_t n = FStream->Read(FBuffer, TextReaderBufferSize - rest, rest);
    if (n <= 0)
        return false;
    FFill += n;
    // Keeps FEndOffset at the stream offset just behind the last buffered byte.
    FEndOffset += n;
    return true;
}

void TUnicodeReader::EmptyBuffer(int64_t offset)
{
    FFill = 0;
    FIndex = 0;
    FEndOffset = offset;
}

TTextPosition* TUnicodeReader::GetPosition()
{
    return New<TUnicodeTextPosition>(this, FDelivered, NextByteOffset(), 0);
}

void TUnicodeReader::SetPosition(TTextPosition* position)
{
    // A null position fails the cast as well and raises the same error as one made by another
    // reader.
    auto* target = dynamic_cast<TUnicodeTextPosition*>(position);
    if (!target || target->Reader() != this)
        throw EIncorrectPositionValue();
    // For one reader the same number of delivered units is the same place, so the stream need not
    // be able to seek here.
    if (target->Delivered() == FDelivered)
        return;
    // The buffered bytes belong to the old place and must go before anything is read at the new
    // one.
    EmptyBuffer(target->Offset());
    SeekStreamTo(target->Offset());
    // A position between two surrogate halves points at the start of the character with a skip of
    // 1: the high half is read again and dropped, which leaves the low half as the next unit.
    if (target->SkipCount() > 0 && Skip(target->SkipCount()) < target->SkipCount())
        throw EStreamSeekError();
    // Set last: the skip re-delivers characters that the position counts.
    FDelivered = target->Delivered();
}

// ---- TUnicodeBEReader -----------------------------------------------------------------

bool TUnicodeBEReader::CanRead(TStream& stream)
{
    return ReadMark(stream, MarkUTF16BE, 2);
}

int32_t TUnicodeBEReader::DecodeChars(std::u16string& text, int32_t start, int32_t count)
{
    const int32_t n = std::min(count, (FFill - FIndex) / 2);
    const uint8_t* in = FBuffer.data() + FIndex;
    char16_t* out = text.data() + (start - 1);
    // The high byte comes first: 20 AC gives 0x20AC.
    for (int32_t i = 0; i < n; ++i, in += 2)
        out[i] = char16_t(in[0] << 8 | in[1]);
    FIndex += 2 * n;
    return n;
}

// ---- TUTF8Reader ------------------------------------------------------------------------

bool TUTF8Reader::CanRead(TStream& stream)
{
    return ReadMark(stream, MarkUTF8, 3);
}

int32_t TUTF8Reader::DecodeChars(std::u16string& text, int32_t start, int32_t count)
{
    // A low half left by the previous call sits in the buffer as ordinary bytes and is read below,
    // so the reader no longer stands inside a pair.
    FSplitPending = 0;
    char16_t* out = text.data() + (start - 1);
    uint8_t* buffer = FBuffer.data();
    int32_t done = 0;
    while (done < count && FIndex < FFill) {
        // A run of ASCII bytes in one go.
        const int32_t run = WidenAscii(buffer + FIndex, out + done, std::min(FFill - FIndex, count - done));
        done += run;
        FIndex += run;
        if (done == count || FIndex == FFill)
            break;
        const uint8_t lead = buffer[FIndex];
        int32_t length;
        uint32_t value;
        // The ASCII run has stopped in front of this byte, so it is 80 to BF here: a continuation
        // byte without a lead byte.
        if (lead < 0xC0)
            InvalidChar();
        else if (lead < 0xE0) {
            length = 2;
            value = lead & 0x1F;
        } else if (lead < 0xF0) {
            length = 3;
            value = lead & 0x0F;
        } else if (lead < 0xF8) {
            length = 4;
            value = lead & 0x07;
        } else
            InvalidChar();  // five- and six-byte forms, FE, FF
        // FIndex stays on the lead byte, so the whole sequence is decoded again after the refill.
        // If the stream ends instead, ReadChars calls EndWithRest, which raises the error.
        if (FFill - FIndex < length)
            break;  // the rest comes with the next refill
        for (int32_t k = 1; k < length; ++k) {
            const uint8_t b = buffer[FIndex + k];
            if ((b & 0xC0) != 0x80)
                InvalidChar();
            // Each continuation byte adds six bits: E2 82 AC starts with 2, becomes 0x82 and ends
            // as 0x20AC.
            value = value << 6 | (b & 0x3F);
        }
        if (value < 0x10000) {
            out[done++] = char16_t(value);
            FIndex += length;
            continue;
        }
        // Four bytes can carry values up to 0x1FFFFF, but a surrogate pair reaches only 0x10FFFF.
        if (value > 0x10FFFF)
            InvalidChar();
        char16_t high;
        char16_t low;
        MakeSurrogates(value, high, low);
        // There is room for this unit, because the loop has already ended if the ASCII run filled
        // the text.
        out[done++] = high;
        if (done < count) {
            out[done++] = low;
            FIndex += length;
            continue;
        }
        // Room for the high half only: the low half goes back into the last
        // three bytes of the sequence and is read next.
        FSplitOffset = NextByteOffset();
        // The offset was taken while FIndex was still on the lead byte; GetPosition needs it,
        // since the bytes rewritten below no longer match the stream.
        FSplitPending = 1;
        FIndex += 1;
        // The low half is written as a three-byte sequence that the branch above decodes like any
        // other. For F0 9F 98 80 the low half is 0xDE00, stored as ED B8 80, and the next call
        // delivers 0xDE00.
        buffer[FIndex] = uint8_t(0xE0 | low >> 12);
        buffer[FIndex + 1] = uint8_t(0x80 | (low >> 6 & 0x3F));
        buffer[FIndex + 2] = uint8_t(0x80 | (low & 0x3F));
    }
    return done;
}

TTextPosition* TUTF8Reader::GetPosition()
{
    if (FSplitPending)
        return New<TUnicodeTextPosition>(this, FDelivered, FSplitOffset, 1);
    return TUnicodeReader::GetPosition();
}

void TUTF8Reader::EmptyBuffer(int64_t offset)
{
    // The pending low half existed only in the dropped buffer; a flag left set would make
    // GetPosition report the old split offset.
    FSplitPending = 0;
    TUnicodeReader::EmptyBuffer(offset);
}

void TUTF8Reader::EndWithRest()
{
    InvalidChar();
}

// ---- the registry -------------------------------------------------------------------------

void RegisterTextReader(const TTextReaderClass& readerClass)
{
    // Created on demand, so a class can be registered whether or not the list exists yet.
    if (!Readers)
        Readers = New<TList>();
    Readers->Add(New<TReaderInfo>(readerClass));
}

TTextReader* CreateTextReader(TStream* stream)
{
    if (!stream || !Readers)
        return nullptr;
    // The first class that accepts wins. The three marks registered below differ in their first
    // byte, so their order among themselves does not affect the choice.
    for (int32_t i = 0; i < Readers->Count(); ++i) {
        const auto& readerClass = static_cast<TReaderInfo*>(Readers->Get(i))->ReaderClass();
        const int64_t position = stream->GetPosition();
        if (readerClass.CanRead(*stream))
            return readerClass.Create(stream);
        // A refused test may have consumed bytes, and the next class has to see the same ones.
        // When no class accepts, the caller gets the stream back where it stood.
        if (stream->GetPosition() != position)
            stream->SetPosition(position);
    }
    return nullptr;
}

namespace {

void InitTextReaders()
{
    RegisterTextReader(TextReaderClassOf<TUnicodeReader>());
    RegisterTextReader(TextReaderClassOf<TUnicodeBEReader>());
    RegisterTextReader(TextReaderClassOf<TUTF8Reader>());
}

void FinishTextReaders()
{
    // The items go first, as they are reached only through the list. With the pointer null
    // afterwards, CreateTextReader returns null instead of using a freed list.
    if (Readers)
        Readers->FreeItems();
    FreeAndNil(Readers);
}

TUnitRegistration Unit(TUnitOrder::kivTextReader, "kivTextReader", InitTextReaders, FinishTextReaders);

}  // namespace
