// The link of the object factory for texts, buttons, view ports and masks: it makes their
// objects for their blocks and hands every other type on to the link
// installed before it. Installed when the unit starts, after the standard
// link.
#pragma once

#include "YalLib2/YalClasses/YalObjects.h"

// "text", "textcomment": TYalText; "button": TYalButton; "viewport":
// TYalViewPort; "mask": TYalMask; anything else: the previous link's answer.
TYalObject* CreateControlObject(const std::string& typeName, TYalObject* parent, const std::u16string& guid);
