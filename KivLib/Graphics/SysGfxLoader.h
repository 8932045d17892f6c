// The packed-bitmap container (".kivgfx"): a few named text fields followed
// by a BMP file compressed with raw deflate; and its picture loader,
// registered at start-up first of all loaders, for ".kivgfx", ".bmp",
// ".dib", ".png" and ".gif" (the authoring product stores every picture it
// does not keep as JPEG in this form, whatever the source's extension).
//
// The format, little-endian, without alignment:
//   "KVGF"; N (16 bits); N fields, each a name string and a value string;
//   the payload: everything from there to the end of the stream.
// A string is a 16-bit byte length and that many bytes of UTF-8. Required
// fields (names compared exactly): "File" (the picture's source file),
// "Width" and "Height" (decimal: the size the picture announces before it is
// decoded) and "OriginalSize" (decimal, otherwise unused). Other fields are
// kept and ignored; of a repeated name the first value counts.
//
// Reading keeps the fields and a copy of the compressed payload, so the
// source stream is no longer needed; the first request of level 0 inflates
// the payload, reads the BMP in it and drops the payload. A payload that
// does not inflate or holds no readable BMP gives a picture of the
// announced size in opaque green, without a message.
//
// Bounds: a container that announces a width or height below 1, or a size
// whose "A8R8G8B8" bitmap would exceed MaxBitmapBytes, is declined before
// anything is made, so the green picture is always one a bitmap can have.
// The payload inflates to at most what its BMP header says the reader can
// use (BmpReadBound); a payload that would inflate further is undecodable.
//
// Failures: a stream that is not a container, a truncated or malformed
// header (a short string, invalid UTF-8, a missing or non-numeric required
// field), or a payload that cannot be copied are declined: nil, the stream
// back at its start. Exceptions of the stream itself pass out of the loader.
//
// Threads: a TGfxImage is used by one thread at a time; its store decodes it
// under the store's lock (GetLevelBitmap).
#pragma once

#include <cstdint>
#include <string>

#include "KivLib/Graphics/SysImage.h"
#include "KivLib/kivHashLists.h"
#include "KivLib/kivStream.h"

// The first four bytes of every container.
constexpr char GfxMagic[] = "KVGF";
constexpr int32_t GfxMagicSize = 4;

constexpr const char16_t* GfxFieldFile = u"File";
constexpr const char16_t* GfxFieldWidth = u"Width";
constexpr const char16_t* GfxFieldHeight = u"Height";
constexpr const char16_t* GfxFieldOriginalSize = u"OriginalSize";

// One value of a field.
class TFieldValue : public TCommonObject {
public:
    explicit TFieldValue(std::u16string text) : Text(std::move(text)) {}
    std::u16string Text;
};

// True when the next four bytes of the stream are the magic; moves the
// stream by what it read.
bool CheckGfxMagic(TStream& stream);
// One string: the 16-bit length, then exactly that many bytes of UTF-8.
// False (the text unchanged) when the stream holds fewer bytes or the bytes
// are not UTF-8.
bool ReadGfxString(TStream& stream, std::u16string& text);

class TGfxImage : public TCommonObject {
public:
    TGfxImage();

    // Frees the fields, the payload and the bitmap.
    void Dispose() override;

    // Reads a whole container from the stream's position, dropping what the
    // image held before. False, with the stream back at its start, when it
    // is not a usable container.
    bool Read(TStream& stream, const std::u16string& name);

    // The first value of the field; nil when the field is absent.
    TFieldValue* FindField(const std::u16string& name);
    // False when the field is absent.
    bool GetText(const std::u16string& name, std::u16string& text);
    // False when the field is absent or its first value is not wholly a
    // 32-bit decimal number (TryStrToIntW).
    bool GetInteger(const std::u16string& name, int32_t& value);

    // The decoded picture, owned by the image; decoded on the first call,
    // the same bitmap on every later one. Nil when nothing was read. An
    // EAbort of a progress handler (a stopped load) passes out, and so does
    // EOutOfMemory when not even the green picture can be made: the payload
    // is kept then, and the next call tries again.
    TDirectBitmap* GetBitmap();

    THashList* Fields() const { return FFields; }
    int32_t Width() const { return FWidth; }
    int32_t Height() const { return FHeight; }
    const std::u16string& FileName() const { return FFileName; }
    int32_t OriginalSize() const { return FOriginalSize; }
    // The compressed BMP; nil after decoding.
    TStream* Payload() const { return FPayload; }
    TDirectBitmap* Bitmap() const { return FBitmap; }
    // Always "A8R8G8B8" after a Read.
    TCommonPixelFormat* Format() const { return FFormat; }
    const std::u16string& Name() const { return FName; }

private:
    void Clear();
    bool ReadFields(TStream& stream);
    bool ReadPayload(TStream& stream);
    // The bitmap of the payload's BMP, or nil.
    TDirectBitmap* DecodePayload();

    THashList* FFields = nullptr;
    int32_t FWidth = 0;
    int32_t FHeight = 0;
    std::u16string FFileName;
    int32_t FOriginalSize = 0;
    TStream* FPayload = nullptr;
    TDirectBitmap* FBitmap = nullptr;
    TCommonPixelFormat* FFormat = nullptr;
    std::u16string FName;
};

// The store of one container; level 0 is the image's bitmap (which the
// image keeps), every other level is halved from it and follows its real
// size, whatever the container announced.
class TGfxBitmapStore : public TSysBitmapStore {
public:
    // Checks the image ("Assertion failure"; the image stays the caller's
    // then) and owns it from then on. Format and size are the image's.
    TGfxBitmapStore(const std::u16string& name, TLevelFilterFactory filterFactory, void* filterData,
                    TGfxImage* image);

    // Frees the attachments, then the image.
    void Dispose() override;

    TGfxImage* Image() const { return FImage; }

protected:
    void LoadLevel(int32_t level, TMipLevel& mip) override;

private:
    TGfxImage* FImage;
};

// The picture loader (TImageLoaderProc).
TBitmapStore* LoadGfxStore(TStream* stream, const std::u16string& name, bool ownsStream,
                           TLevelFilterFactory filterFactory, void* filterData);
