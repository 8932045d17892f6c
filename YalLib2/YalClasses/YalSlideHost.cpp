/*
 * Produces the pictures and streams that slide objects ask for by name. ProduceImage chooses a
 * generator by the name's prefix, and picture names nested inside go back through LoadImage, so
 * with an accessor attached one generated picture can be built from another. AttachAccessor
 * connects both directions: it replaces the loader given at construction, supplies the streams and
 * registers ProduceImage with the source. Text pictures start from a prepared glyph stream where
 * there is one, and the font cache behind them is changed under TextProducerLock.
 */
#include "YalLib2/YalClasses/YalSlideHost.h"

#include <algorithm>
#include <string_view>

#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/Graphics/SysBitmapUtils.h"
#include "KivLib/Graphics/kivImage.h"
#include "KivLib/Graphics/kivPixelFormat.h"
#include "KivLib/SysLock.h"
#include "KivLib/TextOut/kivGlyphCache.h"
#include "KivLib/TextOut/kivTextProducer2.h"
#include "KivLib/TextOut/winFontUtils.h"
#include "KivLib/kivStrings.h"
#include "KivLib/kivStream.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuLoadCallBack.h"
#include "YalLib2/YalClasses/YalObjects.h"
#include "YalLib2/YalClasses/kivYalFileAccessor2.h"
#include "YalLib2/Yal_ButtonProducer.h"
#include "YalLib2/Yal_ImageNames.h"
#include "YalLib2/Yal_MaskGenerator.h"
#include "YalLib2/Yal_PictureBorder.h"
#include "YalLib2/Yal_ShadowGenerator.h"

namespace {

constexpr const char* Argb32 = "A8R8G8B8";
constexpr const char* Rgb24 = "R8G8B8";

bool StartsWith(std::u16string_view name, std::u16string_view prefix)
{
    return name.substr(0, prefix.size()) == prefix;
}

// A copy of the bitmap in its own format and size.
TSysBitmap* CloneBitmap(const TSysBitmap* source)
{
    TOwned<TSysBitmap> copy(CreateSysBitmapOfSize(source->Size(), source->PixelFormat()));
    if (!copy)
        return nullptr;
    copy->Assign(source);
    return copy.release();
}

// Gives level 0 in the named format, or leaves the format to the store when format is nil. The
// cast yields nil for a level that is not a TSysBitmap. Callers never free the result, and clone
// it before altering it.
TSysBitmap* LevelBitmap(TImage* picture, const char* format)
{
    return dynamic_cast<TSysBitmap*>(
        picture->Store()->GetLevelBitmap(0, format ? FindPixelFormat(format) : nullptr, &TSysBitmap::ClassInfo));
}

}  // namespace

bool ReadExeGuidText(TStream& stream, std::u16string& text)
{
    text.clear();
    const int64_t left = stream.GetSize() - stream.GetPosition();
    if (left < int64_t(sizeof(int32_t)))
        return false;
    const int32_t count = stream.ReadInteger();
    if (count < 0)
        return false;
    // The count is cut to the characters the stream can still hold before the text is sized, so a
    // damaged count cannot ask for a huge buffer: 14 bytes left with a count of 8 leave room for
    // (14 - 4) / 2 = 5 characters.
    const int64_t held = (left - int64_t(sizeof(int32_t))) / int64_t(sizeof(char16_t));
    text.resize(size_t(std::min<int64_t>(count, held)));
    // The second resize drops characters that were asked for but not read.
    text.resize(size_t(stream.ReadWideChars(text, 1, int32_t(text.size()))));
    return true;
}

bool IsLoadAborted()
{
    return !LoadCallback(nullptr);
}

TImage* MakeToneCopy(TImage* source, int32_t kind, const std::u16string& name)
{
    KivAssert(kind != tkNone);
    if (kind != tkGray && kind != tkSepia)
        return nullptr;
    TSysBitmap* level = LevelBitmap(source, Argb32);
    if (!level)
        return nullptr;
    // The tone is applied to a clone, so the source picture, which others may hold through the
    // cache, keeps its colours.
    TSysBitmap* copy = CloneBitmap(level);
    if (!copy)
        return nullptr;
    if (kind == tkGray)
        Grayscale32(copy);
    else
        Sepia32(copy);
    return WrapBitmapAsImage(copy, true, name);
}

