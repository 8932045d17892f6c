/*
 * Loads a picture container made of a magic, a counted list of name and value strings, and a
 * deflated BMP that runs to the end of the stream. LoadGfxStore tests the magic, has a TGfxImage
 * copy the fields and the still packed payload into memory, and wraps that image in a
 * TGfxBitmapStore. Decoding waits until the store is asked for level 0: GetBitmap then trades the
 * payload for a bitmap, or for a plain green one if the data is unusable. Width and height
 * therefore come from the fields, long before the BMP is looked at.
 */
#include "KivLib/Graphics/SysGfxLoader.h"

#include <cstring>

#include "KivLib/Graphics/SysPixelFormat.h"
#include "KivLib/Graphics/kivBitmapLoader.h"
#include "KivLib/kivStreamUtils.h"
#include "KivLib/kivStringUtils.h"
#include "KivLib/kivUTF8.h"
#include "KivLib/zuExceptions.h"
#include "KivLib/zuUnits.h"
#include "KivLib/zuZlibUnpack.h"

namespace {

// The bytes a 16-bit length is read from.
constexpr int32_t GfxLengthSize = 2;

void InitSysGfxLoader()
{
    // The extension decides nothing inside the loader: a stream without the magic is turned down
    // with nullptr, whatever its name.
    RegisterImageLoader(LoadGfxStore, {u".kivgfx", u".bmp", u".dib", u".png", u".gif"});
}

TUnitRegistration Unit(TUnitOrder::SysGfxLoader, "SysGfxLoader", InitSysGfxLoader, nullptr);

bool ReadLength(TStream& stream, uint16_t& length)
{
    uint8_t bytes[GfxLengthSize];
    if (stream.ReadBuf(bytes, GfxLengthSize) != GfxLengthSize)
        return false;
    // Low byte first: bytes 34 12 (hex) give 0x1234, so a length or count is at most 65535.
    length = uint16_t(bytes[0] | (bytes[1] << 8));
    return true;
}

// A picture of the announced size whose bitmap a TDirectBitmap can hold.
bool BitmapSizeAllowed(int32_t width, int32_t height)
{
    // Widened before multiplying, since 65536 x 65536 would overflow 32 bits; the division by 4
    // accounts for four bytes per pixel.
    return width >= 1 && height >= 1 && int64_t(width) * height <= MaxBitmapBytes / 4;
}

// The progress settings of a partial stream passed on to another one.
void TakeOverProgress(TStream& from, TPartialStream& to)
{
    if (auto* partial = dynamic_cast<TPartialStream*>(&from))
        to.SetProgress(partial->ChunkSize(), partial->OnProgress());
}

}  // namespace

bool CheckGfxMagic(TStream& stream)
{
    uint8_t magic[GfxMagicSize];
    // A short read fails before memcmp can look at bytes that were never filled. The position
    // stays advanced, so callers that only probe must rewind.
    return stream.ReadBuf(magic, GfxMagicSize) == GfxMagicSize && std::memcmp(magic, GfxMagic, GfxMagicSize) == 0;
}

bool ReadGfxString(TStream& stream, std::u16string& text)
{
    uint16_t length;
    if (!ReadLength(stream, length))
        return false;
    // The length counts UTF-8 bytes, not characters: a lone e-acute is stored with length 2 and
    // becomes one char16_t.
    TDynByteArray bytes(length);
    if (stream.ReadBuf(bytes, length) != length)
        return false;
    try {
        text = Utf8BufToWide(bytes, 0, length);
    } catch (const EInvalidUtf8&) {
        return false;
    }
    return true;
}

// ---- TGfxImage ----------------------------------------------------------------------------

TGfxImage::TGfxImage()
{
    FFields = New<THashList>(DefaultHashListBuckets);
}

void TGfxImage::Dispose()
{
    // Must precede freeing FFields, because Clear still empties that list.
    Clear();
    FreeAndNil(FFields);
    TCommonObject::Dispose();
}

