// The button generator. A button style is a folder holding a template
// ("btn.ini") and part pictures; for each of the three states the template
// names nine parts (four corners, four edges, the centre), each a rectangle
// of a part picture. A button of any width is composed from them (corners
// copied, edges and centre stretched across by repeating one column; the
// height is the template's), tinted by hue, saturation and lightness, and
// named "Button: " for the shared picture cache. A part that cannot be used
// gives an error picture instead: its text, yellow on blue.
//
// The part pictures are cached once for the program (TButtonPartCache),
// keyed by the source that loaded them (one per producer host, that is per
// open show) and their full path; a failed load is not cached, so the next
// button asks again. The cache frees its pictures at program end.
//
// Bounds: a part rectangle is clipped to its part picture and every pixel
// to the button, whatever the template says; a width below 1, or a button
// too large for a bitmap, makes no picture.
//
// Ownership: the host owns its producers; a producer owns its text
// producer (for the error pictures); pictures from the cache stay the
// cache's; RenderButton returns a new picture the caller frees.
//
// Threads: the part cache has its own lock, held while a part is looked up
// and loaded. The error pictures are drawn under the text producer's lock
// (kivTextProducer2). A producer renders on one thread at a time (the picture cache
// makes each picture once); the host is used by the thread that builds
// slides.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/Graphics/kivImage.h"
#include "KivLib/kivIniStorage.h"
#include "KivLib/kivStream.h"
#include "KivLib/zuTypes.h"
#include "YalLib2/DrawController/kivDrawManager2.h"
#include "YalLib2/Yal_DropShadow.h"
#include "YalLib2/Yal_ImageNames.h"
#include "YalLib2/Yal_PictureLoader.h"

// The template's file name inside a style folder.
inline constexpr char16_t ButtonTemplateName[] = u"btn.ini";
// The texts of the error pictures.
inline constexpr char16_t ButtonCacheGoneText[] = u"FileOpenError";
inline constexpr char16_t ButtonBadPartText[] = u"Incorrect Image: ";
// The error picture's colours: opaque yellow on opaque blue.
constexpr uint32_t ButtonErrorTextColor = 0xFFFFFF00;
constexpr uint32_t ButtonErrorBackColor = 0xFF0000FF;

constexpr int32_t ButtonStateCount = 3;
constexpr int32_t ButtonPartsPerState = 9;
// The parts of one state, in the order of the template's table.
enum TButtonPart : int32_t {
    bpLeftTop,
    bpTop,
    bpRightTop,
    bpRight,
    bpRightBottom,
    bpBottom,
    bpLeftBottom,
    bpLeft,
    bpCenter
};
// The template's sections per state and keys per part.
extern const std::array<std::u16string_view, ButtonStateCount> ButtonStateSections;
extern const std::array<std::u16string_view, ButtonPartsPerState> ButtonPartKeys;
inline constexpr char16_t ButtonTextSection[] = u"TextParams";

// A part: a rectangle of a part picture, X2 and Y2 exclusive.
struct TBtnIniString {
    std::u16string FileName;
    int32_t X1 = 0;
    int32_t Y1 = 0;
    int32_t X2 = 0;
    int32_t Y2 = 0;
};

class TButtonProducer : public TCommonObject {
public:
    // Unloaded; the source identifies the host's shows in the part cache.
    TButtonProducer(const TPictureLoader& loader, const TStopProgressEvent& onProgress, uint64_t source);
    // Frees the text producer.
    void Dispose() override;

    // Reads the stream as an ini text and the template from it; sets Name;
    // Loaded from then on. False (and still unloaded) when the text cannot
    // be read.
    bool LoadTemplate(TStream* stream, const std::u16string& styleName);
    // All 27 parts, the text parameters, DefaultWidth and Height.
    void ReadTemplate(TIniStorage* ini);

    // A new picture width x Height of the state (0 normal, 1 hover, 2
    // click) tinted by hue (degrees), saturation and lightness (percent):
    // the error picture for a part that cannot be used or any other state,
    // nil for an unloaded producer or a size no bitmap can have.
    TImage* RenderButton(int32_t state, int32_t width, int32_t hue, int32_t saturation, int32_t lightness);
    // The error picture of the text: one line in the default font
    // parameters, ButtonErrorTextColor on ButtonErrorBackColor, at scale 1.
    TImage* RenderTextPicture(const std::u16string& text);

    const std::array<TBtnIniString, ButtonStateCount * ButtonPartsPerState>& Parts() const { return FParts; }
    TFColor TextColor{};
    float BtnOffset = 0;
    float BtnMinWidth = 0;
    // TImageFiltering: "Nearest", "Bilinear" or "Default".
    uint8_t Filtering = ifDefault;
    int32_t DefaultWidth = 0;
    int32_t Height = 0;
    std::u16string Name;
    bool Loaded = false;

private:
    // A part picture of the style from the cache, loaded on first use; nil
    // when it cannot be loaded. The picture stays the cache's.
    TImage* GetPartPicture(const std::u16string& fileName);

    std::array<TBtnIniString, ButtonStateCount * ButtonPartsPerState> FParts;
    // Owned; draws the error pictures.
    TTextProducer* FTextProducer;
    TPictureLoader FLoader;
    TStopProgressEvent FOnProgress;
    uint64_t FSource;
};

class TButtonProducerHost : public TCommonObject {
public:
    TButtonProducerHost();
    // Frees the producers and drops the host's part pictures from the cache.
    void Dispose() override;

    // The newest producer of that style name (exact comparison); else a new
    // unloaded one with the host's Loader and OnProgress.
    TButtonProducer* GetProducer(const std::u16string& styleName);

    TPictureLoader Loader;
    TStopProgressEvent OnProgress;

private:
    std::vector<TOwned<TButtonProducer>> FProducers;
    // This host's key in the part cache.
    uint64_t FSource;
};

// The program's part cache.
namespace ButtonPartCache {
// The picture of the source and path: cached, or loaded through the loader
// and cached when the load succeeds; nil when it fails or the cache is gone
// (program end). The picture stays the cache's.
TImage* Get(uint64_t source, const std::u16string& path, const TPictureLoader& loader);
// Frees the source's pictures.
void Drop(uint64_t source);
// False after the program's end has freed the cache.
bool Exists();
// The number of pictures held (for tests).
size_t Count();
}  // namespace ButtonPartCache