TYalSlideHost::TYalSlideHost(TPictureSource loader, TGetIniObject getIniObject, TGetCamera getCamera,
                             TGetSlideSize getSlideSize, const std::u16string& buttonsPath)
    : GetSlideSize(std::move(getSlideSize)),
      ButtonsPath(buttonsPath),
      GetCamera(std::move(getCamera)),
      GetIniObject(std::move(getIniObject)),
      PictureLoader(std::move(loader))
{
    // The members are tested because the parameters have been moved from by now.
    KivAssert(GetIniObject && GetCamera && GetSlideSize);
    // One handler serves all three generators. It only ever turns halt on, so a stop requested
    // earlier is kept.
    const TStopProgressEvent stop{[](void*, TCommonObject*, bool& halt) { halt = halt || IsLoadAborted(); }, nullptr};
    ShadowGenerator = New<TShadowGenerator>();
    ShadowGenerator->OnProgress = stop;
    ButtonHost = New<TButtonProducerHost>();
    // The lambda goes through the host each time, so button files follow whatever loader
    // AttachAccessor installs later.
    ButtonHost->Loader = {[](void* data, const std::u16string& name) {
                              auto* host = static_cast<TYalSlideHost*>(data);
                              return host->LoadImage(host->ButtonsPath + name);
                          },
                          this};
    ButtonHost->OnProgress = stop;
    MaskGenerator = New<TMaskGenerator>();
    MaskGenerator->OnProgress = stop;
}

void TYalSlideHost::Dispose()
{
    // The provider goes first: while it is registered the source can still call ProduceImage,
    // which uses the three generators freed next.
    FreeAndNil(ProviderHandle);
    FreeAndNil(MaskGenerator);
    FreeAndNil(ButtonHost);
    FreeAndNil(ShadowGenerator);
    TCommonObject::Dispose();
}

void TYalSlideHost::AttachAccessor(TFileAccessor* accessor)
{
    KivAssert(accessor && !Accessor);
    Accessor = accessor;
    // The lambdas keep the bare accessor pointer, so it has to live as long as the host uses them.
    // OpenStream must be set before the ExeGUID stream is asked for below, or OpenShowStream would
    // answer nil.
    PictureLoader = [accessor](const std::u16string& name) { return accessor->LoadImage(name); };
    OpenStream = [accessor](const std::u16string& name) { return accessor->Open(name); };
    ProviderHandle = accessor->Source()->AddImageProvider(
        [](void* data, TFileSource*, const std::u16string& name) {
            return static_cast<TYalSlideHost*>(data)->ProduceImage(name);
        },
        this);
    TOwned<TStream> guid(OpenShowStream(ExeGuidStreamName));
    std::u16string text;
    if (guid && ReadExeGuidText(*guid, text) && FontCache) {
        TScopedLock<TCriticalSection> lock(TextProducerLock);
        FontCache->SetExeGUID(text);
    }
}

TGlyphCache* TYalSlideHost::EnsureGlyphCache(const std::u16string& fontName)
{
    // Also asked while a cached text loads, which holds the lock already.
    TScopedLock<TCriticalSection> lock(TextProducerLock);
    int32_t position = -1;
    if (TGlyphCache* cache = FontCache->FindGlyphCache(fontName, position))
        return cache;
    TOwned<TStream> stream(OpenShowStream(std::u16string(GlyphStreamPrefix) + fontName));
    if (!stream)
        return nullptr;
    // The new cache joins the list before it is loaded, so a failed load has to take it out again
    // before freeing it, or the list would keep a dangling pointer.
    TGlyphCache* cache = FontCache->AddGlyphCache();
    try {
        cache->LoadFromStream(stream.get());
    } catch (const std::exception&) {
        FontCache->Caches.erase(std::find(FontCache->Caches.begin(), FontCache->Caches.end(), cache));
        Free(cache);
        throw;
    }
    return nullptr;
}

TPictureLoader TYalSlideHost::GeneratorLoader()
{
    return {[](void* data, const std::u16string& name) { return static_cast<TYalSlideHost*>(data)->LoadImage(name); },
            this};
}

