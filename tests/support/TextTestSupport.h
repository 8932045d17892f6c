// What the text reader and parser tests stand on: byte texts in the four
// encodings, a stream that hands out its bytes in small pieces, and readers
// drained in steps of a chosen size.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "KivLib/kivTextReader.h"
#include "support/StreamTestSupport.h"

// A memory stream whose reads give at most Piece bytes, so that characters
// arrive split at every possible place; it can refuse to move backwards.
class TDribbleStream : public TProbeStream {
public:
    int32_t Piece = 1;
    bool NoSeekBack = false;

    int32_t Read(std::span<uint8_t> buffer, int32_t count, int32_t offset) override
    {
        return TProbeStream::Read(buffer, std::min(count, Piece), offset);
    }
    void SetPosition(int64_t position) override
    {
        if (!NoSeekBack || position >= GetPosition())
            TProbeStream::SetPosition(position);
    }
};

inline TOwned<TDribbleStream> DribbleWith(const std::string& bytes, int32_t piece)
{
    auto s = MakeOwned<TDribbleStream>();
    s->WriteAnsiString(bytes);
    s->SetPosition(0);
    s->Piece = piece;
    return s;
}

// The units low byte first (or high byte first).
inline std::string Utf16LE(std::u16string_view text)
{
    std::string s;
    for (char16_t c : text) {
        s += char(c & 0xFF);
        s += char(c >> 8);
    }
    return s;
}

inline std::string Utf16BE(std::u16string_view text)
{
    std::string s;
    for (char16_t c : text) {
        s += char(c >> 8);
        s += char(c & 0xFF);
    }
    return s;
}

inline const std::string MarkLE = "\xFF\xFE";
inline const std::string MarkBE = "\xFE\xFF";
inline const std::string MarkUTF8 = "\xEF\xBB\xBF";

// Everything the reader delivers, asked for in steps of the given size.
inline std::u16string DrainReader(TTextReader& reader, int32_t step)
{
    std::u16string all;
    std::u16string piece(size_t(step), u'\0');
    for (;;) {
        const int32_t n = reader.ReadChars(piece, 1, step);
        all.append(piece, 0, size_t(n));
        if (n < step)
            return all;
    }
}

// Reads the first at characters of the text, takes the position, reads the
// rest, returns to the position and reads the rest again.
inline void ExpectReturnTo(TTextReader& reader, const std::u16string& text, int32_t at)
{
    std::u16string head(size_t(std::max(at, 1)), u'\0');
    if (at > 0) {
        ASSERT_EQ(reader.ReadChars(head, 1, at), at);
    }
    TOwned<TTextPosition> mark(reader.GetPosition());
    EXPECT_EQ(DrainReader(reader, 4), text.substr(size_t(at))) << "at " << at;
    reader.SetPosition(mark.get());
    EXPECT_EQ(reader.Delivered(), at);
    EXPECT_EQ(DrainReader(reader, 4096), text.substr(size_t(at))) << "again at " << at;
}

// The text repeated.
inline std::u16string Repeat(std::u16string_view unit, size_t times)
{
    std::u16string s;
    for (size_t i = 0; i < times; ++i)
        s += unit;
    return s;
}
