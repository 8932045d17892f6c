/*
 * Supplies one link for three replaceable routines: making an object from its type name, clearing
 * the main-picture marks and finding the main picture. Starting the unit saves the three global
 * pointers and puts these functions in their place; finishing puts the saved ones back. The
 * clearing and the search handle one object themselves and pass its children through the global
 * pointers, so a link installed later also sees the descendants.
 */
#include "YalLib2/YalClasses/YalObjectFactory.h"

#include <typeinfo>

#include "KivLib/Graphics/kivImage.h"
#include "KivLib/zuUnits.h"
#include "YalLib2/YalClasses/YalBox.h"
#include "YalLib2/YalClasses/YalImage.h"

namespace {

TSlideObjectFactory PreviousFactory = nullptr;
TClearMainObjectMarks PreviousClear = nullptr;
TFindMainObject PreviousFind = nullptr;

bool IsExactImage(TYalObject* object)
{
    // Compares the run-time type, so an object of a class derived from TYalImage does not match,
    // as it would with dynamic_cast.
    return typeid(*object) == typeid(TYalImage);
}

void InitObjectFactory()
{
    // The old pointers must be saved before they are overwritten below, or FinishObjectFactory
    // would restore these functions instead.
    PreviousFactory = SlideObjectFactory;
    PreviousClear = ClearMainObjectMarks;
    PreviousFind = FindMainObject;
    SlideObjectFactory = CreateStandardObject;
    ClearMainObjectMarks = ClearStandardMainMarks;
    FindMainObject = FindStandardMainObject;
}

void FinishObjectFactory()
{
    SlideObjectFactory = PreviousFactory;
    ClearMainObjectMarks = PreviousClear;
    FindMainObject = PreviousFind;
}

TUnitRegistration Unit(TUnitOrder::YalObjectFactory, "YalObjectFactory", InitObjectFactory, FinishObjectFactory);

}  // namespace

TYalObject* CreateStandardObject(const std::string& typeName, TYalObject* parent, const std::u16string& guid)
{
    if (typeName == "image" || typeName == "mainimage")
        return New<TYalImage>(parent, guid);
    if (typeName == "box")
        return New<TYalBox>(parent, guid);
    if (typeName == "frame")
        return New<TYalFrame>(parent, guid);
    return nullptr;
}

void ClearStandardMainMarks(TYalObject* object)
{
    if (IsExactImage(object))
        static_cast<TYalImage*>(object)->IsMainImage = false;
    for (TYalObject* child : object->Children)
        ClearMainObjectMarks(child);
}

TYalObject* FindStandardMainObject(TYalObject* object, std::u16string& fileName, TPoint& size)
{
    if (IsExactImage(object)) {
        auto* image = static_cast<TYalImage*>(object);
        if (image->IsMainImage) {
            fileName = image->ImageName;
            // Without a loaded picture the size keeps the caller's value, although the object
            // still counts as found.
            if (image->Picture)
                size = image->Picture->Size();
            return image;
        }
    }
    for (TYalObject* child : object->Children)
        if (TYalObject* found = FindMainObject(child, fileName, size))
            return found;
    return nullptr;
}
