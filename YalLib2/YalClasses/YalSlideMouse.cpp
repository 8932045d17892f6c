// The slide's answer to the mouse: hover and click looks, and the action of
// the object a click began and ended on.

#include <typeinfo>

#include "YalLib2/YalClasses/YalButton.h"
#include "YalLib2/YalClasses/YalObjects.h"
#include "YalLib2/YalClasses/YalText.h"

namespace {

constexpr uint8_t LeftButtonHeld = 16;
constexpr int32_t LeftButton = 1;
enum : uint8_t { mkMove = 0, mkDown = 1, mkUp = 2 };

// Visits the object before its children, down the whole tree.
template <typename TVisit>
void ForEachObject(TYalObject* object, const TVisit& visit)
{
    visit(object);
    for (TYalObject* child : object->Children)
        ForEachObject(child, visit);
}

// An object that lets clicks through is passed over in the search, which is how a click on a
// button's caption reaches the button.
bool Clickable(void*, TYalObject* object)
{
    return !object->TranspForClick;
}

}  // namespace

void TYalSlide::ResetMouseStates()
{
    // The typeid test takes exactly these two classes; objects of classes derived from them are
    // left alone.
    ForEachObject(this, [](TYalObject* object) {
        if (typeid(*object) == typeid(TYalButton))
            static_cast<TYalButton*>(object)->SetButtonState(0);
        else if (typeid(*object) == typeid(TYalText))
            static_cast<TYalText*>(object)->SetState(tsNormal);
    });
}

TYalObject* TYalSlide::HandleMouse(uint8_t shift, float x, float y, int32_t button, uint8_t kind,
                                   TYalActionInfo& action, bool enabled)
{
    // The looks are reset before every other test, so a disabled slide or a pointer over nothing
    // also ends a hover look.
    ResetMouseStates();
    action = {};
    // Shift has to be exactly 0 or 16; 20, with a further bit set, is turned away.
    if (!enabled || (shift != 0 && shift != LeftButtonHeld))
        return nullptr;
    // A press belongs to the one object it began on, and a release ends it
    // wherever it happens: a press that ended elsewhere fires no later release.
    auto pressOnly = [this](TYalObject* pressed) {
        ForEachObject(this, [pressed](TYalObject* object) { object->SetPressed(object == pressed); });
    };
    TFloatPoint local{};
    TYalObject* hit = FindObjectAt(x, y, Clickable, this, local);
    if (!hit) {
        // A move over empty ground keeps the press, so the pointer may leave the object and come
        // back before the release.
        if (kind == mkDown || kind == mkUp)
            pressOnly(nullptr);
        return nullptr;
    }
    TYalActionInfo parsed;
    ParseAction(hit->Action, parsed);
    const bool isButton = typeid(*hit) == typeid(TYalButton);
    const bool isText = typeid(*hit) == typeid(TYalText);
    if ((isButton || isText) && parsed.Kind != akNone) {
        auto setLook = [&](uint8_t state) {
            if (isButton) {
                auto* hitButton = static_cast<TYalButton*>(hit);
                hitButton->SetButtonState(state);
                if (hitButton->Caption)
                    hitButton->Caption->SetState(state);
            } else {
                static_cast<TYalText*>(hit)->SetState(state);
            }
        };
        if (kind == mkMove) {
            setLook((shift & LeftButtonHeld) != 0 ? tsClick : tsHover);
        } else if (kind == mkDown && button == LeftButton) {
            setLook(tsClick);
            pressOnly(hit);
        } else if (kind == mkUp && button == LeftButton) {
            setLook(tsHover);
            // Pressed is read before pressOnly clears it; the other order would never hand out the
            // action.
            if (hit->Pressed)
                action = parsed;
            pressOnly(nullptr);
        }
        return hit;
    }
    // What gets here has no look to change: other classes, or a button or text without an action.
    // Any mouse button counts for the press.
    if (kind == mkDown) {
        pressOnly(hit);
    } else if (kind == mkUp) {
        if (hit->Pressed)
            action = parsed;
        pressOnly(nullptr);
    }
    return hit;
}
