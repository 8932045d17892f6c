// yalprobe: opens a show the way the player does and prints what the show
// model makes of it, so that any show can be checked without the player.
//
//   yalprobe [--seed N] [SHOW]            a program with a show behind it
//   yalprobe [--seed N] -filename PROJECT a project file on disk
//   ... --frame MS [--screen WxH] ...     the frame at show time MS instead
//
// Without SHOW the probe opens its own program file, as the player does, so
// a show packed behind the probe itself prints its own timeline. Printed:
// the show's options, its timeline (start, end, the transition's number,
// kind and time per slide, stop points, run-program times) and the stored
// files it can open; or the error text the player would show, with exit
// code 1. --seed fixes the draws of the effect pool, so the output repeats.
// --frame prints, instead of all that, the drawer's calls of the one frame
// the player draws at that show time (FrameDump.h), on a screen of WxH
// (default: the show's screen size, else 640 x 480).
//
// On the host a path is a host path (the file gate's drive Z:); under Wine
// a Windows path.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "KivLib/kivStrings.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/zuCommandLine.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuFileUtils.h"
#include "KivLib/zuStringUtils.h"
#include "KivLib/zuUnits.h"
#include "YalLib2/YalClasses/kivYalLoader2.h"
#include "YalLib2/YalClasses/kivYalShowOptions.h"
#include "YalLib2/YalClasses/kivYalSlideRandom.h"
#include "tools/yalprobe/FrameDump.h"

#ifndef _WIN32
void InstallTestSystemGate();
#endif

namespace {

// The text when a file holds no show container at all (the reader's own
// text is empty then).
constexpr const char* NoShowText = "No slide show in this file";

std::string U8(const std::u16string& text)
{
    return WideToUtf8(text);
}

std::vector<std::u16string> Arguments(int argc, char** argv)
{
    std::vector<std::u16string> args;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    for (int32_t i = 1; CommandLineTokens && i < CommandLineTokens->GetCount(); ++i)
        args.push_back(CommandLineTokens->GetString(i));
#else
    for (int i = 1; i < argc; ++i) {
        std::u16string arg = Utf8ToWide(argv[i]);
        // A host path as the file gate sees the host's root.
        if (!arg.empty() && arg[0] == u'/') {
            for (char16_t& c : arg)
                if (c == u'/')
                    c = u'\\';
            arg = u"Z:" + arg;
        }
        args.push_back(arg);
    }
#endif
    return args;
}

const char* RepeatName(int32_t mode)
{
    return mode == RepeatModeClose ? "close" : mode == RepeatModeStop ? "stop" : "repeat";
}

void PrintOptions(TYalShowLocator& locator, TYalSource& source)
{
    std::printf("version: %s\n", U8(locator.Version()).c_str());
    std::printf("options:\n");
    std::printf("  slides: %d%s\n", source.SlideCount(), source.IsEmpty() ? " (an empty show)" : "");
    std::printf("  length: %s ms\n", MsText(source.ShowLength()).c_str());
    std::printf("  repeat: %s\n", RepeatName(source.RepeatMode()));
    std::printf("  pause when inactive: %s\n", source.PauseWhenInactive() ? "yes" : "no");
    std::printf("  screen saver: %s\n", source.ScreenSaverMode() ? "yes" : "no");
    const TFColor hider = source.HiderColor();
    std::printf("  hider colour: %02X%02X%02X\n", hider.R, hider.G, hider.B);
    std::printf("  unsharp: amount %g, threshold %d\n", source.UnsharpAmount(), source.UnsharpThreshold());
    std::printf("  transitions: %s", source.EffectsOn() ? "on" : "off");
    if (source.EffectsOn()) {
        std::printf(", %s ms, pool", MsText(source.EffectTime()).c_str());
        for (int32_t number = 0; number < EffectGroupCount; ++number)
            if (const TEffGroup* group = source.Group(number); group && group->Kinds())
                std::printf(" %d:\"%s\"", number, U8(group->Text()).c_str());
    }
    std::printf("\n");
}

void PrintTimeline(TYalSource& source)
{
    std::printf("timeline:\n");
    std::printf("  %5s  %10s  %10s  %6s  %4s  %8s  %s\n", "slide", "start", "end", "effect", "kind", "fx ms", "id");
    std::vector<std::string> stops;
    std::vector<std::string> runs;
    for (int32_t i = 0; i < source.SlideCount(); ++i) {
        const TSlideInfo& info = source.Timeline()[i];
        const TSlideEffect effect = source.GetSlideEffect(i);
        std::printf("  %5d  %10s  %10s  %6d  %4d  %8s  %s\n", i, MsText(info.Start).c_str(),
                    MsText(info.End).c_str(), effect.Number, effect.Kind, MsText(info.EffectTime).c_str(),
                    U8(info.SlideId).c_str());
        double loop = 0;
        TSlideEndAction action = TSlideEndAction::None;
        if (source.GetSlideEndAction(i, loop, &action))
            stops.push_back("slide " + std::to_string(i) + " at " + MsText(info.End) + " ms: " +
                            (action == TSlideEndAction::Loop ? "loop of " + MsText(loop) + " ms" : "pause"));
        std::u16string app;
        if (source.GetSlideRunApp(i, app))
            runs.push_back("slide " + std::to_string(i) + " at " + MsText(info.Start) + " ms: " + U8(app));
    }
    std::printf("stop points:%s\n", stops.empty() ? " none" : "");
    for (const std::string& stop : stops)
        std::printf("  %s\n", stop.c_str());
    std::printf("run-program times:%s\n", runs.empty() ? " none" : "");
    for (const std::string& run : runs)
        std::printf("  %s\n", run.c_str());
}

// Each slide's main picture through the shared picture cache, as the slide
// objects will load it (file map and turning applied).
void PrintSlidePictures(TYalShowLocator& locator, TYalSource& source)
{
    std::printf("slide pictures:\n");
    for (int32_t i = 0; i < source.SlideCount(); ++i) {
        TIniSection* section = GetSlideSection(source.Description(), i);
        const std::u16string name = section ? section->ReadString(SlidePictureKey, u"") : u"";
        if (name.empty())
            continue;
        const int64_t placeholders = PictureCacheCounts().Placeholders;
        TOwned<TImage> image(locator.Accessor()->LoadImage(name));
        const bool missing = PictureCacheCounts().Placeholders != placeholders;
        std::printf("  %5d  %-32s %s\n", i, U8(name).c_str(),
                    !image     ? "no picture"
                    : missing ? "missing: a placeholder stands for it"
                              : (std::to_string(image->Width()) + " x " + std::to_string(image->Height())).c_str());
    }
}

void PrintStoredFiles(TYalShowLocator& locator)
{
    auto* packed = dynamic_cast<TPackedFileSource*>(locator.Accessor()->Source());
    if (!packed || !packed->Unpack() || !packed->Unpack()->Index())
        return;
    std::printf("stored files:\n");
    TIniFile* index = packed->Unpack()->Index()->Ini();
    for (TCommonIniItem* item = index->GetFirst(); item; item = item->Next()) {
        auto* section = IniItemAs<TIniSection>(item);
        if (!section)
            continue;
        const std::u16string name = section->GetName();
        if (LowerCase(name) == LowerCase(ProtectionSection))
            continue;
        std::string state;
        try {
            TOwned<TStream> stream(locator.Accessor()->Open(name));
            state = stream ? std::to_string(stream->GetSize()) + " bytes" : "cannot be opened";
        } catch (const Exception& e) {
            state = "cannot be read: " + e.Message();
        }
        std::printf("  %-32s %s\n", U8(name).c_str(), state.c_str());
    }
}

constexpr const char* UsageText =
    "usage: yalprobe [--seed N] [--frame MS [--screen WxH]] [SHOW | -filename PROJECT]\n";

// A show time: a finite decimal number of ms.
bool ParseTime(const std::string& text, double& time)
{
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(value))
        return false;
    time = value;
    return true;
}

