/*
 * Checks a monitor that tells when the pointer enters or leaves a form, when it has rested long
 * enough to count as idle, and when the form loses the mouse capture. A log's handlers record the
 * reports as words in order, so a test compares whole sequences and also catches a report that
 * comes twice. Tests without a shown form call Check themselves and sleep through the timeouts;
 * those over a shown form move the real pointer and pump messages, so that window moves and the
 * poll get their turn.
 */
#include "KivLib/Win32/winMouseMonitor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/FormTestSupport.h"
#include "support/ThreadTestSupport.h"
#include "support/ThunkTestSupport.h"

namespace {

// Records the monitor's reports in order: "enter", "leave", "idle",
// "active", "capture lost"; counts the checks.
struct TMonitorLog {
    std::vector<std::string> Reports;
    int Checks = 0;
    bool InsideAtLeave = false;

    void OnEnter(TMouseMonitor*) { Reports.push_back("enter"); }
    void OnLeave(TMouseMonitor*) { Reports.push_back("leave"); }
    // One handler serves both directions, so it asks the monitor for its state; the monitor must
    // have changed that state before it reports.
    void OnIdle(TMouseMonitor* monitor) { Reports.push_back(monitor->IsIdle() ? "idle" : "active"); }
    void OnCaptureLost(TMouseMonitor*) { Reports.push_back("capture lost"); }
    void OnCheck(TMouseMonitor*) { ++Checks; }

    // The handlers are bound to this log's address, so the log has to stay in place until the
    // monitor has made its last report.
    void Attach(TMouseMonitor* monitor)
    {
        monitor->SetOnEnter(SenderHandlerOf<TMouseMonitor, &TMonitorLog::OnEnter>(this));
        monitor->SetOnLeave(SenderHandlerOf<TMouseMonitor, &TMonitorLog::OnLeave>(this));
        monitor->OnIdleChanged = SenderHandlerOf<TMouseMonitor, &TMonitorLog::OnIdle>(this);
        monitor->OnCaptureLost = SenderHandlerOf<TMouseMonitor, &TMonitorLog::OnCaptureLost>(this);
        // Keep this last: set before SetOnLeave, it would also count the check made there, and the
        // timeout test's total of 4 would no longer hold.
        monitor->OnCheck = SenderHandlerOf<TMouseMonitor, &TMonitorLog::OnCheck>(this);
    }
    // Lets a test check one kind of report without fixing what else was reported around it.
    size_t Count(const std::string& report) const
    {
        size_t n = 0;
        for (const std::string& r : Reports)
            n += r == report;
        return n;
    }
};

// A monitor that counts its going.
class TCountedMonitor : public TMouseMonitor {
public:
    TCountedMonitor(TKivForm* form, bool freeWithForm, int* freed) : TMouseMonitor(form, freeWithForm), FFreed(freed)
    {
    }
    void Dispose() override
    {
        ++*FFreed;
        TMouseMonitor::Dispose();
    }

private:
    // The counter belongs to the test, so it can still be read when the monitor is gone.
    int* FFreed;
};

using MouseMonitor = FormTest;

class MouseMonitorDesktop : public FormTest {
protected:
    // A shown form whose client area's top left corner lies at Origin; the
    // pointer starts well outside it.
    TKivForm* ShowForm()
    {
        TKivForm* form = MakeForm({200, 150, 500, 400}, u"Monitored", 1);
        form->Show();
        // Origin is in screen coordinates and is set only here, so PointerTo gives useful
        // positions only after ShowForm.
        ControllerOf(form)->ClientToScreen({0, 0}, Origin);
        EXPECT_TRUE(MovePointer(Origin.X - 100, Origin.Y + 50));
        return form;
    }
    // Takes client coordinates; a negative x such as -100 lies left of the client area, where the
    // form's window gets no moves.
    bool PointerTo(int32_t x, int32_t y) { return MovePointer(Origin.X + x, Origin.Y + y); }

