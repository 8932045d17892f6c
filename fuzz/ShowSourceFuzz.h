// What the show-model fuzz targets ask of a description they could open: a
// show source over it, which either is made or raises
// EShowDescriptionError with a text (anything else is a fault), and then
// answers every question the engine and the slide loader ask, for slides
// before, inside and past the show, without raising; then the frames the
// player would draw at a few show times are made and drawn on the recording
// drawer (the slide producer, cache and root item), which raises nothing
// either: a slide that cannot be built is left out.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "YalLib2/YalClasses/kivYalSource2.h"
#include "tools/yalprobe/FrameDump.h"

// Asks a made source everything; limits the slides asked to keep a run short.
inline void AskShowSource(TYalSource& source)
{
    constexpr int32_t MostAsked = 64;
    const int32_t count = source.SlideCount();
    for (int32_t i = -2; i < std::min(count, MostAsked) + 2; ++i) {
        TSlideTiming timing;
        source.GetSlideTiming(i, timing);
        if (i >= 0 && count > 0 && (timing.Start > timing.End || timing.EffectTime > timing.End - timing.Start)) {
            std::fprintf(stderr, "ShowSourceFuzz: slide %d has a timing that runs backwards\n", i);
            std::abort();
        }
        const int32_t found = source.SlideAtTime(timing.End);
        if (i >= 0 && count > 0 && found > i) {
            std::fprintf(stderr, "ShowSourceFuzz: the end of slide %d is found in slide %d\n", i, found);
            std::abort();
        }
        source.GetSlideEffect(i);
        double loop = 0;
        source.GetSlideEndAction(i < 0 ? 0 : i, loop);
        std::u16string app;
        source.GetSlideRunApp(i < 0 ? 0 : i, app);
    }
    for (double t : {-1e300, -5.0, 0.0, 0.5, 1e3, 1e9, 1e300})
        source.SlideAtTime(t);
}

// The frames at the start, inside the first slides, far past the end and
// before the lead-in, on the show's screen and on a wide one.
inline void DrawShowFrames(TYalSource& source)
{
    for (double t : {0.0, 2500.0, 1e9, -1e300})
        DumpFrame(&source, t, t == 2500.0 ? TPoint{1920, 1080} : TPoint{});
}

// A source over the description (not owning it); false when it raised
// EShowDescriptionError, whose text must not be empty.
inline bool OpenShowSource(TFileAccessor* accessor, TIniStorage* description)
{
    try {
        TOwned<TYalSource> source(New<TYalSource>(accessor, false, description));
        AskShowSource(*source);
        DrawShowFrames(*source);
        return true;
    } catch (const EShowDescriptionError& e) {
        if (e.Message().empty()) {
            std::fprintf(stderr, "ShowSourceFuzz: a description was refused without a text\n");
            std::abort();
        }
        return false;
    }
}
