/*
 * Renders one moment of a show into lines of text, with small helpers that print times and settle
 * the screen size. The dump sets up a slide producer with a fixed time and a screen, lets the
 * cache build its slides, hands the containers to a root item and draws that once into a recording
 * drawer. The names given to the slides while the containers are gathered are what later makes the
 * item list readable. The screen size comes from the caller or, failing that, from the show's main
 * section.
 */
#include "tools/yalprobe/FrameDump.h"

#include <charconv>
#include <cstdio>

#include "KivLib/kivIniUtils.h"
#include "YalLib2/DrawController/RecordingDrawer.h"
#include "YalLib2/YalClasses/YalObjects.h"
#include "YalLib2/YalClasses/YalRootItem.h"
#include "YalLib2/YalClasses/kivYalShowOptions.h"
#include "YalLib2/YalClasses/kivYalSlideUtils3.h"
#include "YalLib2/YalClasses/kivYalSource2.h"

namespace {

// The player shows the slide inside the screen, at full size.
constexpr bool DumpFillsScreen = false;
constexpr float DumpScreenPercent = 100;

std::string SlideName(int32_t slideNumber)
{
    return slideNumber < 0 ? "lead-in" : "slide " + std::to_string(slideNumber);
}

}  // namespace

std::string MsText(double ms)
{
    // Rounds to whole ms, so 4250.4 gives "4250"; snprintf cuts a text longer than 47 characters
    // instead of overrunning the buffer.
    char text[48];
    std::snprintf(text, sizeof text, "%.0f", ms);
    return text;
}

TPoint ShowScreenSize(TYalSource* source)
{
    TIniSection* main = source->MainSectionOf();
    const int32_t width = main ? IniReadInteger(main, ScreenWidthOption, 0) : 0;
    const int32_t height = main ? IniReadInteger(main, ScreenHeightOption, 0) : 0;
    // The two sides stand or fall together: a show with width 800 and no height gets the default
    // size, not 800 x 480.
    if (width <= 0 || height <= 0 || width > MaxDumpScreenSide || height > MaxDumpScreenSide)
        return DefaultDumpScreen;
    return {width, height};
}

bool ParseScreenSize(const std::string& text, TPoint& size)
{
    const size_t x = text.find('x');
    if (x == std::string::npos)
        return false;
    // The number must fill its whole span: from_chars reports an empty span or an overflow as an
    // error and takes no leading space or plus sign, and end == last refuses trailing text.
    // "640x480x2" fails because the second number stops at the second x.
    auto number = [](const char* first, const char* last, int32_t& value) {
        const auto [end, error] = std::from_chars(first, last, value);
        return error == std::errc{} && end == last && value >= 1 && value <= MaxDumpScreenSide;
    };
    // Parsed into a local first, so size keeps its old value when either side is refused.
    TPoint parsed;
    if (!number(text.data(), text.data() + x, parsed.X) ||
        !number(text.data() + x + 1, text.data() + text.size(), parsed.Y))
        return false;
    size = parsed;
    return true;
}

std::vector<std::string> DumpFrame(TYalSource* source, double time, TPoint screen)
{
    if (screen.X <= 0 || screen.Y <= 0)
        screen = ShowScreenSize(source);
    // The drawer outlives the slides, whose boxes hand their caches back.
    TRecordingDrawer drawer;
    TRefPtr<TTiming> timing = TRefPtr<TTiming>::Adopt(New<TTiming>());
    timing->SetTime(time);
    // The cache owns the producer; the producer does not own the source.
    auto* producer = New<TSlideProducer>(source, false);
    TOwned<TSlideCache> cache(New<TSlideCache>(producer, MaxCachedSlides, true));
    // Time and screen are set before the first Update, which builds slides from them.
    producer->CurrentTiming = timing;
    producer->SetScreen(screen, DumpFillsScreen, DumpScreenPercent, DumpScreenPercent);
    TRect slideRect;
    producer->GetSlideRect(slideRect);
    while (cache->Update(time)) {
    }

    drawer.Init(nullptr, TRect{0, 0, screen.X, screen.Y}, false);
    drawer.SetDrawRect(slideRect);
    std::vector<TDrawContainer*> containers;
    std::string held;
    for (int32_t i = 0; i < cache->Count(); ++i) {
        TDrawContainer* container = cache->Container(i);
        containers.push_back(container);
        held += (held.empty() ? "" : ", ") + SlideName(container->SlideNumber) +
                (container->Slide ? "" : " (not built)");
        if (container->Slide)
            drawer.ItemNames[container->Slide] = SlideName(container->SlideNumber);
    }

    std::vector<std::string> lines;
    lines.push_back("frame: " + MsText(time) + " ms, screen " + std::to_string(screen.X) + " x " +
                    std::to_string(screen.Y) + ", slide " + RecordedRectText(slideRect));
    lines.push_back("slides held: " + (held.empty() ? std::string("none") : held));
    // The engine's root item fills the borders.
    auto root = MakeOwned<TRootItem>(true);
    root->HiderColor = source->HiderColor();
    root->UnsharpAmount = source->UnsharpAmount();
    root->UnsharpThreshold = source->UnsharpThreshold();
    // No overlay: the probe has no navigation panel, logo or dialogs.
    if (!root->SetSlides(containers.data(), nullptr, int32_t(containers.size()))) {
        lines.push_back("nothing drawn: no slide has started");
        return lines;
    }
    std::string items;
    for (int32_t i = 0; i < root->GetItemCount(); ++i)
        items += (i ? ", " : "") + drawer.ItemName(root->GetItem(i));
    lines.push_back("items: " + items + (root->Pending() ? " (the next transition pending)" : "") +
                    (root->InTransition() ? " (in transition)" : ""));
    lines.push_back("calls:");
    // Drops whatever was recorded during setup, so that the list holds only this one draw.
    drawer.Calls.clear();
    drawer.DrawItem(root.get());
    for (const std::string& call : drawer.Texts())
        lines.push_back("  " + call);
    return lines;
}
