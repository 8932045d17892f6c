/*
 * Reads a BMP stream into a bitmap and passes it outwards through a wrapper into a store, which
 * the image loader registry reaches by file extension.
 */
#include "KivLib/Graphics/SysBitmapLoader.h"

#include "KivLib/Graphics/SysImage.h"
#include "KivLib/Graphics/kivBitmapLoader.h"
#include "KivLib/zuUnits.h"

namespace {

void InitSysBitmapLoader()
{
    RegisterImageLoader(LoadBmpStore, {u".bmp", u".dib"});
}

TUnitRegistration Unit(TUnitOrder::SysBitmapLoader, "SysBitmapLoader", InitSysBitmapLoader, nullptr);

}  // namespace

TBitmapStore* LoadBmpStore(TStream* stream, const std::u16string& name, bool ownsStream,
                           TLevelFilterFactory filterFactory, void* filterData)
{
    // Remains 0 if GetPosition itself raises.
    int64_t start = 0;
    TBitmapStore* store = nullptr;
    try {
        start = stream->GetPosition();
        TOwned<TDirectBitmap> bitmap(ReadBmpBitmap(*stream));
        if (!bitmap)
            return nullptr;
        // Each release follows the making of the next owner, so a raise in between frees the
        // bitmap once.
        auto wrapper = MakeOwned<TSysDirectWrapper>(bitmap.get(), true);
        bitmap.release();
        store = New<TWrapperBitmapStore>(name, filterFactory, filterData, true, wrapper.get());
        wrapper.release();
    } catch (...) {
        RestoreLoaderPosition(*stream, start);
        return nullptr;
    }
    // Freed last, when nothing can fail any more.
    if (ownsStream)
        Free(stream);
    return store;
}
