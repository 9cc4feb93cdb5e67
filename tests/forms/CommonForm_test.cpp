/*
 * Tests the base form, frame and dialog classes through small probes that append whatever reaches
 * them to one string list held by reference. The probe form builds the probe frame as its child,
 * and both subscribe to the global message bus, so a single message leaves one entry from each.
 * The tests then check what a deleted form takes with it, when buttons pick up the project's look,
 * and how forms and dialogs answer events, keys and clicks. The fixture creates the project data
 * before each test body, and the button look is compared with it.
 */
#include "forms/CommonForm.h"

#include "forms/BusMessages.h"
#include "forms/CommonDialog.h"
#include "forms/CommonFrame.h"
#include "foundation/Geometry.h"
#include "support/TestProjectData.h"
#include "widgets/GlowButton.h"

#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

using foundation::GlobalMessageBus;
using foundation::TMessageBus2;
using foundation::TMessageBusHandlers;
using foundation::TMessageType;
using namespace widgets;
using namespace forms;

namespace {

using Log = QStringList;

class TProbeFrame : public TCommonFrame
{
public:
    TProbeFrame(QWidget *owner, Log &log) : TCommonFrame(owner), FLog(log)
    {
        // The probes never unsubscribe themselves, so the handler count of 0 expected after the
        // delete has to come from the base classes' own cleanup.
        GlobalMessageBus().Subscribe(this);
        button = new TGlowButton(this);
    }
    static TMessageBusHandlers<TProbeFrame> MessageBusHandlers() { return {{&TProbeFrame::RequestThumbnailSize}}; }
    void OnTimer(foundation::TTimerEvent *) { FLog << "frame timer"; }
    TGlowButton *button;

private:
    void RequestThumbnailSize(TMessageBus2 *, const TThumbnailSizeNotify &m) { FLog << QStringLiteral("frame %1").arg(m.Size); }
    Log &FLog;
};

class TProbeForm : public TCommonForm
{
public:
    explicit TProbeForm(Log &log) : FLog(log)
    {
        // Subscribing before the frame exists puts the form's handler first, which is why one
        // message logs "form 96" and then "frame 96".
        GlobalMessageBus().Subscribe(this);
        button = new TGlowButton(this);
        frame = new TProbeFrame(this, log);
    }
    static TMessageBusHandlers<TProbeForm> MessageBusHandlers() { return {{&TProbeForm::RequestThumbnailSize}}; }
    void OnTimer(foundation::TTimerEvent *) { FLog << "form timer"; }
    TGlowButton *button;
    TProbeFrame *frame;

private:
    void RequestThumbnailSize(TMessageBus2 *, const TThumbnailSizeNotify &m) { FLog << QStringLiteral("form %1").arg(m.Size); }
    Log &FLog;
};

class CommonFormTest : public ::testing::Test
{
protected:
    void SetUp() override { data = forms::TProjectData::Create<testsupport::TTestProjectData>(); }
    std::unique_ptr<testsupport::TTestProjectData> data;
};

} // namespace

TEST_F(CommonFormTest, FormsAndFramesLeaveTheBusAndTakeTheirTimersWithThem)
{
    Log log;
    const TMessageType sizeType = TMessageType::Of<TThumbnailSizeNotify>();
    auto *form = new TProbeForm(log);
    EXPECT_EQ(GlobalMessageBus().HandlerCount(sizeType), 2);
    TThumbnailSizeNotify::Send(96);
    EXPECT_EQ(log, Log({"form 96", "frame 96"}));

    struct Other {
        void OnTimer(foundation::TTimerEvent *) { (*log) << "other timer"; }
        Log *log;
    } other{&log};
    // The three timers share one interval, so by the time the unrelated one has fired, the two
    // aimed at the deleted form and frame would have been due as well.
    foundation::GlobalTimers()->AddTimer(10, "FormTimer", {}, form, &TProbeForm::OnTimer);
    foundation::GlobalTimers()->AddTimer(10, "FrameTimer", {}, form->frame, &TProbeFrame::OnTimer);
    foundation::GlobalTimers()->AddTimer(10, "OtherTimer", {}, &other, &Other::OnTimer);
    // Drops the two bus entries, leaving the later comparisons with timer output alone.
    log.clear();
    delete form;
    EXPECT_EQ(GlobalMessageBus().HandlerCount(sizeType), 0);
    QTRY_COMPARE_WITH_TIMEOUT(log, Log{"other timer"}, 5000);
    // Gives a late form or frame timer the chance to show up. A second firing of the other timer
    // would also add an entry and fail the comparison.
    QTest::qWait(30);
    EXPECT_EQ(log, Log{"other timer"});
}

