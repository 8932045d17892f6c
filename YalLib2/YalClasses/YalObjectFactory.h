// The standard link of the object model's replaceable routines: it makes
// the picture, box and frame objects for their blocks, clears the
// main-picture mark and finds the main picture. Installed when the unit
// starts, first of the links; later units chain to it.
#pragma once

#include "YalLib2/YalClasses/YalObjects.h"

// "image", "mainimage": TYalImage; "box": TYalBox; "frame": TYalFrame;
// anything else: nil.
TYalObject* CreateStandardObject(const std::string& typeName, TYalObject* parent, const std::u16string& guid);
// Clears the mark of an exact TYalImage, then runs the whole chain on every
// child.
void ClearStandardMainMarks(TYalObject* object);
// An exact TYalImage with the main mark (its name and, when loaded, its
// picture size), else the chain's answer for the children in order.
TYalObject* FindStandardMainObject(TYalObject* object, std::u16string& fileName, TPoint& size);
