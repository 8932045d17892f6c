// Fuzz target of the slide object model: any text as the section of one
// slide is read into an object tree, which is laid out at a few times
// (before, inside and after the slide), drawn on the recording drawer,
// preloaded, released and hit-tested at a few points.
//
// What must hold: reading never raises; every frame of every object stays
// finite; drawing raises nothing past the slide; the hit test raises at most
// the projection's own checks (a ray exactly parallel to an object).
// Anything else aborts.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "KivLib/kivTextReader.h"
#include "KivLib/zuExceptions.h"
#include "YalLib2/DrawController/RecordingDrawer.h"
#include "YalLib2/YalClasses/YalObjects.h"
#include "support/SlideTestSupport.h"

namespace {

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "YalObjectsFuzz: %s\n", what);
    std::abort();
}

bool Finite(const TFloatVector3& v)
{
    return std::isfinite(v.X) && std::isfinite(v.Y) && std::isfinite(v.Z);
}

void CheckFrames(TYalObject* object)
{
    const TFloatFrame3D& f = object->ObjectFrame;
    if (!Finite(f.Origin) || !Finite(f.XAxis) || !Finite(f.YAxis) || !Finite(f.ZAxis))
        Fail("a frame is not finite");
    for (TYalObject* child : object->Children)
        CheckFrames(child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TTestShow show;
    show.Pictures[u"a.bmp"] = {16, 8};
    show.Pictures[u"b.bmp"] = {8, 32};
    const std::string text = "[Slide1]\r\n" + std::string(reinterpret_cast<const char*>(data), size);
    try {
        if (!show.Load(text))
            return 0;
    } catch (const EInvalidChar&) {
        return 0;
    }
    // The drawer outlives the slide, whose boxes hand their caches back.
    TRecordingDrawer drawer;
    TOwned<TYalSlide> slide(show.MakeSlide(u"Slide1", 1000, 5000));
    if (!slide)
        return 0;
    drawer.Init(nullptr, {0, 0, 800, 600}, false);
    for (double t : {0.0, 1000.0, 2500.0, 5000.0, 9000.0}) {
        slide->SetTimeAndUpdate(true, t);
        CheckFrames(slide.get());
        slide->PreloadImages(&drawer);
        drawer.DrawItem(slide.get());
        for (TFloatPoint p : {TFloatPoint{400, 300}, TFloatPoint{10, 590}, TFloatPoint{-50, 2000}}) {
            TFloatPoint local;
            try {
                slide->FindObjectAt(p.X, p.Y, nullptr, nullptr, local);
            } catch (const EAbort&) {
                // The projection's check of an object seen edge-on.
            }
        }
    }
    slide->ReleaseImages(&drawer);
    return 0;
}