TStream* TYalSlideHost::OpenShowStream(const std::u16string& name)
{
    if (!OpenStream)
        return nullptr;
    try {
        return OpenStream(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

TStream* TYalSlideHost::OpenVectTextStream(const std::u16string& name)
{
    if (TStream* stream = OpenShowStream(name))
        return stream;
    try {
        return BuildVectTextCacheStream(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

TFloatVector3 TYalSlideHost::Camera() const
{
    TFloatVector3 camera;
    GetCamera(camera);
    return camera;
}

TImage* TYalSlideHost::LoadImage(const std::u16string& name)
{
    return PictureLoader ? PictureLoader(name) : nullptr;
}

TImage* TYalSlideHost::ProduceImage(const std::u16string& name)
{
    // The prefixes are tested in turn. A name that matches one is settled there, so a failed parse
    // or a missing source gives nil without trying the rest.
    if (StartsWith(name, ButtonNamePrefix)) {
        TButtonNameParams params;
        if (!ParseButtonImageName(name, params))
            return nullptr;
        TButtonProducer* producer = ButtonHost->GetProducer(params.Template);
        if (!producer || !producer->Loaded)
            return nullptr;
        return producer->RenderButton(params.State, params.Width, params.Hue, params.Saturation, params.Lightness);
    }
    if (StartsWith(name, ShadowNamePrefix)) {
        TShadowParams params;
        if (!ParseShadowName(name, params))
            return nullptr;
        return ShadowGenerator->GenerateImage(params, GeneratorLoader());
    }
    if (StartsWith(name, TextNamePrefix))
        return ProduceTextImage(name);
    if (StartsWith(name, MaskImagePrefix)) {
        // What follows the prefix is itself a picture name and may be a generated one.
        TOwned<TImage> picture(LoadImage(name.substr(std::u16string_view(MaskImagePrefix).size())));
        if (!picture)
            return nullptr;
        TSysBitmap* level = LevelBitmap(picture.get(), nullptr);
        if (!level)
            return nullptr;
        const std::string format = level->PixelFormat()->Name();
        if (format == Rgb24) {
            TOwned<TSysBitmap> alpha(CreateSysBitmapOfSize(level->Size(), FindPixelFormat(Argb32)));
            alpha->SetOnProgress(level->OnProgress());
            LuminanceToAlpha(level, alpha.get());
            return WrapBitmapAsImage(alpha.release(), true, name);
        }
        KivAssert(format == Argb32);
        bool allGrey = false;
        // For pictures that have alpha, the first test that applies decides, and the change is
        // made on a clone. When neither does, the loaded picture is handed on as it is.
        if (AnalyzeAlpha(level, allGrey)) {
            TSysBitmap* copy = CloneBitmap(level);
            AlphaFromBrightest(copy, allGrey);
            return WrapBitmapAsImage(copy, true, name);
        }
        if (IsSingleColor(level)) {
            TSysBitmap* copy = CloneBitmap(level);
            WhitenKeepAlpha(copy);
            return WrapBitmapAsImage(copy, true, name);
        }
        return picture.release();
    }
    if (StartsWith(name, MaskNamePrefix)) {
        TPresetMaskParams params;
        if (!ParseMaskName(name, params))
            return nullptr;
        return MaskGenerator->Generate(params);
    }
    if (StartsWith(name, BorderNamePrefix)) {
        TBorderParams params;
        if (!ParseBorderImageName(name, params))
            return nullptr;
        TOwned<TImage> inner(LoadImage(params.ImageName));
        if (!inner)
            return nullptr;
        TImage* bordered = RenderPictureWithBorder(inner.get(), params);
        // Releasing the inner picture into the wrapper ties its life to the bordered one; when
        // rendering fails, the TOwned frees it instead.
        if (bordered)
            bordered->GetAttachments()->Add(New<TImageWrapper>(inner.release()));
        return bordered;
    }
    for (const auto& [prefix, kind] : {std::pair{GrayImagePrefix, tkGray}, std::pair{SepiaImagePrefix, tkSepia}}) {
        if (!StartsWith(name, prefix))
            continue;
        TOwned<TImage> source(LoadImage(name.substr(std::u16string_view(prefix).size())));
        if (!source)
            return nullptr;
        TImage* copy = MakeToneCopy(source.get(), kind, name);
        if (copy)
            copy->GetAttachments()->Add(New<TImageWrapper>(source.release()));
        return copy;
    }
    return nullptr;
}

TImage* TYalSlideHost::ProduceTextImage(const std::u16string& name)
{
    TTextParams params = DefaultTextParams;
    auto lines = MakeOwned<TStringList>();
    // The case marks that TYalText puts into the name with EscapeCaseMarks are taken out before
    // parsing.
    if (!ParseTextImageName(RemoveCaseMarks(name), lines.get(), params))
        return nullptr;
    // The glyph stream the show prepared for the text, else one vectorised
    // from the name.
    TVectorText* text = nullptr;
    TOwned<TStream> glyphs(OpenVectTextStream(TextNameToVectTextName(name)));
    if (glyphs) {
        TCachedVectorText* cached = nullptr;
        // While the text loads, font keys come back through the callback, which has their glyph
        // caches loaded into the font cache; the pointer EnsureGlyphCache returns is not used.
        LoadCachedVectorText(
            cached, glyphs.get(),
            [](void* data, const std::u16string& fontKey) { static_cast<TYalSlideHost*>(data)->EnsureGlyphCache(fontKey); },
            this);
        text = cached;
    } else {
        text = CreateSimpleVectorText(FontParamsFromTextParams(params), lines.get());
    }
    if (!text)
        return nullptr;
    // A producer per picture: pictures are asked for on more than one
    // thread, and the glyph boxes of one render must not mix with another's.
    auto producer = MakeOwned<TTextProducer>();
    producer->SetText(text, true);
    producer->Alignment = params.Alignment;
    producer->LineSpacing = float(params.LineSpacing);
    // The ground is the text colour with alpha 0, for example 0x00FF8000 for 0xFFFF8000, so the
    // soft edges of the letters blend towards no other colour.
    TImage* picture = producer->RenderEx(params.Color, params.Color & 0x00FFFFFFu, name,
                                         {params.OffsetX, params.OffsetY}, (params.Style & FontStyleStrikeOut) != 0,
                                         (params.Style & FontStyleUnderline) != 0, params.Size);
    // TYalText::ScreenToLocal looks for these boxes to tell a hit on a line from one between
    // lines.
    if (picture)
        picture->GetAttachments()->Add(New<TRectListWrapper>(producer->LineRects));
    return picture;
}
