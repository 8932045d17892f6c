// JPEG files for the tests and benchmarks of the JPEG loader, made with the
// same library's compressor, and a few markers found in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace jpegtest {

struct TJpegSpec {
    int32_t Width = 16;
    int32_t Height = 16;
    bool Grey = false;
    int Quality = 90;
    bool Progressive = false;
    // 2 x 2 chroma subsampling (the cameras' usual); 1 x 1 otherwise.
    bool Subsampled = true;
};

// The file of a picture whose pixel (x, y) is colorAt (x, y) (0x00RRGGBB;
// for a grey picture the low byte).
inline std::string Compress(const TJpegSpec& spec, const std::function<uint32_t(int32_t, int32_t)>& colorAt)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = JDIMENSION(spec.Width);
    info.image_height = JDIMENSION(spec.Height);
    info.input_components = spec.Grey ? 1 : 3;
    info.in_color_space = spec.Grey ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, spec.Quality, TRUE);
    if (!spec.Grey && !spec.Subsampled)
        for (int c = 0; c < 3; ++c)
            info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    if (spec.Progressive)
        jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(size_t(spec.Width) * size_t(info.input_components));
    while (info.next_scanline < info.image_height) {
        const int32_t y = int32_t(info.next_scanline);
        for (int32_t x = 0; x < spec.Width; ++x) {
            const uint32_t c = colorAt(x, y);
            if (spec.Grey) {
                row[size_t(x)] = JSAMPLE(c & 0xFF);
            } else {
                row[size_t(3 * x)] = JSAMPLE(c >> 16);
                row[size_t(3 * x + 1)] = JSAMPLE(c >> 8);
                row[size_t(3 * x + 2)] = JSAMPLE(c);
            }
        }
        JSAMPROW p = row.data();
        jpeg_write_scanlines(&info, &p, 1);
    }
    jpeg_finish_compress(&info);
    std::string file(reinterpret_cast<const char*>(buffer), size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return file;
}

// A picture with smooth areas, edges and fine detail, as photographs have.
inline uint32_t PhotoLike(int32_t x, int32_t y)
{
    const uint32_t r = uint32_t((x * 255) / 997) & 0xFF;
    const uint32_t g = uint32_t(((x / 7) ^ (y / 5)) * 13) & 0xFF;
    const uint32_t b = uint32_t((y * 3 + ((x * y) >> 6)) & 0xFF);
    return (r << 16) | (g << 8) | b;
}

// The offsets of every marker 0xFF code in the file (stuffed bytes and
// fill bytes are no markers).
inline std::vector<size_t> MarkerOffsets(const std::string& file, uint8_t code)
{
    std::vector<size_t> out;
    for (size_t i = 0; i + 1 < file.size(); ++i)
        if (uint8_t(file[i]) == 0xFF && uint8_t(file[i + 1]) == code)
            out.push_back(i);
    return out;
}

}  // namespace jpegtest