// Brings the image back to its empty state but keeps the FFields list itself, so that Read can
// fill the same object again.
void TGfxImage::Clear()
{
    if (FFields)
        FFields->ClearKeys(true);
    FreeAndNil(FPayload);
    FreeAndNil(FBitmap);
    FWidth = FHeight = FOriginalSize = 0;
    FFileName.clear();
    FFormat = nullptr;
    FName.clear();
}

bool TGfxImage::ReadFields(TStream& stream)
{
    uint16_t count;
    if (!CheckGfxMagic(stream) || !ReadLength(stream, count))
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        std::u16string name, value;
        if (!ReadGfxString(stream, name) || !ReadGfxString(stream, value))
            return false;
        auto field = MakeOwned<TFieldValue>(std::move(value));
        // A repeated name adds another value under the same key. The local owner lets go only
        // after Add, so an exception here still frees the field.
        FFields->GetOrAdd(name)->Add(field.get());
        field.release();
    }
    // These four fields are mandatory and the last three must parse as integers; the size test
    // comes last because it needs both parsed values. Other fields are simply kept in the list.
    return GetText(GfxFieldFile, FFileName) && GetInteger(GfxFieldWidth, FWidth) &&
           GetInteger(GfxFieldHeight, FHeight) && GetInteger(GfxFieldOriginalSize, FOriginalSize) &&
           BitmapSizeAllowed(FWidth, FHeight);
}

bool TGfxImage::ReadPayload(TStream& stream)
{
    const int64_t rest = stream.GetSize() - stream.GetPosition();
    if (rest < 0)
        return false;
    auto payload = MakeOwned<TMemoryStream>();
    try {
        if (payload->CopyFrom(stream, rest) != rest)
            return false;
    } catch (const EStreamError&) {
        // More than a memory stream can hold, or the source gave less than
        // its size said.
        return false;
    }
    payload->SetPosition(0);
    if (dynamic_cast<TPartialStream*>(&stream)) {
        // Decoding reports progress as reading did.
        const int64_t size = payload->GetSize();
        // The window takes over the memory stream, hence the release only after it has been built:
        // if building it throws, the payload still has an owner.
        auto window = MakeOwned<TPartialStream>(payload.get(), true, 0, size);
        payload.release();
        TakeOverProgress(stream, *window);
        FPayload = window.release();
    } else {
        FPayload = payload.release();
    }
    return true;
}

bool TGfxImage::Read(TStream& stream, const std::u16string& name)
{
    Clear();
    const int64_t start = stream.GetPosition();
    if (!ReadFields(stream) || !ReadPayload(stream)) {
        Clear();
        RestoreLoaderPosition(stream, start);
        return false;
    }
    // Set only on success; after a failed Read the image is empty and its format is nullptr.
    FFormat = PixelFormatA8R8G8B8;
    FName = name;
    return true;
}

TFieldValue* TGfxImage::FindField(const std::u16string& name)
{
    TKeyItem* item = nullptr;
    if (!FFields->Find(name, item))
        return nullptr;
    return static_cast<TFieldValue*>(item->First());
}

bool TGfxImage::GetText(const std::u16string& name, std::u16string& text)
{
    TFieldValue* field = FindField(name);
    if (!field)
        return false;
    text = field->Text;
    return true;
}

bool TGfxImage::GetInteger(const std::u16string& name, int32_t& value)
{
    TFieldValue* field = FindField(name);
    // TryStrToIntW reports success as 0, so a missing field and a malformed number both give
    // false.
    return field && TryStrToIntW(field->Text, value) == 0;
}

