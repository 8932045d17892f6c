/*
 * Drives a form and its controller against each other without any window. MakeFakeController
 * builds a controller that writes what it is asked into the global Requests, while a
 * TFormEventRecorder subscribed to the form writes what the form announces into its Log; the tests
 * compare both lists and the form's values. A request travels from the form to the controller,
 * which either declines, so that the form stores the value itself, or takes it and reports update
 * records back. Requests outlives every form and is shared by all tests, so it has to be cleared
 * before the calls whose entries a test compares.
 */
#include "KivLib/Application2/kivForms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "KivLib/zuExceptions.h"
#include "support/TestSupport.h"

namespace {

using TLog = std::vector<std::string>;

constexpr int32_t MaxInt = std::numeric_limits<int32_t>::max();
constexpr int32_t MinInt = std::numeric_limits<int32_t>::min();
// 640 x 480 at 100,50. The tables below spell these numbers out: 0,0,640,480 counts as a pure move
// and 300 x 200 at 100,50 as a pure size change, so other values here would change the events
// those rows expect.
constexpr TRect FakeDefaultBounds{100, 50, 740, 530};

// Cuts each UTF-16 unit to one char, which keeps the text only for ASCII. The captions in these
// tests stay within that.
std::string Narrow(const std::u16string& s)
{
    return std::string(s.begin(), s.end());
}

// Gives the four edges, not a width and height, so a request made as x, y, width, height shows up
// converted: 100, 50, 300, 200 is logged as 100,50,400,250.
std::string RectText(const TRect& r)
{
    return std::to_string(r.Left) + "," + std::to_string(r.Top) + "," + std::to_string(r.Right) + "," +
           std::to_string(r.Bottom);
}

// What the fake controllers were asked, in order; shared by every fake so
// that it outlives the form that frees its controller.
TLog Requests;

// A controller without a window that writes every request into Requests.
// With Handles set it carries the setters out by applying Answer, as a
// controller with a window reports what the window did; without, it leaves
// them to the form. Close asks the form's close action and answers: hide
// with a visibility update, free by freeing the form, minimise with a
// window-state update.
class TFakeController : public TFormController {
public:
    using TFormController::TFormController;
    using TFormController::ApplyFormUpdates;
    using TFormController::FormChanged;

    // The form builds its controller itself, so a test sets this through FakeOf once the form
    // exists; until then requests are declined.
    bool Handles = false;
    // Left empty while Handles is set, it plays a window that took the request but has reported
    // nothing yet: the form then keeps its old value and announces nothing.
    std::vector<TFormUpdate> Answer;

    // Logs before the base class takes over, so nothing of this object is touched afterwards; the
    // entry stays readable in the global list when form and controller are gone.
    void Dispose() override
    {
        Requests.push_back("Dispose");
        TFormController::Dispose();
    }

