// A small BMP writer for the tests of the picture readers: every header
// field can be set, so that files can lie about themselves, and the pixel
// data is written as given (stored rows with their padding, or run-length
// codes).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bmptest {

struct TBmpSpec {
    int32_t Width = 1;
    int32_t Height = 1;  // negative: rows stored top-down
    uint16_t Bits = 24;
    uint32_t Compression = 0;
    uint32_t ColorsUsed = 0;
    uint16_t Planes = 1;
    uint32_t HeaderSize = 40;
    // Colour-table entries 0x00RRGGBB, written as blue, green, red, 0.
    std::vector<uint32_t> Palette;
    // 32-bit masks written behind the header (16-bit BI_BITFIELDS).
    std::vector<uint32_t> Masks;
    // The pixel data exactly as stored.
    std::string Pixels;
    // The header's file size and pixel offset; the true ones when unset.
    std::optional<uint32_t> FileSize;
    std::optional<uint32_t> PixelOffset;
    std::string Type = "BM";
};

inline void Put16(std::string& s, uint32_t v)
{
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}

inline void Put32(std::string& s, uint32_t v)
{
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

inline std::string MakeBmp(const TBmpSpec& spec)
{
    std::string header;
    Put32(header, spec.HeaderSize);
    Put32(header, uint32_t(spec.Width));
    Put32(header, uint32_t(spec.Height));
    Put16(header, spec.Planes);
    Put16(header, spec.Bits);
    Put32(header, spec.Compression);
    Put32(header, uint32_t(spec.Pixels.size()));
    Put32(header, 2835);
    Put32(header, 2835);
    Put32(header, spec.ColorsUsed);
    Put32(header, 0);
    header.resize(spec.HeaderSize >= 40 ? spec.HeaderSize : 40, '\0');
    std::string table;
    for (uint32_t c : spec.Palette)
        Put32(table, c & 0xFFFFFF);
    for (uint32_t m : spec.Masks)
        Put32(table, m);
    const uint32_t offset = spec.PixelOffset.value_or(uint32_t(14 + header.size() + table.size()));
    std::string body = header + table;
    if (14 + body.size() < offset)
        body.resize(offset - 14, '\0');
    body += spec.Pixels;
    std::string file = spec.Type.substr(0, 2);
    Put32(file, spec.FileSize.value_or(uint32_t(14 + body.size())));
    Put32(file, 0);
    Put32(file, offset);
    return file + body;
}

// Stored rows: each row's bytes followed by zeros up to a multiple of 4,
// the rows in file order.
inline std::string StoredRows(const std::vector<std::string>& rows)
{
    std::string out;
    for (const std::string& r : rows) {
        out += r;
        out.append((4 - r.size() % 4) % 4, '\0');
    }
    return out;
}

// The bytes blue, green, red of each colour 0x00RRGGBB.
inline std::string Bgr(const std::vector<uint32_t>& colors)
{
    std::string out;
    for (uint32_t c : colors) {
        out += char(c & 0xFF);
        out += char((c >> 8) & 0xFF);
        out += char((c >> 16) & 0xFF);
    }
    return out;
}

inline std::string Bytes(std::initializer_list<int> values)
{
    std::string out;
    for (int v : values)
        out += char(v);
    return out;
}

// A 24-bit bottom-up BMP whose pixel (x, y) has the colour colorAt (x, y).
template <class F>
std::string Bmp24(int32_t width, int32_t height, F colorAt)
{
    std::vector<std::string> rows;
    for (int32_t m = 0; m < height; ++m) {
        std::vector<uint32_t> row;
        for (int32_t x = 0; x < width; ++x)
            row.push_back(colorAt(x, height - 1 - m) & 0xFFFFFF);
        rows.push_back(Bgr(row));
    }
    TBmpSpec spec;
    spec.Width = width;
    spec.Height = height;
    spec.Pixels = StoredRows(rows);
    return MakeBmp(spec);
}

}  // namespace bmptest
