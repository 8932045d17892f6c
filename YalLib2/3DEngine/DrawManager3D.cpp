/*
 * Finds the tiled texture for a picture level, or builds it, and keeps it attached to the picture
 * for later draws. FindMultiTexture takes the picture's store, looks up a key made from the draw
 * parameters and, on a miss, wraps a new texture and adds it. The store frees its wrappers and
 * each wrapper its texture, so callers only borrow the result.
 */
#include "YalLib2/3DEngine/DrawManager3D.h"

#include "KivLib/Graphics/SysBitmap.h"
#include "KivLib/zuExceptions.h"

void TTextureWrapper::Dispose()
{
    FreeAndNil(Texture);
    TCommonObject::Dispose();
}

void TTextureStore2::Dispose()
{
    if (FItems) {
        FItems->FreeItems();
        FreeAndNil(FItems);
    }
    TCommonObject::Dispose();
}

TTextureWrapper* TTextureStore2::Find(const std::u16string& key) const
{
    TScopedLock lock(D3DObjectLock);
    for (int32_t i = 0; i < FItems->Count(); ++i)
        if (auto* w = dynamic_cast<TTextureWrapper*>(FItems->Get(i)); w && w->Key == key)
            return w;
    return nullptr;
}

void TTextureStore2::Add(TTextureWrapper* wrapper)
{
    TScopedLock lock(D3DObjectLock);
    FItems->Add(wrapper);
}

TTextureWrapper* TTextureStore2::GetWrapper(int32_t index) const
{
    TScopedLock lock(D3DObjectLock);
    return dynamic_cast<TTextureWrapper*>(FItems->Get(index));
}

int32_t TTextureStore2::Count() const
{
    TScopedLock lock(D3DObjectLock);
    return FItems->Count();
}

namespace {

std::u16string Decimal(int32_t v)
{
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

TTextureStore2* StoreOf(TBitmapStore* picture)
{
    TList* attachments = picture->GetAttachments();
    // Search and creation share one lock, so two threads cannot each attach a store.
    TScopedLock lock(D3DObjectLock);
    for (int32_t i = 0; i < attachments->Count(); ++i)
        if (auto* s = dynamic_cast<TTextureStore2*>(attachments->Get(i)))
            return s;
    auto* store = New<TTextureStore2>();
    attachments->Add(store);
    return store;
}

}  // namespace

// Level 0, one column, one row, antialiased and without mip maps gives the prefix followed by
// 0:1:1:1:0. Opacity, filtering and LOD bias are left out, since ApplyImageParams can change them
// on an existing texture.
std::u16string MultiTexKey(const TImageDrawParams& select)
{
    return MultiTexKeyPrefix + Decimal(select.MipLevel) + u":" + Decimal(select.Columns) + u":" +
           Decimal(select.Rows) + u":" + (select.Antialiased ? u"1" : u"0") + u":" +
           (select.MipMapped ? u"1" : u"0");
}

TMultiTexture6* FindMultiTexture(TBitmapStore* picture, const TImageDrawParams& select, TTextureManager6*& manager,
                                 TD3DScreen* screen)
{
    KivAssert(picture != nullptr);
    TTextureStore2* store = StoreOf(picture);
    const std::u16string key = MultiTexKey(select);
    TTextureWrapper* found = store->Find(key);
    // A mip-mapped texture also serves a request without mip maps, but not the reverse.
    if (!found && !select.MipMapped) {
        TImageDrawParams mipped = select;
        mipped.MipMapped = true;
        found = store->Find(MultiTexKey(mipped));
    }
    if (found)
        return found->Texture;
    TSysBitmap* level = nullptr;
    try {
        level = dynamic_cast<TSysBitmap*>(picture->GetLevelBitmap(select.MipLevel, nullptr, &TSysBitmap::ClassInfo));
    } catch (const EAbort&) {
        // A level the store cannot make (its failed check): no picture.
        return nullptr;
    }
    if (!level || level->Width() <= 0 || level->Height() <= 0)
        return nullptr;
    // The manager is passed by reference, so one made here serves the caller's later calls too.
    if (!manager)
        manager = New<TTextureManager6>(screen);
    auto texture = MakeOwned<TMultiTexture6>(manager);
    // The level stays the picture's (owns is false) and must outlive the texture's use of it.
    texture->SetSource(level, false, select.Rows, select.Columns, !select.Antialiased,
                       TRect{0, 0, level->Width(), level->Height()});
    // Taken before release, which empties the holder.
    TMultiTexture6* result = texture.get();
    store->Add(New<TTextureWrapper>(key, texture.release()));
    return result;
}