    // Leaves no entry in Requests. The form takes its first bounds from here, and an extra entry
    // would break lists such as {"SetCaption Slides"}, which are compared whole.
    void GetDefaultBounds(TRect& bounds) override { bounds = FakeDefaultBounds; }
    bool HasCapture() override
    {
        Requests.push_back("HasCapture");
        return true;
    }
    // The two axes get different offsets, so that swapped coordinates or a mix-up with
    // ScreenToClient would give a visibly wrong point.
    void ClientToScreen(const TPoint& point, TPoint& screenPoint) override
    {
        Requests.push_back("ClientToScreen");
        screenPoint = {point.X + 1000, point.Y + 2000};
    }
    void ScreenToClient(const TPoint& point, TPoint& clientPoint) override
    {
        Requests.push_back("ScreenToClient");
        clientPoint = {point.X - 1000, point.Y - 2000};
    }
    bool SetBounds(const TRect& bounds) override { return Ask("SetBounds " + RectText(bounds)); }
    bool SetCaption(const std::u16string& caption) override { return Ask("SetCaption " + Narrow(caption)); }
    bool SetCursor(int32_t cursor) override { return Ask("SetCursor " + std::to_string(cursor)); }
    // A bool goes through to_string as an int, hence "SetVisible 1" and "SetVisible 0" in the
    // expected lists; the uint8_t setters below print as numbers for the same reason.
    bool SetVisible(bool visible) override { return Ask("SetVisible " + std::to_string(visible)); }
    bool SetShowInTaskbar(bool flag) override { return Ask("SetShowInTaskbar " + std::to_string(flag)); }
    bool SetZOrder(uint8_t value) override { return Ask("SetZOrder " + std::to_string(value)); }
    bool SetWindowState(uint8_t value) override { return Ask("SetWindowState " + std::to_string(value)); }
    bool SetBorderStyle(uint8_t value) override { return Ask("SetBorderStyle " + std::to_string(value)); }
    bool SetBorderIcons(uint8_t value) override { return Ask("SetBorderIcons " + std::to_string(value)); }
    void Activate() override { Requests.push_back("Activate"); }
    // The form is asked first and the entry written after, so the log carries the action the form
    // chose: "Close 1" for hide, "Close 2" for free. An action that matches no branch, such as
    // fcaNone, leaves the form as it is.
    void Close() override
    {
        uint8_t action = fcaHide;
        Form()->GetCloseAction(action);
        Requests.push_back("Close " + std::to_string(action));
        if (action == fcaHide) {
            const TFormUpdate hidden = FormVisibleUpdate(false);
            ApplyFormUpdates(&hidden, 1);
        } else if (action == fcaFree) {
            // The form frees its controller too, so this object is gone when Free returns. Nothing
            // may follow here that touches a member.
            Free(Form());
        } else if (action == fcaMinimize) {
            const TFormUpdate minimised = FormByteUpdate(fukWindowState, fwsMinimized);
            ApplyFormUpdates(&minimised, 1);
        }
    }
    void SetCapture() override { Requests.push_back("SetCapture"); }
    void ReleaseCapture() override { Requests.push_back("ReleaseCapture"); }
    void Invalidate() override { Requests.push_back("Invalidate"); }
    void InvalidateRect(const TRect& rect) override { Requests.push_back("InvalidateRect " + RectText(rect)); }
    // Smaller than the 640 x 480 default bounds, so a form that answered from its own bounds
    // instead of asking the controller would be noticed.
    void GetClientRect(TRect& rect) override
    {
        Requests.push_back("GetClientRect");
        rect = {0, 0, 620, 440};
    }

private:
    // A setter's request: answered when the controller handles it.
    bool Ask(const std::string& request)
    {
        // The entry comes before the answer, and the answer before the return: the form's values
        // and events change while its setter is still waiting to hear whether the request was
        // handled.
        Requests.push_back(request);
        // An empty Answer is held back because the form's ApplyUpdates refuses a count of zero
        // with EAbort.
        if (Handles && !Answer.empty())
            ApplyFormUpdates(Answer.data(), static_cast<int32_t>(Answer.size()));
        // False tells the form to store the value and announce the change itself; true leaves both
        // to the records reported by the controller.
        return Handles;
    }
};

// The factory handed to New<TKivForm>. The form owns the result, and freeing the form disposes of
// it, so no test frees a controller.
TFormController* MakeFakeController(TKivForm* form)
{
    return New<TFakeController>(form);
}

// An unchecked cast, valid only for forms built with MakeFakeController.
TFakeController* FakeOf(TKivForm* form)
{
    return static_cast<TFakeController*>(form->Controller());
}

// The values of a form, compared whole.
struct TFormFields {
    // The initialisers are an expectation in themselves: a fresh form is compared with
    // TFormFields{}, and every table row starts from them. A changed default of the form has to be
    // repeated here.
    TRect Bounds = FakeDefaultBounds;
    std::u16string Caption;
    int32_t Cursor = 0;
    bool Visible = false;
    bool ShowInTaskbar = false;
    uint8_t ZOrder = 0;
    uint8_t WindowState = 0;
    // A new form has style 1, not 0, so in the request table SetBorderStyle(1) is the row without
    // an event and SetBorderStyle(0) the one with it.
    uint8_t BorderStyle = 1;
    bool Active = false;
    uint8_t BorderIcons = 7;
    // The defaulted comparison takes in every member, so a field added here is compared at once
    // and must be filled in FieldsOf as well.
    friend bool operator==(const TFormFields&, const TFormFields&) = default;
};

// GoogleTest finds this by argument lookup and uses it in failure messages. The uint8_t fields are
// cast to int because a stream would write them as characters.
void PrintTo(const TFormFields& f, std::ostream* os)
{
    *os << "{bounds " << RectText(f.Bounds) << ", caption \"" << Narrow(f.Caption) << "\", cursor " << f.Cursor
        << ", visible " << f.Visible << ", taskbar " << f.ShowInTaskbar << ", z-order " << int(f.ZOrder)
        << ", state " << int(f.WindowState) << ", border " << int(f.BorderStyle) << ", active " << f.Active
        << ", icons " << int(f.BorderIcons) << "}";
}

// Filled by position, so the order has to follow the declaration of TFormFields. Two neighbouring
// fields of one type, such as Visible and ShowInTaskbar, could be swapped without a compile error.
TFormFields FieldsOf(const TKivForm& form)
{
    return {form.Bounds(),      form.Caption(),    form.Cursor(),      form.Visible(),
            form.ShowInTaskbar(), form.ZOrder(),   form.WindowState(), form.BorderStyle(),
            form.Active(),      form.BorderIcons()};
}

using TFieldsEdit = std::function<void(TFormFields&)>;

// A null edit stands for a form that kept all its defaults, which is how table rows with nullptr
// say that nothing changed.
TFormFields Expected(const TFieldsEdit& edit)
{
    TFormFields f;
    if (edit)
        edit(f);
    return f;
}

// Indexes the tables by event id, so the names must stand in the order of the ids. The first table
// has 14 entries and covers ids 0 to 13; the input events are counted from FormEvent_Key. An id in
// neither range gives "?".
const char* EventName(int32_t id)
{
    static const char* const names[] = {"Destroy",  "Activate", "Deactivate", "Caption",     "Capture",
                                        "Cursor",   "Visible",  "Move",       "Size",        "Taskbar",
                                        "ZOrder",   "WindowState", "BorderStyle", "BorderIcons"};
    static const char* const inputNames[] = {"Key", "Mouse", "Wheel", "AdjustBounds"};
    if (id >= 0 && id <= FormEvent_BorderIcons)
        return names[id];
    if (id >= FormEvent_Key && id <= FormEvent_AdjustBounds)
        return inputNames[id - FormEvent_Key];
    return "?";
}

// Writes the name of every form event into Log; checks the sender; runs
// OnEvent after.
class TFormEventRecorder {
public:
    // Subscribes to the whole id range with a pointer to this object and never unsubscribes. The
    // recorder must therefore stay where it is and outlive the form's last event, which is
    // Destroy. Events raised while the form was being built come too early to be recorded.
    explicit TFormEventRecorder(TKivForm* form) : FForm(form)
    {
        for (int32_t id = FormEvent_Destroy; id <= FormEvent_AdjustBounds; ++id)
            form->Events()->Subscribe(id, EventHandlerOf<&TFormEventRecorder::OnEvent>(this));
    }

