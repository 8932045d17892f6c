/*
 * Makes the object for a block's type name as one link of a chain: starting the unit remembers the
 * installed factory and takes its place, and names not matched here go to the remembered one.
 */
#include "YalLib2/YalClasses/YalControlFactory.h"

#include "KivLib/zuUnits.h"
#include "YalLib2/YalClasses/YalButton.h"
#include "YalLib2/YalClasses/YalText.h"
#include "YalLib2/YalClasses/YalViewPort.h"

namespace {

TSlideObjectFactory PreviousFactory = nullptr;

void InitControlFactory()
{
    PreviousFactory = SlideObjectFactory;
    SlideObjectFactory = CreateControlObject;
}

void FinishControlFactory()
{
    // Links installed after this one must be gone by now, or they would drop out of the chain too.
    SlideObjectFactory = PreviousFactory;
}

TUnitRegistration Unit(TUnitOrder::YalControlFactory, "YalControlFactory", InitControlFactory, FinishControlFactory);

}  // namespace

TYalObject* CreateControlObject(const std::string& typeName, TYalObject* parent, const std::u16string& guid)
{
    // Names match exactly, case included.
    if (typeName == "text" || typeName == "textcomment")
        return New<TYalText>(parent, guid);
    if (typeName == "button")
        return New<TYalButton>(parent, guid);
    if (typeName == "viewport")
        return New<TYalViewPort>(parent, guid);
    if (typeName == "mask")
        return New<TYalMask>(parent, guid);
    return PreviousFactory ? PreviousFactory(typeName, parent, guid) : nullptr;
}
