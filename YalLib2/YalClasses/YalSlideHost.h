// The slide host: the one object through which the slide objects of an open
// show reach the outside (pictures, the camera, the slide size, object blocks
// of the show description by name), and the provider that turns generated
// picture names into pictures.
//
// Pictures: LoadImage asks the picture loader the producer installs (the
// show's file accessor, whose shared cache keeps every picture); a picture
// made from another one carries a TImageWrapper of its source, so that the
// source stays in the cache while the copy lives.
//
// Ownership: the host owns its shadow generator, button producers and mask
// generator; the loader and the three callbacks are the producer's. Pictures handed out belong to the caller.
//
// Threads: used on the slide loader thread (building slides, producing
// pictures) and the engine thread (drawing asks for pictures); the host's
// own state is set before either starts and only read afterwards.
//
// Raises: the check "Assertion failure" when a callback is missing at
// construction, and for a tone kind of 0.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "KivLib/kivFloatTypes.h"
#include "KivLib/kivIniStorage.h"
#include "KivLib/zuTypes.h"
#include "YalLib2/Yal_GeneratorParams.h"
#include "YalLib2/Yal_ImageNames.h"

class TButtonProducerHost;
class TCallbackHandle;
class TFileAccessor;
class TGlyphCache;
class TStream;
class TImage;
class TMaskGenerator;
class TShadowGenerator;
class TYalObject;

// The needed picture size factor: a third more than the largest size on
// screen.
constexpr double DefaultPictureScale = 1.3333f;

// The prefixes of the generated names the host produces, as the name unit
// spells them (views of literals, so their data ends in a zero).
constexpr const char16_t* GrayImagePrefix = GrayPrefix.data();
constexpr const char16_t* SepiaImagePrefix = SepiaPrefix.data();
constexpr const char16_t* MaskImagePrefix = PictureMaskPrefix.data();

enum TToneKind : int32_t { tkNone = 0, tkGray = 1, tkSepia = 2 };

class TYalSlideHost : public TCommonObject {
public:
    using TGetCamera = std::function<void(TFloatVector3& camera)>;
    using TGetSlideSize = std::function<void(int32_t& width, int32_t& height)>;
    // An object block or a section of the show description by name, or nil.
    using TGetIniObject = std::function<TCommonIniSection*(const std::u16string& name)>;
    using TObjectCallback = std::function<bool(TYalObject* object)>;
    // A picture by name (a file of the show, or a generated name), or nil.
    using TPictureSource = std::function<TImage*(const std::u16string& name)>;
    // A stream of the show by name, the caller's; nil when the show holds
    // none.
    using TStreamSource = std::function<TStream*(const std::u16string& name)>;

    // All three callbacks must be given ("Assertion failure").
    TYalSlideHost(TPictureSource loader, TGetIniObject getIniObject, TGetCamera getCamera,
                  TGetSlideSize getSlideSize, const std::u16string& buttonsPath);

    void Dispose() override;

    // The picture of the name through the loader; nil when there is none.
    TImage* LoadImage(const std::u16string& name);
    // The picture of a generated name this host makes, or nil for a name it
    // does not know (the next provider or the file itself answers).
    TImage* ProduceImage(const std::u16string& name);
    // The picture of a "Text: " name: the lines rendered in the named
    // colour on a transparent ground, carrying the boxes of its lines (a
    // TRectListWrapper); nil for a name that does not parse.
    TImage* ProduceTextImage(const std::u16string& name);
    // The camera in world space.
    TFloatVector3 Camera() const;

    TGetSlideSize GetSlideSize;
    int32_t SlideCount = 0;
    double PictureScale = DefaultPictureScale;
    int32_t ScreenWidth = 0;
    int32_t ScreenHeight = 0;
    std::u16string ButtonsPath;
    // Asked by TYalObject::QueryHost; unset.
    TObjectCallback ObjectCallback;
    TGetCamera GetCamera;
    TGetIniObject GetIniObject;
    TPictureSource PictureLoader;
    // The show's streams (glyph streams of texts, button styles, the EXIF
    // of pictures); unset, a show without streams.
    TStreamSource OpenStream;
    // Owned; each asks IsLoadAborted whether to stop.
    TShadowGenerator* ShadowGenerator = nullptr;
    TButtonProducerHost* ButtonHost = nullptr;
    TMaskGenerator* MaskGenerator = nullptr;

    // Puts the host on the show's file accessor, which stays the caller's
    // and outlives the host: pictures and streams come from it, the host
    // answers the generated names as a picture provider of its source (so
    // the shared cache keeps what it makes), and the show's "ExeGUID" text,
    // when it holds one, keys the font cache. Once only.
    void AttachAccessor(TFileAccessor* accessor);
    // The font cache's glyph cache of the font; when there is none yet, the
    // show's glyph stream of the font is loaded into a new one and nil is
    // answered (callers only want the cache loaded). What loading a bad
    // stream raises passes on, and leaves no cache behind.
    TGlyphCache* EnsureGlyphCache(const std::u16string& fontName);

    // The accessor given to AttachAccessor, nil before.
    TFileAccessor* Accessor = nullptr;
    // Owned; freeing it takes the host off the source's providers.
    TCallbackHandle* ProviderHandle = nullptr;

    // LoadImage as the generators take it.
    TPictureLoader GeneratorLoader();
    // The stream of the name through OpenStream; nil without one, when the
    // show holds none or when opening it raises.
    TStream* OpenShowStream(const std::u16string& name);
    // The glyph stream of a "VectTxt2: " name: the show's, else one
    // vectorised now; nil when neither can be had.
    TStream* OpenVectTextStream(const std::u16string& name);
};

class TStream;

// The stream of a show that names the program the show was made for; its
// text keys the prepared glyph caches.
constexpr const char16_t* ExeGuidStreamName = u"ExeGUID";

// The text of an "ExeGUID" stream: a 32-bit character count, then that many
// UTF-16 characters. A count beyond what the stream holds reads what there
// is; a negative count or a stream too short for the count gives false.
bool ReadExeGuidText(TStream& stream, std::u16string& text);

// True when the global load callback asks to stop.
bool IsLoadAborted();

// A grey (tkGray) or sepia (tkSepia) copy of the source's full-size picture,
// named name; a kind of 0 fails the check "Assertion failure", any other
// kind and a source without pixels give nil. The source stays the caller's.
TImage* MakeToneCopy(TImage* source, int32_t kind, const std::u16string& name);