// Inflates twice: first just the header bytes, to work out the bound, then the whole payload under
// that bound. Returns nullptr for undecodable data and lets only EAbort through.
TDirectBitmap* TGfxImage::DecodePayload()
{
    try {
        // The BMP headers tell how much of the inflated data the reader can
        // use; the payload may inflate to no more.
        FPayload->SetPosition(0);
        uint8_t headers[BmpHeadersSize];
        int32_t got;
        {
            auto peek = MakeOwned<TInflateStream>(FPayload, -1, BmpHeadersSize);
            got = peek->ReadBuf(headers, BmpHeadersSize);
        }
        int64_t bound = 0;
        if (got != BmpHeadersSize || !BmpReadBound(headers, bound))
            return nullptr;

        // The peek has consumed part of the payload, so the second pass has to start again from
        // the beginning.
        FPayload->SetPosition(0);
        auto inflated = MakeOwned<TMemoryStream>();
        {
            auto inflator = MakeOwned<TInflator>(bound);
            inflator->Inflate(*FPayload, *inflated);
        }
        inflated->SetPosition(0);
        // This window does not own the inflated data; being declared later, it is destroyed before
        // the stream it reads from.
        auto reader = MakeOwned<TPartialStream>(inflated.get(), false, 0, inflated->GetSize());
        TakeOverProgress(*FPayload, *reader);
        return ReadBmpBitmap(*reader);
    } catch (const EAbort&) {
        // A load stopped by a progress handler: nothing is decided, the
        // payload stays for the next request.
        throw;
    } catch (...) {
        // Data that does not inflate, or inflates past the bound; a reader
        // stopped by its stream; a bitmap that cannot be had: the picture is
        // undecodable.
        return nullptr;
    }
}

TDirectBitmap* TGfxImage::GetBitmap()
{
    if (!FPayload || FBitmap)
        return FBitmap;
    // An EAbort leaves here before any member changes, so the next call decodes again.
    TOwned<TDirectBitmap> bitmap(DecodePayload());
    if (!bitmap) {
        bitmap = MakeOwned<TDirectBitmap>(FWidth, FHeight, PixelFormatA8R8G8B8);
        bitmap->FillRect({0, 0, FWidth, FHeight}, ColorOpaqueGreen);
    }
    FreeAndNil(FPayload);
    FBitmap = bitmap.release();
    return FBitmap;
}

// ---- TGfxBitmapStore ----------------------------------------------------------------------

namespace {

TGfxImage* CheckedImage(TGfxImage* image)
{
    // Hands the pointer back so that the check can sit inside the base class initializer, where no
    // statement fits.
    KivAssert(image != nullptr);
    return image;
}

}  // namespace

TGfxBitmapStore::TGfxBitmapStore(const std::u16string& name, TLevelFilterFactory filterFactory, void* filterData,
                                 TGfxImage* image)
    : TSysBitmapStore(name, filterFactory, filterData, CheckedImage(image)->Format(),
                      TPoint{image->Width(), image->Height()}),
      FImage(image)
{
}

void TGfxBitmapStore::Dispose()
{
    // Attachments may look at level 0, which the image holds.
    FreeAttachments();
    FreeAndNil(FImage);
    TSysBitmapStore::Dispose();
}

void TGfxBitmapStore::LoadLevel(int32_t level, TMipLevel& mip)
{
    mip.Level = level;
    // The image keeps ownership of the bitmap and frees it in Clear; a level that claimed it too
    // would lead to a double free.
    mip.Owns = false;
    mip.Bitmap = level == 0 ? FImage->GetBitmap() : nullptr;
}

// ---- the loader ---------------------------------------------------------------------------

TBitmapStore* LoadGfxStore(TStream* stream, const std::u16string& name, bool ownsStream,
                           TLevelFilterFactory filterFactory, void* filterData)
{
    const int64_t start = stream->GetPosition();
    const bool magic = CheckGfxMagic(*stream);
    // Rewound on a match as well, because ReadFields checks the magic again.
    stream->SetPosition(start);
    if (!magic)
        return nullptr;
    auto image = MakeOwned<TGfxImage>();
    if (!image->Read(*stream, name))
        return nullptr;
    // The store frees the image in Dispose, so the local owner gives it up only once the store
    // exists.
    TBitmapStore* store = New<TGfxBitmapStore>(name, filterFactory, filterData, image.get());
    image.release();
    // The payload was copied into memory, so the stream is no longer needed. On the nullptr
    // returns it is left to the caller, even with ownsStream set.
    if (ownsStream)
        Free(stream);
    return store;
}