    void OnEvent(TCommonObject* sender, int32_t eventId, TCommonObject* data)
    {
        EXPECT_EQ(sender, FForm) << EventName(eventId);
        // Logged before OnFormEvent runs, so that an event whose handler throws is still in the
        // list; the test with two raising handlers depends on it.
        Log.push_back(EventName(eventId));
        LastData = data;
        if (OnFormEvent)
            OnFormEvent(eventId, data);
    }

    TLog Log;
    TCommonObject* LastData = nullptr;
    // Optional. It may read the form, change the event's data or throw, and the form sees the
    // effect just as with a real subscriber.
    std::function<void(int32_t, TCommonObject*)> OnFormEvent;

private:
    TKivForm* FForm;
};

// A form with the fake controller and a recorder on its events.
class FormTest : public testing::Test {
protected:
    // GoogleTest runs this after the fixture's members are built, so entries left by an earlier
    // test or by building the form are dropped.
    void SetUp() override { Requests.clear(); }
    // The form has to go here, while Events still exists: freeing it announces Destroy to the
    // recorder, and members are destroyed only after TearDown.
    void TearDown() override { Free(Form); }

    TKivForm* Form = New<TKivForm>(&MakeFakeController);
    // Declared after Form because its initialiser needs the finished pointer.
    TFormEventRecorder Events{Form};
};

// ---- construction and teardown -------------------------------------------------------

TEST_F(FormTest, StartsInvisibleWithTheControllersBoundsAndTheDefaults)
{
    EXPECT_EQ(FieldsOf(*Form), TFormFields{});
    EXPECT_EQ(FakeOf(Form)->Form(), Form);
    EXPECT_EQ(Form->Events()->BucketCount(), 16);
    EXPECT_EQ(Form->GetLeft(), 100);
    EXPECT_EQ(Form->GetTop(), 50);
    // Shows that reading the values announces nothing. The recorder subscribed after construction,
    // so this says nothing about events raised during it.
    EXPECT_TRUE(Events.Log.empty());
}

TEST(Form, UsesTheInstalledFactoryWhenGivenNoneAndFailsWithoutOne)
{
    // The factory is global to the program, so whatever was installed is put back at the end for
    // the other tests.
    const TFormControllerFactory saved = FormControllerFactory;
    FormControllerFactory = nullptr;

    const std::string message = RaisedMessage<EAbort>([] { New<TKivForm>(); });
    // rfind with position 0 gives 0 only when the text starts with the prefix. The prefix stops
    // before the line number, so edits to kivForms.cpp don't break the test; the spelling has to
    // match the message as it is raised.
    EXPECT_EQ(message.rfind("Asseertion with message: 'Assertion failure' (kivForms.cpp, line: ", 0), 0u)
        << message;

    // Succeeds because no factory is installed at this point. The second call below is refused
    // although it passes the very same function.
    SetFormControllerFactory(&MakeFakeController);
    EXPECT_EQ(RaisedMessage<EAbort>([] { SetFormControllerFactory(&MakeFakeController); }).rfind(
                  "Asseertion with message: 'Assertion failure' (kivForms.cpp", 0),
              0u);
    TKivForm* form = New<TKivForm>();
    EXPECT_NE(dynamic_cast<TFakeController*>(form->Controller()), nullptr);
    EXPECT_EQ(form->Bounds(), FakeDefaultBounds);
    Free(form);

    // Assigned directly, since SetFormControllerFactory refuses to replace an installed factory.
    FormControllerFactory = saved;
}

TEST(Form, AControllerNeedsAForm)
{
    EXPECT_EQ(RaisedMessage<EAbort>([] { New<TFakeController>(nullptr); }).rfind(
                  "Asseertion with message: 'Assertion failure' (kivForms.cpp", 0),
              0u);
}

TEST_F(FormTest, DestroyIsAnnouncedFirstWhileTheFormIsWholeThenTheControllerGoes)
{
    TLog seen;
    // The text is put together inside the handler, while Free is running, so it records the state
    // of the form at that moment and not after.
    Events.OnFormEvent = [&](int32_t id, TCommonObject*) {
        if (id == FormEvent_Destroy)
            seen.push_back("caption " + Narrow(Form->Caption()) + ", controller " +
                           (Form->Controller() ? "there" : "gone") + ", requests " +
                           std::to_string(Requests.size()));
    };
    Form->SetCaption(u"Show");
    // Drops the "SetCaption Show" entry. The handler's "requests 0" then proves that the
    // controller had not been disposed of when Destroy was announced.
    Requests.clear();
    Free(Form);
    // The form is already freed; without this TearDown would free it a second time.
    Form = nullptr;
    EXPECT_EQ(seen, (TLog{"caption Show, controller there, requests 0"}));
    EXPECT_EQ(Requests, (TLog{"Dispose"}));
}

// ---- requests ----------------------------------------------------------------------------

struct TRequestCase {
    const char* Name;
    std::function<void(TKivForm&)> Request;
    bool Handles;                     // the controller carries the request out
    std::vector<TFormUpdate> Answer;  // and reports these records
    TLog Requests;                    // what the controller was asked
    TFieldsEdit Fields;               // the form's values after, from the defaults
    TLog Events;                      // announced, in order
};

// Without it GoogleTest would print the raw bytes of the struct as the parameter of a failed case.
void PrintTo(const TRequestCase& c, std::ostream* os)
{
    *os << c.Name;
}

class FormRequest : public testing::TestWithParam<TRequestCase> {};

// Each row gets a new form, so rows do not depend on each other's order. The recorder is attached
// last, just before the request, and all comparisons come before Free, so neither "Destroy" nor
// "Dispose" belongs in a row's lists.
TEST_P(FormRequest, GoesToTheControllerAndEndsInTheseValuesAndEvents)
{
    const TRequestCase& c = GetParam();
    Requests.clear();
    TKivForm* form = New<TKivForm>(&MakeFakeController);
    FakeOf(form)->Handles = c.Handles;
    FakeOf(form)->Answer = c.Answer;
    TFormEventRecorder events(form);

    c.Request(*form);

    EXPECT_EQ(Requests, c.Requests);
    EXPECT_EQ(FieldsOf(*form), Expected(c.Fields));
    EXPECT_EQ(events.Log, c.Events);
    Free(form);
}

// The cut rows work out like this. 2147483637 + 100 passes the range and becomes 2147483647, while
// -2147483648 - 5 stays at -2147483648. From -2000000000 to 2000000000 the width would be
// 4000000000; cut to 2147483647 it puts the right edge at -2000000000 + 2147483647 = 147483647.
// Without a window Size is announced before Move, but a window's answer is announced in the order
// of its records, so there Move can come first. Records that repeat the present value, such as
// z-order 0, announce nothing.
const TRequestCase RequestCases[] = {
    // No window: the form records the value itself.
    {"caption", [](TKivForm& f) { f.SetCaption(u"Slides"); }, false, {}, {"SetCaption Slides"},
     [](TFormFields& e) { e.Caption = u"Slides"; }, {"Caption"}},
    {"the same caption", [](TKivForm& f) { f.SetCaption(u""); }, false, {}, {"SetCaption "}, nullptr, {}},
    {"cursor", [](TKivForm& f) { f.SetCursor(-21); }, false, {}, {"SetCursor -21"},
     [](TFormFields& e) { e.Cursor = -21; }, {"Cursor"}},
    // The window shows an index outside -23..0 as the arrow of 0; the form
    // keeps what it was given.
    {"cursor outside the table", [](TKivForm& f) { f.SetCursor(7); }, false, {}, {"SetCursor 7"},
     [](TFormFields& e) { e.Cursor = 7; }, {"Cursor"}},
    {"show", [](TKivForm& f) { f.Show(); }, false, {}, {"SetVisible 1"}, [](TFormFields& e) { e.Visible = true; },
     {"Visible"}},
    {"hide an invisible form", [](TKivForm& f) { f.SetVisible(false); }, false, {}, {"SetVisible 0"}, nullptr, {}},
    {"taskbar", [](TKivForm& f) { f.SetShowInTaskbar(true); }, false, {}, {"SetShowInTaskbar 1"},
     [](TFormFields& e) { e.ShowInTaskbar = true; }, {"Taskbar"}},
    {"topmost", [](TKivForm& f) { f.SetZOrder(fzTopmost); }, false, {}, {"SetZOrder 1"},
     [](TFormFields& e) { e.ZOrder = 1; }, {"ZOrder"}},
    {"border style", [](TKivForm& f) { f.SetBorderStyle(0); }, false, {}, {"SetBorderStyle 0"},
     [](TFormFields& e) { e.BorderStyle = 0; }, {"BorderStyle"}},
    {"the same border style", [](TKivForm& f) { f.SetBorderStyle(1); }, false, {}, {"SetBorderStyle 1"}, nullptr, {}},
    {"border icons", [](TKivForm& f) { f.SetBorderIcons(15); }, false, {}, {"SetBorderIcons 15"},
     [](TFormFields& e) { e.BorderIcons = 15; }, {"BorderIcons"}},
    // Bounds without a window: offered to AdjustBounds, then size before
    // position, each announced only when it changed.
    {"bounds", [](TKivForm& f) { f.SetBounds({10, 20, 330, 260}); }, false, {}, {"SetBounds 10,20,330,260"},
     [](TFormFields& e) { e.Bounds = {10, 20, 330, 260}; }, {"AdjustBounds", "Size", "Move"}},
    {"only the size", [](TKivForm& f) { f.SetBoundsXYWH(100, 50, 300, 200); }, false, {},
     {"SetBounds 100,50,400,250"}, [](TFormFields& e) { e.Bounds = {100, 50, 400, 250}; },
     {"AdjustBounds", "Size"}},
    {"only the position", [](TKivForm& f) { f.SetBounds({0, 0, 640, 480}); }, false, {}, {"SetBounds 0,0,640,480"},
     [](TFormFields& e) { e.Bounds = {0, 0, 640, 480}; }, {"AdjustBounds", "Move"}},
    {"the same bounds", [](TKivForm& f) { f.SetBounds(FakeDefaultBounds); }, false, {},
     {"SetBounds 100,50,740,530"}, nullptr, {"AdjustBounds"}},
    {"zero size", [](TKivForm& f) { f.SetBoundsXYWH(5, 5, 0, 0); }, false, {}, {"SetBounds 5,5,5,5"},
     [](TFormFields& e) { e.Bounds = {5, 5, 5, 5}; }, {"AdjustBounds", "Size", "Move"}},
    {"outside every monitor", [](TKivForm& f) { f.SetBounds({-40000, -30000, -39000, -29500}); }, false, {},
     {"SetBounds -40000,-30000,-39000,-29500"}, [](TFormFields& e) { e.Bounds = {-40000, -30000, -39000, -29500}; },
     {"AdjustBounds", "Size", "Move"}},
    {"edges past the 32-bit range are cut", [](TKivForm& f) { f.SetBoundsXYWH(MaxInt - 10, MinInt, 100, -5); },
     false, {}, {"SetBounds 2147483637,-2147483648,2147483647,-2147483648"},
     [](TFormFields& e) { e.Bounds = {MaxInt - 10, MinInt, MaxInt, MinInt}; }, {"AdjustBounds", "Size", "Move"}},
    // A size is 32-bit: the width of this rectangle is cut to 2^31 - 1.
    {"a width past the 32-bit range", [](TKivForm& f) { f.SetBounds({-2000000000, 0, 2000000000, 10}); }, false,
     {}, {"SetBounds -2000000000,0,2000000000,10"},
     [](TFormFields& e) { e.Bounds = {-2000000000, 0, 147483647, 10}; }, {"AdjustBounds", "Size", "Move"}},
    // With a window: the controller carries the request out and reports the
    // outcome, which the form applies as given (no AdjustBounds of its own).
    {"bounds through the window",
     [](TKivForm& f) { f.SetBounds({10, 20, 330, 260}); }, true,
     {FormPositionUpdate(10, 20), FormSizeUpdate(320, 240), FormByteUpdate(fukZOrder, 0),
      FormByteUpdate(fukWindowState, 0)},
     {"SetBounds 10,20,330,260"}, [](TFormFields& e) { e.Bounds = {10, 20, 330, 260}; }, {"Move", "Size"}},
    {"bounds the window did not take", [](TKivForm& f) { f.SetBounds({10, 20, 330, 260}); }, true,
     {FormPositionUpdate(100, 50), FormSizeUpdate(640, 480)}, {"SetBounds 10,20,330,260"}, nullptr, {}},
    {"caption through the window", [](TKivForm& f) { f.SetCaption(u"Slides"); }, true,
     {FormCaptionUpdate(u"Slides")}, {"SetCaption Slides"}, [](TFormFields& e) { e.Caption = u"Slides"; },
     {"Caption"}},
    {"show through the window", [](TKivForm& f) { f.Show(); }, true,
     {FormVisibleUpdate(true), FormActivationUpdate(true)}, {"SetVisible 1"},
     [](TFormFields& e) {
         // Only visibility was requested; Active changes because the window's answer carries an
         // activation record as well, and the events follow the order of the two records.
         e.Visible = true;
         e.Active = true;
     },
     {"Visible", "Activate"}},
    {"taskbar through the window", [](TKivForm& f) { f.SetShowInTaskbar(true); }, true,
     {FormTaskbarUpdate(true)}, {"SetShowInTaskbar 1"}, [](TFormFields& e) { e.ShowInTaskbar = true; },
     {"Taskbar"}},
    {"border icons through the window", [](TKivForm& f) { f.SetBorderIcons(15); }, true,
     {FormByteUpdate(fukBorderIcons, 15)}, {"SetBorderIcons 15"}, [](TFormFields& e) { e.BorderIcons = 15; },
     {"BorderIcons"}},
    {"a handled request the window has not answered yet", [](TKivForm& f) { f.SetZOrder(fzTopmost); }, true, {},
     {"SetZOrder 1"}, nullptr, {}},
};

// No name generator is given, so the cases are numbered from 0 in the test names, and the Name
// printed by PrintTo tells which row failed.
INSTANTIATE_TEST_SUITE_P(Cases, FormRequest, testing::ValuesIn(RequestCases));

// ---- update records ---------------------------------------------------------------------

struct TUpdateCase {
    const char* Name;
    TRect StartBounds;
    std::vector<TFormUpdate> Records;
    TFieldsEdit Fields;  // from the defaults with StartBounds
    TLog Events;
};

void PrintTo(const TUpdateCase& c, std::ostream* os)
{
    *os << c.Name;
}

class FormUpdates : public testing::TestWithParam<TUpdateCase> {};

// A batch is stored from its last record to its first, and then the records that changed something
// are announced from first to last. The recorder's list and the final values together show both
// orders.
TEST_P(FormUpdates, AreStoredLastToFirstAndAnnouncedFirstToLast)
{
    const TUpdateCase& c = GetParam();
    TKivForm* form = New<TKivForm>(&MakeFakeController);
    // The controller declines, so the form stores these bounds itself. This happens before the
    // recorder subscribes, which keeps the events of the preparation out of the row's list.
    form->SetBounds(c.StartBounds);
    TFormEventRecorder events(form);

    form->ApplyUpdates(c.Records.data(), static_cast<int32_t>(c.Records.size()));

    TFormFields expected = Expected(c.Fields);
    // An edit works on FakeDefaultBounds, so a row with other StartBounds has to write Bounds
    // itself, even when only the position changes. StartBounds are filled in here only for rows
    // without an edit.
    if (!c.Fields)
        expected.Bounds = c.StartBounds;
    EXPECT_EQ(FieldsOf(*form), expected);
    EXPECT_EQ(events.Log, c.Events);
    Free(form);
}

// Take size 200 x 100 and then position 0,0 on 10,10,110,60: the position is stored first and
// gives 0,0,100,50, then the size gives 0,0,200,100, announced as Size, Move. In the row with the
// size sent twice, the last record cuts the right edge to MaxInt and changes the width from 5 to
// 10; the first record then arrives at the same edges and is not announced, so there is one Size.
// A position near the edge can shorten the width from 100 to 10 and still announces only Move.
const TUpdateCase UpdateCases[] = {
    {"activation", FakeDefaultBounds, {FormActivationUpdate(true)}, [](TFormFields& e) { e.Active = true; },
     {"Activate"}},
    {"deactivation of an inactive form", FakeDefaultBounds, {FormActivationUpdate(false)}, nullptr, {}},
    // The first record is stored last, so it wins; only the record that
    // changed the flag is announced.
    {"activated, then deactivated", FakeDefaultBounds, {FormActivationUpdate(true), FormActivationUpdate(false)},
     [](TFormFields& e) { e.Active = true; }, {"Activate"}},
    {"a position keeps the size", {10, 10, 110, 60}, {FormPositionUpdate(0, 5)},
     [](TFormFields& e) { e.Bounds = {0, 5, 100, 55}; }, {"Move"}},
    {"size then position: the size counts from the new position", {10, 10, 110, 60},
     {FormSizeUpdate(200, 100), FormPositionUpdate(0, 0)}, [](TFormFields& e) { e.Bounds = {0, 0, 200, 100}; },
     {"Size", "Move"}},
    {"position then size", {10, 10, 110, 60}, {FormPositionUpdate(0, 0), FormSizeUpdate(200, 100)},
     [](TFormFields& e) { e.Bounds = {0, 0, 200, 100}; }, {"Move", "Size"}},
    {"the same size", {10, 10, 110, 60}, {FormSizeUpdate(100, 50)}, nullptr, {}},
    {"a zero size", {10, 10, 110, 60}, {FormSizeUpdate(0, 0)}, [](TFormFields& e) { e.Bounds = {10, 10, 10, 10}; },
     {"Size"}},
    {"a position near the edge of the range", {10, 10, 110, 60}, {FormPositionUpdate(MaxInt - 10, MinInt)},
     [](TFormFields& e) { e.Bounds = {MaxInt - 10, MinInt, MaxInt, MinInt + 50}; }, {"Move"}},
    {"a size that would pass the range, twice", {MaxInt - 10, 0, MaxInt - 5, 10},
     {FormSizeUpdate(100, 10), FormSizeUpdate(100, 10)},
     [](TFormFields& e) { e.Bounds = {MaxInt - 10, 0, MaxInt, 10}; }, {"Size"}},
    {"every value kind", FakeDefaultBounds,
     {FormCaptionUpdate(u"A"), FormCursorUpdate(-1), FormVisibleUpdate(true), FormTaskbarUpdate(true),
      FormByteUpdate(fukZOrder, 1), FormByteUpdate(fukWindowState, fwsMaximized), FormByteUpdate(fukBorderStyle, 5),
      FormByteUpdate(fukBorderIcons, 1)},
     [](TFormFields& e) {
         // The eight records are of eight different kinds, so the order of storing cannot show in
         // the values; only the order of the events is tested here.
         e.Caption = u"A";
         e.Cursor = -1;
         e.Visible = true;
         e.ShowInTaskbar = true;
         e.ZOrder = 1;
         e.WindowState = 2;
         e.BorderStyle = 5;
         e.BorderIcons = 1;
     },
     {"Caption", "Cursor", "Visible", "Taskbar", "ZOrder", "WindowState", "BorderStyle", "BorderIcons"}},
    {"values the form already has", FakeDefaultBounds,
     {FormCaptionUpdate(u""), FormCursorUpdate(0), FormVisibleUpdate(false), FormTaskbarUpdate(false),
      FormByteUpdate(fukZOrder, 0), FormByteUpdate(fukWindowState, 0), FormByteUpdate(fukBorderStyle, 1),
      FormByteUpdate(fukBorderIcons, 7), FormPositionUpdate(100, 50)},
     nullptr, {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FormUpdates, testing::ValuesIn(UpdateCases));

TEST_F(FormTest, RejectsABatchWithAnInvalidRecordWithoutStoringAnyOfIt)
{
    TFormUpdate capture;
    // Capture is a kind that a controller may announce through FormChanged, but it carries no
    // value to store and is refused as a record.
    capture.Kind = fukCapture;
    TFormUpdate unknown;
    unknown.Kind = 13;
    TFormUpdate unknownHigh;
    unknownHigh.Kind = 255;
    for (const TFormUpdate& bad : {capture, unknown, unknownHigh}) {
        SCOPED_TRACE(int(bad.Kind));
        // The bad record stands first on purpose. Storing runs from the last record to the first,
        // so a check made while storing would meet it only after the caption and the visibility
        // had been changed. The batch must be checked whole before anything is stored.
        const TFormUpdate batch[] = {bad, FormCaptionUpdate(u"lost"), FormVisibleUpdate(true)};
        EXPECT_THROW(Form->ApplyUpdates(batch, 3), EAbort);
    }
    const TFormUpdate one = FormCaptionUpdate(u"lost");
    // A count of zero or less and a null pointer are refused as well, not taken as an empty batch.
    EXPECT_THROW(Form->ApplyUpdates(&one, 0), EAbort);
    EXPECT_THROW(Form->ApplyUpdates(&one, -1), EAbort);
    EXPECT_THROW(Form->ApplyUpdates(nullptr, 1), EAbort);
    // One comparison after all six refused calls is enough, since a value stored by any of them
    // would still be there.
    EXPECT_EQ(FieldsOf(*Form), TFormFields{});
    EXPECT_TRUE(Events.Log.empty());
}

TEST_F(FormTest, AnnouncesEveryChangeOfABatchWhenAHandlerRaisesAndPassesTheFirstException)
{
    // Two handlers raise, so the test can tell the first exception from the last. The Move after
    // them shows that announcing goes on to the end of the batch before the exception is passed to
    // the caller.
    Events.OnFormEvent = [](int32_t id, TCommonObject*) {
        if (id == FormEvent_Caption)
            throw Exception("caption handler");
        if (id == FormEvent_Visible)
            throw Exception("visible handler");
    };
    const TFormUpdate batch[] = {FormCaptionUpdate(u"A"), FormVisibleUpdate(true), FormPositionUpdate(0, 0)};
    EXPECT_EQ(RaisedMessage<Exception>([&] { Form->ApplyUpdates(batch, 3); }), "caption handler");
    EXPECT_EQ(Events.Log, (TLog{"Caption", "Visible", "Move"}));
    // All records are stored before the first event goes out, so a raising handler does not undo
    // or stop any change.
    EXPECT_EQ(Form->Caption(), u"A");
    EXPECT_TRUE(Form->Visible());
}

// A form that counts Resized calls into the event log.
class TResizeForm : public TKivForm {
public:
    using TKivForm::TKivForm;
    // Has to be set before the first change of size, because Resized uses it without a check.
    TLog* Log = nullptr;

protected:
    void Resized() override { Log->push_back("Resized"); }
};

TEST(Form, ResizedFollowsTheSizeEventOnly)
{
    auto* form = New<TResizeForm>(&MakeFakeController);
    TFormEventRecorder events(form);
    // The form writes into the recorder's own list, which puts the Resized calls and the events in
    // one sequence and so shows that Resized comes right after Size and before Move.
    form->Log = &events.Log;
    form->SetBounds({0, 0, 10, 10});
    // The edges become 5,5,15,15: the size is still 10 x 10, so only Move follows and Resized is
    // not called.
    form->SetBoundsXYWH(5, 5, 10, 10);
    EXPECT_EQ(events.Log, (TLog{"AdjustBounds", "Size", "Resized", "Move", "AdjustBounds", "Move"}));
    Free(form);
}

TEST_F(FormTest, ControllersAnnounceCaptureAndApplyUpdatesThroughTheirOperations)
{
    // Announces Capture without any record, as there is no stored value behind it.
    FakeOf(Form)->FormChanged(fukCapture);
    const TFormUpdate minimised = FormByteUpdate(fukWindowState, fwsMinimized);
    FakeOf(Form)->ApplyFormUpdates(&minimised, 1);
    EXPECT_EQ(Events.Log, (TLog{"Capture", "WindowState"}));
    EXPECT_EQ(Form->WindowState(), fwsMinimized);
}

TEST_F(FormTest, AsksTheControllerForClientAreaCaptureAndCoordinates)
{
    TRect client;
    Form->GetClientRect(client);
    TPoint point;
    // The controller takes off 1000 and 2000, so 1005,2006 comes back as 5,6.
    Form->ScreenToClient({1005, 2006}, point);
    EXPECT_EQ(client, (TRect{0, 0, 620, 440}));
    EXPECT_EQ(point, (TPoint{5, 6}));
    EXPECT_TRUE(Form->HasCapture());
    EXPECT_EQ(Requests, (TLog{"GetClientRect", "ScreenToClient", "HasCapture"}));
}

// ---- adjusting the bounds ------------------------------------------------------------------

TEST_F(FormTest, AnAdjustBoundsSubscriberDecidesTheStoredBounds)
{
    TRect proposed;
    Events.OnFormEvent = [&](int32_t id, TCommonObject* data) {
        if (id != FormEvent_AdjustBounds)
            return;
        auto* adjust = dynamic_cast<TAdjustBoundsData*>(data);
        // A failed ASSERT leaves only this lambda, not the test, so the checks after the request
        // still run.
        ASSERT_NE(adjust, nullptr);
        // Kept before the change below, to compare what the form proposed with what it stored in
        // the end.
        proposed = adjust->Bounds;
        // At least 200 x 100, wherever it goes.
        adjust->Bounds.Right = std::max(adjust->Bounds.Right, adjust->Bounds.Left + 200);
        adjust->Bounds.Bottom = std::max(adjust->Bounds.Bottom, adjust->Bounds.Top + 100);
    };
    // Proposes 100,50,120,60. The subscriber raises the right edge to 100 + 200 = 300 and the
    // bottom to 50 + 100 = 150; the corner stays at 100,50, so Size is announced without Move.
    Form->SetBoundsXYWH(100, 50, 20, 10);
    EXPECT_EQ(proposed, (TRect{100, 50, 120, 60}));
    EXPECT_EQ(Form->Bounds(), (TRect{100, 50, 300, 150}));
    EXPECT_EQ(Events.Log, (TLog{"AdjustBounds", "Size"}));

    Events.Log.clear();
    // Asks for 20 x 10 again, which is widened to the stored 200 x 100. Changes are judged by the
    // adjusted bounds, so only Move is announced.
    Form->SetBoundsXYWH(0, 0, 20, 10);
    EXPECT_EQ(Form->Bounds(), (TRect{0, 0, 200, 100}));
    EXPECT_EQ(Events.Log, (TLog{"AdjustBounds", "Move"}));

    TRect rect{1, 2, 3, 4};
    // Called directly, it hands the subscriber's answer back in the caller's rectangle: 1 + 200 =
    // 201 and 2 + 100 = 102.
    Form->AdjustBounds(rect);
    EXPECT_EQ(rect, (TRect{1, 2, 201, 102}));
}

// ---- input --------------------------------------------------------------------------------

TEST_F(FormTest, AKeyHandlerCanReplaceOrSuppressTheCharacter)
{
    TLog seen;
    Events.OnFormEvent = [&](int32_t id, TCommonObject* data) {
        if (id != FormEvent_Key)
            return;
        auto* key = dynamic_cast<TKeybordData*>(data);
        ASSERT_NE(key, nullptr);
        // Written before the character is replaced, so the list holds what the handler received:
        // "2 97 2" is ssShift, the letter a and kekChar.
        seen.push_back(std::to_string(key->Shift) + " " + std::to_string(key->Character) + " " +
                       std::to_string(key->Kind));
        if (key->Character == u'a')
            key->Character = u'b';
        else if (key->Character == u'x')
            key->Character = 0;
    };
    char16_t c = u'a';
    // The character is passed by reference, and what the handler leaves in the event's data comes
    // back in c. A 0 tells the caller that the character was suppressed.
    Form->KeyEvent(ssShift, c, kekChar);
    EXPECT_EQ(c, u'b');
    c = u'x';
    Form->KeyEvent(ssCtrl, c, kekChar);
    EXPECT_EQ(c, 0);
    // 0x70 is 112, which is also the letter p as a character. Only the kind, kekKeyDown here
    // against kekChar above, tells a handler which of the two is meant.
    c = 0x70;  // F1
    Form->KeyEvent(0, c, kekKeyDown);
    EXPECT_EQ(c, 0x70);
    EXPECT_EQ(seen, (TLog{"2 97 2", "8 120 2", "0 112 1"}));
    EXPECT_EQ(Events.Log, (TLog{"Key", "Key", "Key"}));
}

TEST_F(FormTest, MouseAndWheelEventsCarryAllTheirArguments)
{
    TLog seen;
    Events.OnFormEvent = [&](int32_t id, TCommonObject* data) {
        // One handler serves both events and tells them apart by the type of the data object, so
        // this also checks that each event brings its own type.
        if (auto* mouse = dynamic_cast<TFormMouseData*>(data))
            seen.push_back("mouse " + std::to_string(mouse->Shift) + " " + std::to_string(mouse->X) + "," +
                           std::to_string(mouse->Y) + " " + std::to_string(mouse->Button) + " " +
                           std::to_string(mouse->Action));
        else if (auto* wheel = dynamic_cast<TMouseWheelData*>(data))
            seen.push_back("wheel " + std::to_string(wheel->Shift) + " " + std::to_string(wheel->X) + "," +
                           std::to_string(wheel->Y) + " " + std::to_string(wheel->Notches));
    };
    // -3 and 70000 do not both fit an unsigned or a signed 16-bit value, so coordinates cut to 16
    // bits on the way would show. The shift state 18 is ssShift, 2, together with ssLeft, 16.
    Form->MouseEvent(ssLeft | ssShift, -3, 70000, mbLeft, maDown);
    Form->MouseEvent(0, 4, 5, mbNone, maMove);
    Form->MouseWheel(ssCtrl, 10, 20, -2);
    EXPECT_EQ(seen, (TLog{"mouse 18 -3,70000 1 1", "mouse 0 4,5 0 0", "wheel 8 10,20 -2"}));
    EXPECT_EQ(Events.Log, (TLog{"Mouse", "Mouse", "Wheel"}));
}

// ---- closing ------------------------------------------------------------------------------

// A form whose close action is set by the test.
class TClosingForm : public TKivForm {
public:
    using TKivForm::TKivForm;
    uint8_t Action = fcaHide;
    // Overwrites whatever value comes in, so the controller's own preset of fcaHide has no
    // influence on these forms.
    void GetCloseAction(uint8_t& action) override { action = Action; }
};

TEST_F(FormTest, ClosingTwiceHidesOnceAndAsksTheControllerBothTimes)
{
    // Starts from a value other than fcaHide, so the check passes only if the form writes its
    // answer.
    uint8_t action = 7;
    Form->GetCloseAction(action);
    EXPECT_EQ(action, fcaHide);

    // Made visible by a record and not by Show, which would have put a "SetVisible 1" entry in
    // front of the two Close entries.
    const TFormUpdate shown = FormVisibleUpdate(true);
    Form->ApplyUpdates(&shown, 1);
    Events.Log.clear();
    Form->Close();
    // The controller is asked again and hides again, but the form is already invisible, so the
    // second update changes nothing and is not announced.
    Form->Close();
    EXPECT_EQ(Requests, (TLog{"Close 1", "Close 1"}));
    EXPECT_FALSE(Form->Visible());
    EXPECT_EQ(Events.Log, (TLog{"Visible"}));
}

TEST(Form, ClosingTwiceWithMinimiseOrNothingChangesTheFormOnce)
{
    for (uint8_t action : {fcaMinimize, fcaNone}) {
        SCOPED_TRACE(int(action));
        Requests.clear();
        auto* form = New<TClosingForm>(&MakeFakeController);
        form->Action = action;
        TFormEventRecorder events(form);
        form->Close();
        form->Close();
        // The parentheses pick the constructor that takes a count, giving two equal entries, one
        // for each Close.
        EXPECT_EQ(Requests, TLog(2, "Close " + std::to_string(action)));
        // With fcaMinimize the second Close reports a state the form already has, so WindowState
        // appears once; with fcaNone no update is sent at all.
        EXPECT_EQ(events.Log, action == fcaMinimize ? TLog{"WindowState"} : TLog{});
        EXPECT_EQ(form->WindowState(), action == fcaMinimize ? fwsMinimized : fwsNormal);
        Free(form);
    }
}

TEST(Form, AControllerMayFreeTheFormWhileItCloses)
{
    Requests.clear();
    auto* form = New<TClosingForm>(&MakeFakeController);
    form->Action = fcaFree;
    TLog destroyed;
    // Lives in the test's own frame and so outlasts the form, which disappears inside Close.
    TFormEventRecorder events(form);
    events.OnFormEvent = [&](int32_t id, TCommonObject*) {
        if (id == FormEvent_Destroy)
            destroyed.push_back("destroyed");
    };
    // The form is freed before this call returns, so the pointer is dead from here on and there is
    // no Free at the end. TKivForm::Close in turn must not touch the form once its controller's
    // Close has returned.
    form->Close();
    EXPECT_EQ(destroyed, (TLog{"destroyed"}));
    // Readable although the controller is gone, because the list is global. "Close 2" stands
    // first, as the controller logs the action before it frees the form.
    EXPECT_EQ(Requests, (TLog{"Close 2", "Dispose"}));
}

}  // namespace
