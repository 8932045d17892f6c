/*
 * Builds slides from description text against a host answered from the fields of a TTestShow. Load
 * parses the text, then MakeSlide reads one section of it into a slide bound to Host. The host's
 * callbacks read Pictures, Camera, Width and Height at each call, so a test may change them after
 * construction.
 */
#include "support/SlideTestSupport.h"

#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/Graphics/kivImage.h"
#include "KivLib/Graphics/kivPixelFormat.h"
#include "support/StreamTestSupport.h"

TImage* MakeTestPicture(const std::u16string& name, const TTestPicture& picture)
{
    TSysBitmap* bitmap = CreateSysBitmap(picture.Width, picture.Height, FindPixelFormat("A8R8G8B8"));
    bitmap->FillRect({0, 0, picture.Width, picture.Height}, picture.Color);
    return WrapBitmapAsImage(bitmap, true, name);
}

TTestShow::TTestShow(int32_t width, int32_t height)
    : Camera{float(width) / 2, float(height) / 2, -float(height)}, Width(width), Height(height)
{
    // The callbacks hold this, so the object must stay at its address while Host lives.
    Host = New<TYalSlideHost>(
        [this](const std::u16string& name) -> TImage* {
            // Recorded before the lookup, so a name that yields nil counts too.
            Loads.push_back(name);
            // A picture the host produces itself wins over an entry in Pictures.
            if (TImage* made = Host->ProduceImage(name))
                return made;
            const auto found = Pictures.find(name);
            return found == Pictures.end() ? nullptr : MakeTestPicture(name, found->second);
        },
        [this](const std::u16string& name) -> TIniObject* {
            (void)name;
            return nullptr;
        },
        [this](TFloatVector3& camera) { camera = Camera; },
        [this](int32_t& w, int32_t& h) {
            w = Width;
            h = Height;
        },
        u"");
}

TTestShow::~TTestShow()
{
    Free(Host);
}

bool TTestShow::Load(const std::string& description)
{
    Description = MakeOwned<TIniFile>();
    auto stream = ProbeWith(description);
    return Description->LoadFromStream(stream.get());
}

TYalSlide* TTestShow::MakeSlide(const std::u16string& section, double start, double end)
{
    // Before the first Load there is no description, and the answer is nil as for a missing
    // section.
    TIniSection* found = Description ? Description->FindSection(section) : nullptr;
    if (!found)
        return nullptr;
    TYalSlide* slide = New<TYalSlide>(Host, 0);
    slide->Width = Width;
    slide->Height = Height;
    // The middle of the slide: 800 x 600 gives (400, 300).
    slide->Offset = {float(Width) / 2, float(Height) / 2};
    slide->Start = start;
    slide->End = end;
    slide->Name = found->GetName();
    slide->BackgroundStyle = NoBackgroundStyle;
    slide->ReadChildren(found);
    return slide;
}
