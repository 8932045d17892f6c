// demoshow: builds the demo show. It draws the demo's pictures itself
// (gradients and patterns, written as JPEG with libjpeg-turbo and as BMP by
// the tests' writers), takes the description tools/demoshow/Project.yal and
// packs both behind a program as a show container, every pack method used
// once at least:
//
//   demoshow PROJECT PROGRAM OUTPUT
//
// Every "picture=pictures\..." of the description must be one this tool
// draws; it stops with a message naming any it does not know.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "KivLib/Graphics/BmpTestSupport.h"
#include "KivLib/Graphics/JpegTestSupport.h"
#include "KivLib/kivUTF8.h"
#include "support/ShowBuilder.h"

namespace {

// The landscape size shared by the pictures; the portrait one swaps the two.
constexpr int32_t Width = 640;
constexpr int32_t Height = 480;
constexpr double Pi = 3.14159265358979323846;

using TColorAt = std::function<uint32_t(int32_t, int32_t)>;

uint32_t Rgb(double r, double g, double b)
{
    // A channel is clamped to 0..1 before it is scaled, so it cannot spill into its neighbour: 0.5
    // gives 127.5, rounded to 128, and 1.7 gives 255.
    auto c = [](double v) { return static_cast<uint32_t>(std::lround(std::fmin(std::fmax(v, 0.0), 1.0) * 255)); };
    return c(r) << 16 | c(g) << 8 | c(b);
}

// Blends each channel by itself, from a at t = 0 to b at t = 1: halfway from 000010 to 102050 is
// 081030. Since t is not clamped, callers must keep it within 0..1, or a channel could leave its
// byte and damage the others.
uint32_t Mix(uint32_t a, uint32_t b, double t)
{
    auto ch = [&](int shift) {
        const double x = (a >> shift) & 0xFF;
        const double y = (b >> shift) & 0xFF;
        return static_cast<uint32_t>(std::lround(x + (y - x) * t)) << shift;
    };
    return ch(16) | ch(8) | ch(0);
}

// Holds no pixels, only a size and a function from a position to 0xRRGGBB; the colours are worked
// out when the picture is encoded.
struct TPicture {
    int32_t Width;
    int32_t Height;
    TColorAt ColorAt;
};

// The demo's pictures by file name.
std::map<std::string, TPicture> Pictures()
{
    // Doubles, so that y / h is a fraction and not an integer division giving 0. The functions
    // that need them capture copies, because they are called after this function has returned.
    const double w = Width;
    const double h = Height;
    std::map<std::string, TPicture> p;
    p["01-dawn.jpg"] = {Width, Height, [=](int32_t x, int32_t y) {
                            // The distance from the sun's centre (448, 360), measured in sun radii
                            // of 86.4 pixels. Below 1 its square blends the pale centre into the
                            // sky, so the disc has no hard rim.
                            const double sun = std::hypot(x - w * 0.7, y - h * 0.75) / (h * 0.18);
                            const uint32_t sky = Mix(0x2A3B8F, 0xF7A35C, y / h);
                            return sun < 1 ? Mix(0xFFF4C2, sky, sun * sun) : sky;
                        }};
    p["02-rings.jpg"] = {Width, Height, [=](int32_t x, int32_t y) {
                             const double r = std::hypot(x - w / 2, y - h / 2);
                             return Mix(0x103050, 0x60C0F0, 0.5 + 0.5 * std::sin(r / 9));
                         }};
    p["03-checker.bmp"] = {Width, Height, [](int32_t x, int32_t y) {
                               // Squares of 40 pixels, light where the column and row numbers add
                               // up to an odd number: (45, 10) gives 1 + 0 and is light.
                               return ((x / 40 + y / 40) % 2) ? 0xE8E8E8u : 0x303848u;
                           }};
    p["04-stripes.jpg"] = {Width, Height, [](int32_t x, int32_t y) {
                               static const uint32_t colours[] = {0xD94F4F, 0xF2A541, 0xF2E94E, 0x5BBA6F, 0x3F88C5,
                                                                  0x7A4FBF};
                               // The sum x + y is constant along a diagonal, so each colour fills
                               // a slanting band 53 wide and the six start again at 318.
                               return colours[((x + y) / 53) % 6];
                           }};
    p["05-dusk.jpg"] = {Width, Height, [=](int32_t x, int32_t y) {
                            // One full wave across the width, between 0.62 and 0.78 of the height.
                            // The sky is divided by this line and not by h, so its gradient ends
                            // exactly at the hill.
                            const double hill = h * (0.7 + 0.08 * std::sin(x / w * 2 * Pi));
                            return y > hill ? 0x1C2A1Cu : Mix(0xF06A3C, 0x301850, y / hill);
                        }};
    p["06-grid.jpg"] = {Width, Height, [](int32_t x, int32_t y) {
                            return (x % 32 < 2 || y % 32 < 2) ? 0x40E0A0u : 0x102018u;
                        }};
    // Stored upright; [RotationState] turns it a quarter to the right.
    p["07-portrait.jpg"] = {Height, Width, [=](int32_t x, int32_t y) {
                                // With the sides swapped, x runs to 479 and y to 639, so x goes
                                // with h and y with w to stay below 1.
                                return Rgb(x / h, 0.3, y / w);
                            }};
    p["08-waves.jpg"] = {Width, Height, [=](int32_t x, int32_t y) {
                             const double wave = h / 2 + 40 * std::sin(x / 50.0) + 20 * std::sin(x / 17.0);
                             return y > wave ? Mix(0x1E6091, 0x0B1D33, (y - wave) / h) : Mix(0xBFE3F2, 0x74B3CE, y / h);
                         }};
    p["09-diamonds.bmp"] = {Width, Height, [](int32_t x, int32_t y) {
                                // The sum of the distances to the middle of an 80 pixel tile;
                                // equal sums form a diamond.
                                const int32_t d = std::abs(x % 80 - 40) + std::abs(y % 80 - 40);
                                return d < 30 ? 0xC03060u : 0xF0D0E0u;
                            }};
    p["10-spiral.jpg"] = {Width, Height, [=](int32_t x, int32_t y) {
                              const double a = std::atan2(y - h / 2, x - w / 2);
                              const double r = std::hypot(x - w / 2, y - h / 2);
                              // Three arms. The factor on the angle must be whole, or a seam would
                              // show on the left where atan2 jumps from Pi to -Pi.
                              return Mix(0x202020, 0xF0C020, 0.5 + 0.5 * std::sin(a * 3 + r / 12));
                          }};
    p["11-sunburst.jpg"] = {Width, Height, [=](int32_t x, int32_t y) {
                                const double a = std::atan2(y - h, x - w / 2);
                                // The centre lies just below the last row, so y - h is negative
                                // and the angle lies between -Pi and 0. That gives sectors -12 to
                                // -1, twelve rays; an odd one leaves the remainder -1, which still
                                // counts as true.
                                return (static_cast<int>(std::floor(a * 12 / Pi)) % 2) ? 0xFFB000u : 0xFF6000u;
                            }};
    p["12-night.jpg"] = {Width, Height, [=](int32_t x, int32_t y) {
                             // A fixed hash places the stars, so every run draws the same sky. The
                             // unsigned multiplication may wrap, and about one pixel in 997
                             // becomes white.
                             const uint32_t hash = (uint32_t(x) * 73856093u) ^ (uint32_t(y) * 19349663u);
                             if (hash % 997 == 0)
                                 return 0xFFFFFFu;
                             return Mix(0x000010, 0x102050, y / h);
                         }};
    return p;
}

[[noreturn]] void Fail(const std::string& problem)
{
    std::fprintf(stderr, "demoshow: %s\n", problem.c_str());
    // Ends the whole program, so callers need no error path after it.
    std::exit(2);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        Fail("cannot read " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Encode(const std::string& name, const TPicture& picture)
{
    // The ending of the name chooses the format, in lower case only; any other name is encoded as
    // JPEG.
    if (name.size() > 4 && name.substr(name.size() - 4) == ".bmp")
        return bmptest::Bmp24(picture.Width, picture.Height, picture.ColorAt);
    jpegtest::TJpegSpec spec;
    spec.Width = picture.Width;
    spec.Height = picture.Height;
    spec.Quality = 88;
    return jpegtest::Compress(spec, picture.ColorAt);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4)
        Fail("usage: demoshow PROJECT PROGRAM OUTPUT");
    const std::string project = ReadFile(argv[1]);
    const std::map<std::string, TPicture> pictures = Pictures();

    std::vector<TShowEntry> entries;
    entries.push_back({u"Project.yal", project, 1});
    // The pictures the description names, each once.
    std::istringstream lines(project);
    std::string line;
    std::map<std::string, bool> stored;
    const std::string prefix = "picture=pictures\\";
    int index = 0;
    while (std::getline(lines, line)) {
        // The project was read in binary, so a Windows line end leaves a carriage return that
        // would become part of the name and make the lookup fail.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Searching backwards from position 0 can match only at the start of the line.
        if (line.rfind(prefix, 0) != 0)
            continue;
        const std::string name = line.substr(prefix.size());
        // Looking up a new name adds it as false, so only a picture already packed is skipped.
        if (stored[name])
            continue;
        const auto it = pictures.find(name);
        if (it == pictures.end())
            Fail("the description names a picture this tool does not draw: " + name);
        // The index below advances only for a new picture: the first three get methods 0, 1 and 2
        // and the fourth 0 again, however often names repeat.
        stored[name] = true;
        // Stored, raw deflate and enciphered in turn.
        entries.push_back({u"pictures\\" + Utf8ToWide(name), Encode(name, it->second),
                           static_cast<uint8_t>(index++ % 3)});
    }
    // The title picture is reached through [FileMap] only.
    if (!stored["01-dawn.jpg"]) {
        entries.push_back({u"pictures\\01-dawn.jpg", Encode("01-dawn.jpg", pictures.at("01-dawn.jpg")), 0});
    }

    TShowBuildOptions options;
    options.Program = ReadFile(argv[2]);
    options.Version = u"YalViewer5 demo 1";
    const std::string show = BuildShowFile(options, entries);
    std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
    out.write(show.data(), static_cast<std::streamsize>(show.size()));
    // A stream that failed to open or to write stays failed, so this one check after the flush
    // covers both.
    if (!out.flush())
        Fail(std::string("cannot write ") + argv[3]);
    // The description is an entry too, so it is taken off the picture count.
    std::printf("demoshow: %s: %zu pictures, %zu bytes\n", argv[3], entries.size() - 1, show.size());
    return 0;
}