    TPoint Origin;
};

// ---- without a shown form ------------------------------------------------------------------

TEST_F(MouseMonitor, ANilFormFailsTheCheck)
{
    // The expected file name pins the failure to the monitor's own check, not to some later use of
    // the null form.
    EXPECT_TRUE(StartsWith(AbortText([] { New<TMouseMonitor>(nullptr, false); }),
                           AssertionFailureIn("winMouseMonitor.cpp")));
}

TEST_F(MouseMonitor, TheIdleStateComesWithTheFirstCheckAfterTheTimeoutAndATimeoutChangeKeepsIt)
{
    TKivForm* form = MakeForm({10, 20, 310, 220});
    auto* monitor = New<TMouseMonitor>(form, false);
    TMonitorLog log;
    log.Attach(monitor);
    // A hidden form never has the pointer: no enter, no poll.
    EXPECT_FALSE(monitor->IsPointerInside());
    EXPECT_FALSE(monitor->Polling());
    EXPECT_TRUE(log.Reports.empty());

    // A negative timeout is stored as 0, and with 0 a check never turns the monitor idle, however
    // long the rest was.
    monitor->SetIdleTimeout(-5);  // off
    EXPECT_EQ(monitor->IdleTimeout(), 0);
    Sleep(30);
    monitor->Check();
    EXPECT_FALSE(monitor->IsIdle());

    monitor->SetIdleTimeout(400);
    monitor->Check();
    EXPECT_FALSE(monitor->IsIdle());  // the timing started with the new timeout
    // 500 ms against a timeout of 400 leaves a margin of 100. The sleep alone changes nothing; the
    // next Check finds the time has passed, and the one after it must not report again.
    Sleep(500);
    monitor->Check();
    EXPECT_TRUE(monitor->IsIdle());
    monitor->Check();
    EXPECT_EQ(log.Reports, (std::vector<std::string>{"idle"}));
    // A new timeout starts the timing again and keeps the state.
    monitor->SetIdleTimeout(5000);
    EXPECT_TRUE(monitor->IsIdle());
    monitor->SetIdle(false);
    EXPECT_EQ(log.Reports, (std::vector<std::string>{"idle", "active"}));
    // Every check asked OnCheck (it was set after the check of SetOnLeave).
    EXPECT_EQ(log.Checks, 4);
    Free(monitor);
    Free(form);
}

TEST_F(MouseMonitor, LosingTheCaptureIsReported)
{
    TKivForm* form = MakeForm({10, 20, 310, 220});
    auto* monitor = New<TMouseMonitor>(form, false);
    TMonitorLog log;
    log.Attach(monitor);
    TWinFormController* controller = ControllerOf(form);
    // The window has to exist before it can take the capture.
    controller->GetHandle();
    controller->SetCapture();  // taken: nothing to report
    EXPECT_TRUE(log.Reports.empty());
    // Giving the capture up voluntarily counts as losing it, and the report comes within the call,
    // without pumping.
    controller->ReleaseCapture();
    EXPECT_EQ(log.Reports, (std::vector<std::string>{"capture lost"}));
    Free(monitor);
    // A freed monitor hears nothing of its form any more.
    controller->SetCapture();
    controller->ReleaseCapture();
    EXPECT_EQ(log.Reports.size(), 1u);
    Free(form);
}

TEST_F(MouseMonitor, AMonitorFreesItselfWithItsFormOnlyWhenMadeSo)
{
    int freed = 0;
    TKivForm* kept = MakeForm({10, 20, 310, 220});
    auto* monitor = New<TCountedMonitor>(kept, false, &freed);
    Free(kept);
    EXPECT_EQ(freed, 0);
    // A monitor made without freeWithForm outlives its form and drops its pointer to it; the test
    // must then free the monitor itself.
    EXPECT_EQ(monitor->Form(), nullptr);
    Free(monitor);
    EXPECT_EQ(freed, 1);

    TKivForm* form = MakeForm({10, 20, 310, 220});
    // No pointer is kept, because freeing the form ends this monitor. The shared counter goes on
    // from 1 to 2.
    New<TCountedMonitor>(form, true, &freed);
    Free(form);
    EXPECT_EQ(freed, 2);
}

// ---- over a shown form -------------------------------------------------------------------------

TEST_F(MouseMonitorDesktop, EnterAndLeaveAreReportedOnceEachByMovesThePollAndHiding)
{
    TKivForm* form = ShowForm();
    auto* monitor = New<TMouseMonitor>(form, false);
    TMonitorLog log;
    log.Attach(monitor);
    EXPECT_TRUE(log.Reports.empty());
    EXPECT_FALSE(monitor->Polling());

    // In: the window's mouse move brings the check.
    ASSERT_TRUE(PointerTo(40, 40));
    EXPECT_TRUE(PumpUntil([&] { return !log.Reports.empty(); }, 2000));
    // A second move inside must not bring a second enter; the pumping afterwards gives a wrong one
    // time to show up.
    ASSERT_TRUE(PointerTo(60, 50));
    PumpFor(100);
    EXPECT_EQ(log.Reports, (std::vector<std::string>{"enter"}));
    EXPECT_TRUE(monitor->IsPointerInside());
    EXPECT_TRUE(monitor->Polling());

    // Out, where the window hears no move: the poll notices.
    ASSERT_TRUE(PointerTo(-100, 40));
    EXPECT_TRUE(PumpUntil([&] { return log.Reports.size() == 2; }, 2000));
    PumpFor(100);
    EXPECT_EQ(log.Reports, (std::vector<std::string>{"enter", "leave"}));
    EXPECT_FALSE(monitor->Polling());

    // In again, then the form is hidden under the pointer.
    ASSERT_TRUE(PointerTo(40, 40));
    EXPECT_TRUE(PumpUntil([&] { return log.Reports.size() == 3; }, 2000));
    // The leave is expected straight after hiding, with no pumping between, so it can't be left to
    // the next poll.
    form->SetVisible(false);
    EXPECT_EQ(log.Reports, (std::vector<std::string>{"enter", "leave", "enter", "leave"}));
    EXPECT_FALSE(monitor->Polling());
    ASSERT_TRUE(PointerTo(-100, 40));
    Free(monitor);
    Free(form);
}

TEST_F(MouseMonitorDesktop, RestingMakesIdleAfterTheTimeoutAndOnlyAMoveOfMoreThanFourPixelsEndsIt)
{
    TKivForm* form = ShowForm();
    auto* monitor = New<TMouseMonitor>(form, false);
    TMonitorLog log;
    log.Attach(monitor);
    ASSERT_TRUE(PointerTo(100, 100));
    EXPECT_TRUE(PumpUntil([&] { return log.Count("enter") == 1; }, 2000));
    monitor->SetIdleTimeout(300);
    TStopwatch watch;
    // The poll finds the rest.
    EXPECT_TRUE(PumpUntil([&] { return monitor->IsIdle(); }, 3000));
    // Allows 10 ms less than the timeout of 300 for coarse clocks.
    EXPECT_GE(watch.Ms(), 290);
    EXPECT_EQ(log.Count("idle"), 1u);

    // 3 pixels: still idle; 5 more from there: active.
    ASSERT_TRUE(PointerTo(103, 100));
    PumpFor(100);
    EXPECT_TRUE(monitor->IsIdle());
    // The vertical distance is 5 both from (100, 100) and from (103, 100), just over the limit of
    // 4.
    ASSERT_TRUE(PointerTo(103, 105));
    EXPECT_TRUE(PumpUntil([&] { return !monitor->IsIdle(); }, 2000));
    EXPECT_EQ(log.Count("active"), 1u);
    ASSERT_TRUE(PointerTo(-100, 40));
    EXPECT_TRUE(PumpUntil([&] { return log.Count("leave") == 1; }, 2000));
    Free(monitor);
    Free(form);
}

TEST_F(MouseMonitorDesktop, AMonitorFreedWithItsFormReportsTheLeaveFirst)
{
    TKivForm* form = ShowForm();
    int freed = 0;
    auto* monitor = New<TCountedMonitor>(form, true, &freed);
    TMonitorLog log;
    log.Attach(monitor);
    ASSERT_TRUE(PointerTo(50, 50));
    // Polling begins once the pointer is inside, so waiting for it makes sure there is a leave to
    // report when the form goes.
    EXPECT_TRUE(PumpUntil([&] { return monitor->Polling(); }, 2000));
    EXPECT_EQ(log.Reports, (std::vector<std::string>{"enter"}));
    // The leave must be reported during this call, while the monitor still exists; nothing is
    // pumped afterwards.
    Free(form);
    EXPECT_EQ(log.Reports, (std::vector<std::string>{"enter", "leave"}));
    EXPECT_EQ(freed, 1);
    ASSERT_TRUE(MovePointer(Origin.X - 100, Origin.Y + 50));
}

}  // namespace
