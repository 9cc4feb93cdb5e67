/*
 * Attaches named values and objects to a key address and checks how they are found again and when
 * they are freed. An appendix begins with a single value, becomes a list when a second name is
 * set, and ends with Clear or with the QObject it belongs to.
 */
#include "forms/Appendix.h"

#include <QPointer>
#include <gtest/gtest.h>

using namespace forms;

TEST(AppendixTest, OneValueThenAListOfValues)
{
    QObject owner;
    // Created on first use; later calls, through Link as well, return the same one.
    TAppendix *a = Appendix(&owner);
    EXPECT_EQ(Appendix(&owner), a);
    EXPECT_EQ(Link(&owner), a);
    EXPECT_FALSE(a->GetValue().isValid());

    a->SetValue("a", 1);
    EXPECT_EQ(a->GetValue(), 1);          // a single value, whatever its name
    EXPECT_FALSE(a->GetValue("A").isValid()); // a single value's name compares with case
    a->SetValue("a", 2);
    EXPECT_EQ(a->GetValue("a"), 2);

    a->SetValue("b", "two");
    EXPECT_EQ(a->GetValue("a"), 2);
    EXPECT_EQ(a->GetValue("B"), "two");    // a list's names compare without case
    EXPECT_FALSE(a->GetValue("c").isValid());
    // No entry is named "value" yet, so the answer is invalid until SetValue(3) adds one.
    EXPECT_FALSE(a->GetValue().isValid()); // a list answers its value "value"
    a->SetValue(3);
    EXPECT_EQ(a->GetValue(), 3);
}

TEST(AppendixTest, ObjectValuesFollowTheirObjectAndAutoFreeOnesDieWithTheAppendix)
{
    // The key is just an address and need not be a QObject.
    int key = 0;
    TLinkAppendix *a = Link(&key);
    QPointer<QObject> owned = new QObject;
    QPointer<QObject> linked = new QObject;
    a->SetObj(owned, true);
    a->SetObjects("link", linked);
    EXPECT_EQ(a->GetObj(), owned);
    EXPECT_EQ(a->GetObjects("LINK"), linked);

    // Reading an object as anything else, or anything else as an object, fails.
    EXPECT_THROW(VariantCast<int>(a->GetValue("link")), EVariantTypeCastError);
    a->SetValue("n", 5);
    EXPECT_THROW(a->GetObjects("n"), EVariantTypeCastError);
    EXPECT_EQ(VariantCast<int>(a->GetValue("n")), 5);

    delete linked.data();
    EXPECT_EQ(a->GetObjects("link"), nullptr);

    EXPECT_EQ(FindAppendix(&key), a);
    // Clear frees the appendix itself, so "a" must not be used afterwards.
    a->Clear();
    EXPECT_EQ(FindAppendix(&key), nullptr);
    EXPECT_TRUE(owned.isNull());
}

TEST(AppendixTest, AnObjectsAppendixGoesWithIt)
{
    auto *owner = new QObject;
    // Kept for the lookup after the delete, where it serves as an address only.
    const void *key = owner;
    QPointer<QObject> owned = new QObject;
    Appendix(owner)->SetObj(owned, true);
    QPointer<QObject> kept = new QObject;
    Link(owner)->SetObjects("kept", kept);
    delete owner;
    EXPECT_EQ(FindAppendix(key), nullptr);
    EXPECT_TRUE(owned.isNull());
    // Set without the auto-free flag, so it outlives the owner and is deleted by the test.
    EXPECT_FALSE(kept.isNull());
    delete kept.data();
}
