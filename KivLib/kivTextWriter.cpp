/*
 * Encodes UTF-16 text as UTF-16 little endian or UTF-8 into a byte buffer that goes to the stream
 * in large writes. WriteLine, NewLine and WriteBreak end in the virtual WriteText, which makes
 * room with FlushAbove, stores one character's bytes at FFill and moves FFill on. Detach flushes
 * before it lets the stream go, since Flush raises without one.
 */
#include "kivTextWriter.h"

#include <cstring>

namespace {

constexpr uint8_t MarkUTF16LE[] = {0xFF, 0xFE};
constexpr uint8_t MarkUTF8[] = {0xEF, 0xBB, 0xBF};

// The room each encoder keeps for one character: flush above these.
constexpr int32_t UTF16FlushLimit = TextWriterBufferSize - 2;
// FlushAbove lets a fill of exactly 32762 pass, which leaves six bytes; the longest sequence
// stored at once takes four.
constexpr int32_t UTF8FlushLimit = TextWriterBufferSize - 6;

std::u16string_view BreakChars(TLineBreak lineBreak)
{
    switch (lineBreak) {
    case lbLF:
        return u"\n";
    case lbCR:
        return u"\r";
    case lbLFCR:
        return u"\n\r";
    case lbCRLF:
        return u"\r\n";
    default:
        return {};
    }
}

bool IsHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

// ---- TTextWriter -----------------------------------------------------------------------

void TTextWriter::AfterConstruction()
{
    // The mark is written here and not in the constructor, where the virtual WriteBOM would still
    // be the empty base version.
    TCommonObject::AfterConstruction();
    if (FStream)
        WriteBOM();
}

void TTextWriter::Dispose()
{
    // The virtual call lets a buffering writer flush while its buffer and stream are still in
    // place.
    Detach();
    TCommonObject::Dispose();
}

void TTextWriter::Detach()
{
    FStream = nullptr;
}

void TTextWriter::WriteLine(std::u16string_view text)
{
    WriteText(text, lbCRLF);
}

void TTextWriter::NewLine()
{
    WriteBreak(lbCRLF);
}

void TTextWriter::WriteBreak(TLineBreak lineBreak)
{
    const std::u16string_view chars = BreakChars(lineBreak);
    // Passing lbNone ends the mutual recursion, as WriteText calls WriteBreak for the other
    // breaks.
    if (!chars.empty())
        WriteText(chars, lbNone);
}

// ---- TUnicodeWriter ----------------------------------------------------------------------

TUnicodeWriter::TUnicodeWriter(TStream* stream) : TTextWriter(stream), FBuffer(TextWriterBufferSize) {}

void TUnicodeWriter::WriteBOM()
{
    WriteBytes(MarkUTF16LE, 2);
}

void TUnicodeWriter::Detach()
{
    // When this flush raises, the stream stays attached and the unwritten bytes stay buffered.
    if (FFill > 0)
        Flush();
    TTextWriter::Detach();
}

// A short write drops only the bytes the stream took, so that a later flush
// neither loses nor repeats any.
void TUnicodeWriter::Flush()
{
    // Checked before the fill, so without a stream even an empty buffer raises.
    if (!FStream)
        throw EStreamWriteError();
    const int32_t written = FFill > 0 ? FStream->Write(FBuffer, FFill, 0) : 0;
    if (written < FFill) {
        if (written > 0) {
            std::memmove(FBuffer.data(), FBuffer.data() + written, size_t(FFill - written));
            FFill -= written;
        }
        throw EStreamWriteError();
    }
    FFill = 0;
}

void TUnicodeWriter::WriteBytes(const uint8_t* bytes, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        FBuffer[size_t(FFill++)] = bytes[i];
        if (FFill == TextWriterBufferSize)
            Flush();
    }
}

void TUnicodeWriter::WriteText(std::u16string_view text, TLineBreak lineBreak)
{
    for (char16_t c : text) {
        FlushAbove(UTF16FlushLimit);
        // Low byte first: U+20AC is stored as AC 20.
        FBuffer[size_t(FFill)] = uint8_t(c);
        FBuffer[size_t(FFill + 1)] = uint8_t(c >> 8);
        FFill += 2;
    }
    if (lineBreak != lbNone)
        WriteBreak(lineBreak);
}

// ---- TUTF8Writer --------------------------------------------------------------------------

void TUTF8Writer::WriteBOM()
{
    WriteBytes(MarkUTF8, 3);
}

void TUTF8Writer::WriteText(std::u16string_view text, TLineBreak lineBreak)
{
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t value = text[i];
        // A pair is joined only within one call; a high half that ends the text falls through to
        // the three-byte form. When the next unit is no low half, the characters before it are
        // already buffered and stay there.
        if (IsHighSurrogate(char16_t(value)) && i + 1 < text.size()) {
            const char16_t low = text[++i];
            if (!IsLowSurrogate(low))
                throw EInvalidChar();
            // Each half carries ten bits: D83D DE00 gives 0x3D << 10 | 0x200 = 0xF600, plus
            // 0x10000 is U+1F600, written below as F0 9F 98 80.
            value = 0x10000 + ((value & 0x3FF) << 10 | (low & 0x3FF));
        }
        FlushAbove(UTF8FlushLimit);
        uint8_t* out = FBuffer.data() + FFill;
        if (value < 0x80) {
            out[0] = uint8_t(value);
            FFill += 1;
        } else if (value < 0x800) {
            out[0] = uint8_t(0xC0 | value >> 6);
            out[1] = uint8_t(0x80 | (value & 0x3F));
            FFill += 2;
        } else if (value < 0x10000) {
            out[0] = uint8_t(0xE0 | value >> 12);
            out[1] = uint8_t(0x80 | (value >> 6 & 0x3F));
            out[2] = uint8_t(0x80 | (value & 0x3F));
            FFill += 3;
        } else {
            out[0] = uint8_t(0xF0 | value >> 18);
            out[1] = uint8_t(0x80 | (value >> 12 & 0x3F));
            out[2] = uint8_t(0x80 | (value >> 6 & 0x3F));
            out[3] = uint8_t(0x80 | (value & 0x3F));
            FFill += 4;
        }
    }
    if (lineBreak != lbNone)
        WriteBreak(lineBreak);
}