int Probe(const std::vector<std::u16string>& args)
{
    std::u16string show;
    std::u16string project;
    bool frame = false;
    double frameTime = 0;
    TPoint screen;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == u"--seed" && i + 1 < args.size())
            SeedShowRandom(static_cast<uint32_t>(std::strtoul(U8(args[++i]).c_str(), nullptr, 10)));
        else if (args[i] == u"-filename" && i + 1 < args.size())
            project = args[++i];
        else if (args[i] == u"--frame" && i + 1 < args.size() && ParseTime(U8(args[i + 1]), frameTime)) {
            frame = true;
            ++i;
        } else if (args[i] == u"--screen" && i + 1 < args.size() && ParseScreenSize(U8(args[i + 1]), screen))
            ++i;
        else if (show.empty() && !args[i].empty() && args[i][0] != u'-')
            show = args[i];
        else {
            std::fprintf(stderr, "%s", UsageText);
            return 2;
        }
    }
    if (!frame && screen.X > 0) {
        std::fprintf(stderr, "%s", UsageText);
        return 2;
    }
    if (show.empty() && project.empty())
        show = ProgramPath;
    std::printf("show: %s\n", U8(project.empty() ? show : project).c_str());
    std::u16string error;
    TOwned<TYalShowLocator> locator(project.empty() ? OpenExecutableShow(show, error)
                                                    : OpenProjectShow(project, error));
    if (!locator) {
        std::printf("error: %s\n", error.empty() ? NoShowText : U8(error).c_str());
        return 1;
    }
    TYalSource* source = locator->GetSource();
    if (!source) {
        std::printf("error: %s\n", U8(ExecutableShowOpenErrorText).c_str());
        return 1;
    }
    if (frame) {
        for (const std::string& line : DumpFrame(source, frameTime, screen))
            std::printf("%s\n", line.c_str());
        return 0;
    }
    PrintOptions(*locator, *source);
    PrintTimeline(*source);
    PrintSlidePictures(*locator, *source);
    PrintStoredFiles(*locator);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
#ifndef _WIN32
    InstallTestSystemGate();
#endif
    InitializeUnits();
    int rc;
    try {
        rc = Probe(Arguments(argc, argv));
    } catch (const Exception& e) {
        std::printf("error: %s\n", e.Message().c_str());
        rc = 1;
    }
    std::fflush(stdout);
    FinalizeUnits();
    return rc;
}
