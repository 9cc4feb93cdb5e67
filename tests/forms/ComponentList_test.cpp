/*
 * Tests listing a widget's components by exact class, stepping through them with an enumerator,
 * and zero padding of numbers. The helpers create named children, so that results can be compared
 * as lists of object names.
 */
#include "forms/ComponentList.h"

#include "forms/CommonFrame.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace forms;

namespace {

// The macro gives this class a meta object of its own. Without it the class would report QLabel's,
// and an exact match could not tell the two apart.
class TMyLabel : public QLabel
{
    Q_OBJECT
public:
    using QLabel::QLabel;
};

QStringList names(TComponentList list)
{
    QStringList out;
    for (QObject *o : list)
        out << o->objectName();
    return out;
}

template <class T>
T *named(QWidget *parent, const char *name)
{
    auto *w = new T(parent);
    w->setObjectName(name);
    return w;
}

} // namespace

TEST(ComponentListTest, ExactClassesOfWhatTheOwnerOwnsInCreationOrder)
{
    QWidget form;
    named<QLabel>(&form, "l1");
    QWidget *panel = named<QWidget>(&form, "panel");
    named<QLabel>(panel, "l2");
    named<TMyLabel>(&form, "derived");
    named<QLineEdit>(&form, "edit");
    TCommonFrame *frame = named<TCommonFrame>(&form, "frame");
    named<QLabel>(frame, "insideFrame");
    // Chained through parentWidget() so that the label's parent, not the label, becomes a separate
    // window.
    named<QLabel>(named<QWidget>(&form, "window"), "insideWindow")->parentWidget()->setWindowFlag(Qt::Window);

    // "l2" is found through the plain panel, while "derived" fails the exact match and labels
    // inside a frame or a separate window are left out.
    EXPECT_EQ(names(ComponentsOfClass(&form, {&QLabel::staticMetaObject})), QStringList({"l1", "l2"}));
    EXPECT_EQ(names(ComponentsOfClass(&form, {&QLineEdit::staticMetaObject, &TCommonFrame::staticMetaObject})),
              QStringList({"edit", "frame"}));
    EXPECT_EQ(names(ComponentsOfClass(frame, {&QLabel::staticMetaObject})), QStringList{"insideFrame"});
    EXPECT_TRUE(names(ComponentsOfClass(&form, {&QPushButton::staticMetaObject})).isEmpty());
}

TEST(ComponentListTest, TheEnumeratorReadsTheOwnerAfreshAtEachStep)
{
    QWidget form;
    named<QLabel>(&form, "first");
    TComponentEnumerator e = ComponentsOfClass(&form, {&QLabel::staticMetaObject}).GetEnumerator();
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.GetCurrent()->objectName(), "first");
    // Added after the enumerator was made, yet the next step finds it, so no list is fixed at the
    // start.
    named<QLabel>(&form, "later");
    ASSERT_TRUE(e.MoveNext());
    EXPECT_EQ(e.GetCurrent()->objectName(), "later");
    EXPECT_FALSE(e.MoveNext());
    EXPECT_EQ(e.GetCurrent(), nullptr);
}

TEST(ComponentListTest, IntToStrZeroPad)
{
    const struct {
        int value, width;
        // Zeros go before the whole text, sign included: -7 at width 3 gives "0-7". Longer numbers
        // are not cut, and a width of 0 or less adds nothing.
        const char *text;
    } cases[] = {{7, 3, "007"}, {1234, 3, "1234"}, {-7, 3, "0-7"}, {0, 0, "0"}, {42, 2, "42"}, {5, -1, "5"}};
    for (const auto &c : cases)
        EXPECT_EQ(IntToStrZeroPad(c.value, c.width), c.text) << c.value << " " << c.width;
}

#include "ComponentList_test.moc"