TEST_F(CommonFormTest, GlowButtonsTakeTheSharedLookBeforeTheFirstShowExceptInsideFrames)
{
    Log log;
    TProbeForm form(log);
    EXPECT_EQ(form.button->Appearance(), TGlowButtonAppearance::Default());
    form.show();
    EXPECT_EQ(form.button->Appearance(), data->ButtonAppearance());
    EXPECT_EQ(form.frame->button->Appearance(), TGlowButtonAppearance::Default()); // the frame's own
}

TEST_F(CommonFormTest, AFormIsAPlainWindowThatTheShowEventMakesVisible)
{
    Log log;
    TProbeForm form(log);
    EXPECT_TRUE(form.isWindow());
    EXPECT_FALSE(form.windowFlags() & Qt::FramelessWindowHint);
    QEvent show(kShowFormEvent);
    // sendEvent delivers at once and returns the receiver's answer, so the form is visible by the
    // next line without running an event loop.
    EXPECT_TRUE(QCoreApplication::sendEvent(&form, &show));
    EXPECT_TRUE(form.isVisible());
    // A QDialog would close on either key; a plain form has to stay open.
    QTest::keyClick(&form, Qt::Key_Escape);
    QTest::keyClick(&form, Qt::Key_Return);
    EXPECT_TRUE(form.isVisible());
}

TEST_F(CommonFormTest, DialogPanelButtonsAndKeys)
{
    // The geometry below is compared in exact pixels, so the scale is pinned while the dialog is
    // built. The 0 afterwards keeps the 96 from reaching later tests.
    foundation::SetScaleDPIOverride(96);
    TCommonDialog dlg;
    foundation::SetScaleDPIOverride(0);
    EXPECT_EQ(dlg.btnOK->text(), "&Ok");
    EXPECT_EQ(dlg.btnCancel->text(), "&Cancel");
    EXPECT_TRUE(dlg.btnOK->isDefault());
    EXPECT_EQ(dlg.ButtonPanel()->height(), 41);
    EXPECT_EQ(dlg.btnOK->geometry(), QRect(12, 8, 75, 25));
    // OK covers x 12 to 87, a gap of 13 follows, and Cancel covers 100 to 175, leaving 16 of the
    // parent's 191 on the right.
    EXPECT_EQ(dlg.btnCancel->geometry(), QRect(100, 8, 75, 25));
    EXPECT_EQ(dlg.btnOK->parentWidget()->width(), 191);

    struct Case {
        const char *what;
        std::function<void()> act;
        int result;
    };
    const Case cases[] = {
        {"Esc", [&] { QTest::keyClick(&dlg, Qt::Key_Escape); }, QDialog::Rejected},
        {"Enter", [&] { QTest::keyClick(&dlg, Qt::Key_Return); }, QDialog::Accepted},
        {"OK", [&] { QTest::mouseClick(dlg.btnOK, Qt::LeftButton); }, QDialog::Accepted},
        {"Cancel", [&] { QTest::mouseClick(dlg.btnCancel, Qt::LeftButton); }, QDialog::Rejected},
        {"Alt+C", [&] { QTest::keyClick(&dlg, Qt::Key_C, Qt::AltModifier); }, QDialog::Rejected},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Queued before exec(), which blocks in its own event loop and runs the action from there.
        // If the window never becomes active, 99 ends the loop with a result no case expects, so
        // the test fails instead of hanging.
        QTimer::singleShot(0, &dlg, [&] {
            if (!QTest::qWaitForWindowActive(&dlg))
                dlg.done(99);
            else
                c.act();
        });
        EXPECT_EQ(dlg.exec(), c.result);
    }
    // Fixed size, centred on the screen.
    EXPECT_EQ(dlg.minimumSize(), dlg.maximumSize());
    const QRect avail = dlg.screen()->availableGeometry();
    EXPECT_LE((dlg.geometry().center() - avail.center()).manhattanLength(), 8);
}
