// How a picture generator loads the pictures it is made from: a function
// with its user data that loads a picture by its path (the show's file
// accessor behind it), answering a new picture the
// caller frees, or nil.
#pragma once

#include <string>

class TImage;

using TPictureLoaderCode = TImage* (*)(void* data, const std::u16string& path);
struct TPictureLoader {
    TPictureLoaderCode Code = nullptr;
    void* Data = nullptr;
    // Nil when no code is set.
    TImage* Load(const std::u16string& path) const { return Code ? Code(Data, path) : nullptr; }
};
