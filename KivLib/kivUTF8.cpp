/*
 * Converts between UTF-16 units and UTF-8 bytes in two passes: the first counts the output, the
 * second fills a string already allocated at that size. The two passes must agree case by case,
 * because the filling loops do not check the output's bounds. When decoding, the counting pass
 * also checks lead bytes and sequence lengths, which lets the second pass read continuation bytes
 * without testing for the end. Both directions take runs of ASCII in blocks of 8 bytes and handle
 * other characters one by one.
 */
#include "kivUTF8.h"

#include <algorithm>
#include <cstring>

#include "zuExceptions.h"

namespace {

constexpr uint64_t HighBits8 = 0x8080808080808080ull;    // the top bit of eight bytes
constexpr uint64_t NonAscii4 = 0xFF80FF80FF80FF80ull;    // the bits above 0x7F of four units

// Copies the bytes because the position need not be aligned for a 64-bit read. The caller makes
// sure that 8 bytes remain. Byte order does not matter, as each mask repeats the same pattern.
uint64_t Load64(const void* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

[[noreturn]] void InvalidChar()
{
    throw EInvalidUtf8(InvalidUtf8CharText);
}

// The value of a four-byte sequence, continuation bytes not checked.
uint32_t FourByteValue(const uint8_t* p)
{
    return uint32_t(p[0] & 0x07) << 18 | uint32_t(p[1] & 0x3F) << 12 | uint32_t(p[2] & 0x3F) << 6 |
           uint32_t(p[3] & 0x3F);
}

uint32_t Continuation(uint8_t b)
{
    if ((b & 0xC0) != 0x80)
        InvalidChar();
    return b & 0x3F;
}

}  // namespace

std::string WideToUtf8(std::u16string_view text)
{
    const char16_t* in = text.data();
    const size_t n = text.size();
    // Each unit counts one byte, one more from 0x80 and another from 0x800, so 0x20AC counts 3.
    size_t bytes = n;
    for (size_t i = 0; i < n; ++i)
        bytes += size_t(in[i] >= 0x80) + size_t(in[i] >= 0x800);

    std::string result(bytes, '\0');
    auto* out = reinterpret_cast<uint8_t*>(result.data());
    size_t i = 0;
    while (i < n) {
        // Runs of ASCII, four units at a time.
        while (i + 4 <= n && (Load64(in + i) & NonAscii4) == 0) {
            out[0] = uint8_t(in[i]);
            out[1] = uint8_t(in[i + 1]);
            out[2] = uint8_t(in[i + 2]);
            out[3] = uint8_t(in[i + 3]);
            out += 4;
            i += 4;
        }
        // The run may have used up the text, and in[i] would then lie past its end.
        if (i == n)
            break;
        const char16_t c = in[i++];
        if (c < 0x80) {
            *out++ = uint8_t(c);
        } else if (c < 0x800) {
            out[0] = uint8_t(0xC0 | c >> 6);
            out[1] = uint8_t(0x80 | (c & 0x3F));
            out += 2;
        } else {
            // 0x20AC becomes E2 82 AC.
            out[0] = uint8_t(0xE0 | c >> 12);
            out[1] = uint8_t(0x80 | (c >> 6 & 0x3F));
            out[2] = uint8_t(0x80 | (c & 0x3F));
            out += 3;
        }
    }
    return result;
}

size_t Utf8Length(std::string_view text)
{
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    size_t units = 0;
    size_t i = 0;
    while (i < n) {
        while (i + 8 <= n && (Load64(p + i) & HighBits8) == 0) {
            i += 8;
            units += 8;
        }
        if (i == n)
            break;
        const uint8_t b = p[i];
        size_t length;
        if (b < 0x80)
            length = 1;
        else if (b < 0xC0)
            InvalidChar();
        else if (b < 0xE0)
            length = 2;
        else if (b < 0xF0)
            length = 3;
        else if (b < 0xF8)
            length = 4;
        else
            InvalidChar();
        // As i is below n, n - i cannot wrap. This test is what makes p[i + 1] to p[i + 3]
        // readable in Utf8ToWide.
        if (length > n - i)
            InvalidChar();
        // A four-byte sequence needs a pair unless it is an overlong form of
        // a value the decoder stores as one unit.
        units += length == 4 && FourByteValue(p + i) > 0xFFFF ? 2 : 1;
        i += length;
    }
    return units;
}

std::u16string Utf8ToWide(std::string_view text)
{
    // Utf8Length has checked every lead byte and that no sequence runs past
    // the end; this pass checks the continuation bytes.
    std::u16string result(Utf8Length(text), u'\0');
    const auto* p = reinterpret_cast<const uint8_t*>(text.data());
    const size_t n = text.size();
    char16_t* out = result.data();
    size_t i = 0;
    while (i < n) {
        while (i + 8 <= n && (Load64(p + i) & HighBits8) == 0) {
            for (int k = 0; k < 8; ++k)
                out[k] = p[i + k];
            out += 8;
            i += 8;
        }
        if (i == n)
            break;
        // Utf8Length has already rejected 0x80 to 0xBF and everything from 0xF8, so the upper
        // limits alone select the sequence length here.
        const uint8_t b = p[i];
        if (b < 0x80) {
            *out++ = b;
            i += 1;
        } else if (b < 0xE0) {
            *out++ = char16_t((b & 0x1F) << 6 | Continuation(p[i + 1]));
            i += 2;
        } else if (b < 0xF0) {
            *out++ = char16_t((b & 0x0F) << 12 | Continuation(p[i + 1]) << 6 | Continuation(p[i + 2]));
            i += 3;
        } else {
            // Called only for the check. FourByteValue masks the bits itself and so gives the
            // value Utf8Length saw, which keeps the unit count right.
            Continuation(p[i + 1]);
            Continuation(p[i + 2]);
            Continuation(p[i + 3]);
            const uint32_t value = FourByteValue(p + i);
            if (value > 0xFFFF) {
                // A value past U+10FFFF comes from the text, not from a
                // caller's mistake: a visible error with the check's text.
                if (value > 0x10FFFF)
                    throw EInvalidUtf8(IllegalSurrogateRangeText);
                MakeSurrogates(value, out[0], out[1]);
                out += 2;
            } else {
                *out++ = char16_t(value);
            }
            i += 4;
        }
    }
    return result;
}

void MakeSurrogates(uint32_t codePoint, char16_t& high, char16_t& low)
{
    KivAssert(codePoint >= 0x10000 && codePoint <= 0x10FFFF, IllegalSurrogateRangeText);
    // For 0x1F600 the difference is 0xF600, whose upper bits 0x3D give 0xD83D; the low ten bits,
    // 0x200, give 0xDE00. The low half needs no subtraction because the low ten bits of 0x10000
    // are zero.
    high = char16_t(0xD800 + ((codePoint - 0x10000) >> 10));
    low = char16_t(0xDC00 + (codePoint & 0x3FF));
}

std::u16string Utf8BufToWide(const TDynByteArray& buffer, int32_t offset, int32_t count)
{
    KivAssert(offset >= 0 && count >= 0);
    if (size_t(offset) >= buffer.size())
        return {};
    // The offset is below the size here, so the subtraction cannot wrap: 10 bytes, offset 8 and
    // count 5 give 2 bytes. A cut inside a sequence raises EInvalidUtf8.
    const size_t n = std::min(size_t(count), buffer.size() - size_t(offset));
    return Utf8ToWide(std::string_view(reinterpret_cast<const char*>(buffer.data()) + offset, n));
}
