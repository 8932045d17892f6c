// The picture loader of BMP files: the BMP reader (kivBitmapLoader) behind
// the loader interface of kivImage, registered at start-up for ".bmp" and
// ".dib".
//
// A picture is one TDirectBitmap in an owning TSysDirectWrapper, in a
// TWrapperBitmapStore that owns the wrapper: level 0 is the file's bitmap,
// every other level is halved from it.
//
// Ownership, threads and failures as for every loader (TImageLoaderProc):
// on success the store holds one reference for the caller and an owned
// stream is freed; otherwise nil, with the stream at its start, unfreed.
// Nothing raises: an exception of the stream, or of making the store, frees
// what was made and gives nil.
#pragma once

#include <string>

#include "KivLib/Graphics/kivImage.h"

TBitmapStore* LoadBmpStore(TStream* stream, const std::u16string& name, bool ownsStream,
                           TLevelFilterFactory filterFactory, void* filterData);
