// The Direct3D drawer's store of picture textures: every picture store
// carries, in its attachment list, at most one TTextureStore2 holding the
// picture's texture sets (one TMultiTexture6 per mip level, sheet grid,
// antialiasing and mip-mapping), so every handle on one picture shares
// them, and freeing the picture frees them.
//
// Threads: the engine thread, and the loader thread while preloading under
// the drawer's lock; a store's list changes under D3DObjectLock.
#pragma once

#include <cstdint>
#include <string>

#include "KivLib/Graphics/kivImage.h"
#include "KivLib/kivLists.h"
#include "YalLib2/3DEngine/Dev3DExt.h"

constexpr const char16_t* MultiTexKeyPrefix = u"MultiTexID: ";

// One texture set under its key; the set is owned.
class TTextureWrapper : public TCommonObject {
public:
    TTextureWrapper(std::u16string key, TMultiTexture6* texture) : Key(std::move(key)), Texture(texture) {}
    void Dispose() override;
    std::u16string Key;
    TMultiTexture6* Texture;
};

class TTextureStore2 : public TCommonObject {
public:
    TTextureStore2() : FItems(New<TList>()) {}
    void Dispose() override;
    // The wrapper whose key equals the key exactly, or nil.
    TTextureWrapper* Find(const std::u16string& key) const;
    // Takes the wrapper.
    void Add(TTextureWrapper* wrapper);
    // Nil for an index outside the list.
    TTextureWrapper* GetWrapper(int32_t index) const;
    int32_t Count() const;

private:
    TList* FItems;
};

// "MultiTexID: " + level ":" columns ":" rows ":" antialiased ":" mip-mapped,
// numbers in decimal, flags "1" or "0".
std::u16string MultiTexKey(const TImageDrawParams& params);

// The texture set of the picture for the parameters' level, grid,
// antialiasing and mip maps: found under its key,
// or for a request without mip maps under the same key with them, or else
// made from the store's level bitmap (not owned; edges opaque unless
// antialiased) with the drawer's texture manager, made on first use for
// the screen. Nil when the level has no bitmap (the store's failed check
// included) or the bitmap is empty: the drawer then skips the picture and
// reports a device error.
TMultiTexture6* FindMultiTexture(TBitmapStore* picture, const TImageDrawParams& params, TTextureManager6*& manager,
                                 TD3DScreen* screen);
