// The BMP reader: Windows BMP files (also the inflated payload of a packed
// bitmap) from a stream into a TDirectBitmap.
//
// What it reads: 1-, 4- and 8-bit palette pictures (uncompressed, or run-
// length coded: RLE8 for 8 bits, RLE4 for 4 bits) become "R8G8B8"; 16-bit
// pictures keep their pixel values as "X1R5G5B5" (BI_RGB, or BI_BITFIELDS
// with the 5-5-5 masks) or "R5G6B5" (BI_BITFIELDS with the 5-6-5 masks); 24-
// bit pictures are "R8G8B8"; 32-bit pictures (BI_RGB or BI_BITFIELDS) are
// "A8R8G8B8", their fourth byte kept as alpha. Rows stored bottom-up
// (positive height) or top-down (negative height) both come out with row 0
// at the top. The info header is read as the 40-byte BITMAPINFOHEADER;
// larger headers (V4, V5) are accepted and their extra fields ignored, the
// colour table or masks read right behind the whole header.
//
// Bounds: every size is computed in 64-bit arithmetic and checked before
// anything is allocated: a picture whose bitmap would hold more than
// MaxBitmapBytes bytes (or whose run-length index buffer would) is refused,
// as are a header shorter than 40 bytes, a file shorter than its header says
// and a palette picture whose rows the stream cannot hold. The colour table
// has at most 2^bits entries whatever the header claims. Rows of 16, 24 and
// 32 bits that the stream holds only in part are kept, the missing bytes
// zero (a cut-off download still shows what arrived).
//
// Failures: malformed data never raises; the reader answers nil and puts the
// stream back to where it started. Exceptions of the stream itself (a read
// error of a file) pass out, the position put back as far as the stream
// allows. The caller owns the bitmap returned.
//
// Threads: no shared state; one stream is read by one thread at a time.
#pragma once

#include <cstdint>
#include <span>

#include "KivLib/Graphics/FastDIB.h"
#include "KivLib/Graphics/kivBitmap.h"
#include "KivLib/kivStream.h"

// "BM", the type of a BMP file, as the little-endian 16-bit value it is read as.
constexpr uint16_t BmpFileType = 0x4D42;
// The file header and the 40-byte info header, the most a reader must see of
// a file before it knows the picture's layout.
constexpr int32_t BmpHeadersSize = int32_t(BmpFileHeaderSize + BitmapInfoHeaderSize);
// The compressions beyond BI_BITFIELDS that a header may name: 4 (JPEG) and
// 5 (PNG) inside the BMP. Nothing here decodes them; 6 and above are refused.
constexpr uint32_t BI_JPEG_VALUE = 4;
constexpr uint32_t BI_PNG_VALUE = 5;

// The colour masks of the two 16-bit layouts.
constexpr uint32_t Mask555Red = 0x7C00;
constexpr uint32_t Mask555Green = 0x3E0;
constexpr uint32_t Mask565Red = 0xF800;
constexpr uint32_t Mask565Green = 0x7E0;
constexpr uint32_t Mask16Blue = 0x1F;

// A new bitmap from the BMP file at the stream's position, or nil.
TDirectBitmap* ReadBmpBitmap(TStream& stream);

// Expands run-length data from the stream's position into one palette index
// per pixel: indices holds rows x width bytes, rows counted in file order,
// pixels placed at row x width + x. A run or literal block must fit in the
// buffer there; a delta moves x and row; an end-of-row code moves to the
// start of the next row. True when every row is done or the end-of-picture
// code is read; false when a block does not fit or the data ends first
// (what was written until then stays).
bool DecodeBmpRle8(TStream& stream, std::span<uint8_t> indices, int32_t width, int32_t rows);
// The same with 4-bit indices: a run alternates the high and the low nibble
// of its value, literal blocks are nibbles, high first.
bool DecodeBmpRle4(TStream& stream, std::span<uint8_t> indices, int32_t width, int32_t rows);

// The most bytes of a BMP file the reader can ever use, from its first
// BmpHeadersSize bytes: the end of its pixel data (for run-length data the
// longest coding the picture can need: two bytes per pixel and per row end,
// and the end code), or the file size the header gives when that is larger
// but no more than twice the pixel data's end (trailing bytes a writer
// added). False when the reader would refuse the file on these headers
// alone. A consumer that produces the file's bytes (the inflater of a packed
// bitmap) stops there.
bool BmpReadBound(std::span<const uint8_t> headers, int64_t& bound);
