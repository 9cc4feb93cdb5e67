/*
 * Checks the window that covers the active form while a mail is sent. ShowSendProgress opens it
 * and disables the form, SendProgress answers the open one, and HideSendProgress frees it and
 * enables the form again. A cancel only emits a signal and sets a flag, so the window stays until
 * it is hidden. The fixture activates a form before each test, because the dialog attaches to
 * whichever form is active.
 */
#include "mail/SendProgressDialog.h"

#include "foundation/Geometry.h"
#include "support/TestProjectData.h"
#include "widgets/InfiniteProgress.h"

#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace widgets;
using namespace forms;
using namespace mail;

namespace {

class SendProgressTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        data = TProjectData::Create<testsupport::TTestProjectData>();
        form.resize(300, 200);
        form.show();
        form.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    }
    // Runs after a failed assertion too, so no dialog reaches the next test. Hiding when none is
    // open must be harmless, as the tests have mostly hidden it already.
    void TearDown() override { HideSendProgress(); }

    // Declared before the form, so the form is destroyed first, while the project data still
    // exists.
    std::unique_ptr<testsupport::TTestProjectData> data;
    TCommonForm form;
};

} // namespace

TEST_F(SendProgressTest, CoversTheActiveFormWhileItIsOpen)
{
    TSendProgressDialog *p = ShowSendProgress();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(SendProgress(), p);
    EXPECT_EQ(p->LastForm(), &form);
    EXPECT_FALSE(form.isEnabled());
    EXPECT_TRUE(p->isVisible());
    EXPECT_TRUE(p->isEnabled());
    EXPECT_TRUE(p->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(p->size(), QSize(foundation::ScaleDPI(326), foundation::ScaleDPI(130)));
    EXPECT_EQ(p->Progress->geometry(), p->rect());
    EXPECT_TRUE(p->Progress->Active());
    EXPECT_EQ(p->Progress->Color(), QColor(0x33, 0x33, 0x33));
    EXPECT_EQ(p->Progress->Colors().Color(TProgressColors::ActiveStart), 0xFFADD8E6u);
    EXPECT_EQ(p->Progress->Colors().Color(TProgressColors::ActiveFinish), 0xFFD3D3D3u);
    // The Cancel button stays clear of the spinner's bars.
    const QSize seg = p->Progress->SegSize();
    // The farthest a bar gets from the middle: the radius, a bar's height and half its width.
    const double reach = p->Progress->Radius() + seg.height() + seg.width() / 2.0;
    EXPECT_GT(p->btnCancel->geometry().left(), p->width() / 2 + reach);

    // At most one: a second show answers the same window.
    EXPECT_EQ(ShowSendProgress(), p);

    // The spinner turns while the event loop runs.
    const int before = p->Progress->CurSegment() * 7 + p->Progress->Segment(p->Progress->CurSegment()).Step();
    // The macro runs the event loop while it polls, for up to 5 seconds. Segment and step are
    // joined in one number, for example 2 and 3 give 17, so a step within a segment counts as a
    // turn too.
    QTRY_VERIFY_WITH_TIMEOUT(p->Progress->CurSegment() * 7 + p->Progress->Segment(p->Progress->CurSegment()).Step()
                                 != before,
                             5000);

    // A QPointer becomes null when its object is destroyed, so this shows that hiding deletes the
    // dialog at once. p must not be used afterwards.
    QPointer<TSendProgressDialog> guard(p);
    HideSendProgress();
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(SendProgress(), nullptr);
    EXPECT_TRUE(form.isEnabled());
}

TEST_F(SendProgressTest, CancelByButtonEscOrCloseIsSentOnce)
{
    for (int how = 0; how < 3; ++how) {
        TSendProgressDialog *p = ShowSendProgress();
        QSignalSpy cancel(p, &TSendProgressDialog::Cancel);
        if (how == 0)
            QTest::mouseClick(p->btnCancel, Qt::LeftButton);
        else if (how == 1)
            QTest::keyClick(p, Qt::Key_Escape);
        else
            p->close();
        EXPECT_EQ(cancel.count(), 1) << how;
        EXPECT_TRUE(p->CancelRequested());
        EXPECT_TRUE(p->isVisible()) << how; // only HideSendProgress ends it
        // A second request on the same dialog must not emit the signal again.
        QTest::keyClick(p, Qt::Key_Escape);
        EXPECT_EQ(cancel.count(), 1) << how;
        HideSendProgress();
        EXPECT_TRUE(form.isEnabled());
    }
}

TEST_F(SendProgressTest, AFormFreedMeanwhileIsNotTouched)
{
    // On the heap, because it has to be destroyed while the dialog still covers it.
    auto *other = new TCommonForm;
    other->show();
    other->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(other));
    ShowSendProgress();
    EXPECT_FALSE(other->isEnabled());
    delete other;
    HideSendProgress(); // must not touch the freed form
    EXPECT_EQ(SendProgress(), nullptr);
}
