/*
 * Exercises a generic hash table and the ready-made tables for strings, integers, objects and
 * pointers. Look-ups go by key, while entries can also be read by position from 0 to Count() - 1.
 * Ownership is checked with objects that count their own destruction, and a long pseudo-random run
 * compares the generic table with a std::map. String keys ignore case unless a table is told
 * otherwise.
 */
#include "foundation/Hash.h"

#include <gtest/gtest.h>

#include <set>

using namespace foundation;

namespace {

// Adds one to an outside counter when destroyed, so a double or forgotten delete shows up as a
// wrong number. The counter must outlive the object.
struct Counted : THashObject {
    explicit Counted(int *deaths) : deaths(deaths) {}
    ~Counted() override { ++*deaths; }
    int *deaths;
};

// Returns the message of the exception, or a text that matches none of the expected messages, so
// that a missing exception fails the comparison as well.
template <class F>
std::string thrownMessage(F f)
{
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(nothing thrown)";
}

TEST(THash, UnsupportedKindsFailOnConstruction)
{
    EXPECT_EQ(thrownMessage([] { THash<double, int> h; }), "Not implemented");
    struct Rec { int a; };
    EXPECT_EQ(thrownMessage([] { THash<Rec, int> h; }), "Not implemented");
    // An unsupported value type is named in the message, an unsupported key type is not.
    EXPECT_EQ(thrownMessage([] { THash<int, double> h; }), "Not implemented: tkFloat");
    EXPECT_EQ(thrownMessage([] { THash<int, Rec> h; }), "Not implemented: tkRecord");
}

TEST(THash, StringKeysIgnoreCase)
{
    THash<QString, qint64> h;
    h.Add(QStringLiteral("pdf"), 1);
    EXPECT_TRUE(h.Exists(QStringLiteral("PDF")));
    EXPECT_EQ(h.Get(QStringLiteral("Pdf")), 1);
    // Case folding beyond ASCII, also in the four-at-once path.
    h.Put(QStringLiteral("\u00C4rger\u00DCber"), 2);
    EXPECT_EQ(h.Get(QStringLiteral("\u00E4RGER\u00FCBER")), 2);
    // This letter is a surrogate pair in UTF-16, so folding has to join both halves before it can
    // find the lower-case form.
    h.Put(QString::fromUtf16(u"\U00010400abc"), 3);  // Deseret capital letter
    EXPECT_EQ(h.Get(QString::fromUtf16(u"\U00010428ABC")), 3);
    h.Put(QString::fromUtf16(u"\u212Aelvin"), 4);  // Kelvin sign folds to k
    EXPECT_EQ(h.Get(QStringLiteral("kELVIN")), 4);
    // Had a look-up variant been stored as a new key, there would be more than these four.
    EXPECT_EQ(h.Count(), 4);

    THash<QByteArray, QString> b;
    b.Put("Key", QStringLiteral("v"));
    EXPECT_EQ(b.Get("KEY"), QStringLiteral("v"));
}

TEST(THash, AbsentKeysGiveDefaults)
{
    THash<QString, QString> s;
    QString out = QStringLiteral("x");
    // On a miss the output is overwritten with the default, so the old "x" must not survive.
    EXPECT_FALSE(s.Get(QStringLiteral("none"), out));
    EXPECT_EQ(out, QString());
    EXPECT_EQ(s.Get(QStringLiteral("none")), QString());

    THash<int, void *> p;
    EXPECT_EQ(p.Get(7), nullptr);
    THash<void *, qint64> i;
    EXPECT_EQ(i.Get(&out), 0);
    EXPECT_THROW(i.GetKey(0), std::out_of_range);
}

TEST(THash, PointerSizedKeysAndValues)
{
    THash<std::intptr_t, std::intptr_t> h;
    const std::intptr_t big = std::intptr_t(1) << 40;
    h.Put(big, big + 1);
    // Both keys have zeros in their low 32 bits, so a table that cut keys to int would merge them
    // into one entry.
    h.Put(big + (std::intptr_t(1) << 32), 5);  // differs only above 32 bits
    EXPECT_EQ(h.Get(big), big + 1);
    EXPECT_EQ(h.Count(), 2);
}

TEST(THash, OwnedObjectsAreFreedOnceOnRemovePutClearAndDestroy)
{
    int deaths = 0;
    {
        THash<QString, Counted *> h(true);
        h.Add(QStringLiteral("a"), new Counted(&deaths));
        h.Add(QStringLiteral("b"), new Counted(&deaths));
        h.Add(QStringLiteral("c"), new Counted(&deaths));
        h.Remove(QStringLiteral("A"));
        EXPECT_EQ(deaths, 1);
        h.Put(QStringLiteral("b"), new Counted(&deaths));
        EXPECT_EQ(deaths, 2);
        Counted *same = h.Get(QStringLiteral("b"));
        // Putting the same pointer back must not free it, or the table would keep a dangling
        // pointer.
        h.Put(QStringLiteral("b"), same);
        EXPECT_EQ(deaths, 2);
        h.Clear();
        // Clear frees the two objects still stored, b and c, taking the count from 2 to 4.
        EXPECT_EQ(deaths, 4);
        h.Add(QStringLiteral("d"), new Counted(&deaths));
    }
    EXPECT_EQ(deaths, 5);

    // This object lives on the stack, so a table that deleted it would be a serious error. The
    // count is read before `keep` itself ends.
    Counted keep(&deaths);
    {
        THash<int, Counted *> notOwning;
        notOwning.Add(1, &keep);
    }
    EXPECT_EQ(deaths, 5);
}

TEST(THash, SharedValuesHoldOneReferencePerEntry)
{
    auto v = std::make_shared<int>(1);
    {
        THash<int, std::shared_ptr<int>> h;
        h.Add(1, v);
        h.Add(2, v);
        // One reference is held by `v` and one by each entry. Replacing an entry's value with null
        // gives its reference back.
        EXPECT_EQ(v.use_count(), 3);
        h.Put(2, nullptr);
        EXPECT_EQ(v.use_count(), 2);
    }
    EXPECT_EQ(v.use_count(), 1);
}

TEST(THash, PositionsStayDenseAfterRemoval)
{
    THash<int, int> h;
    for (int i = 0; i < 10; ++i)
        h.Add(i, i * 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(h.GetKey(i), i);  // insertion order
    h.Remove(3);
    h.Remove(7);
    std::set<int> keys;
    // After a removal the order is left open, so keys are collected in a set. Positions must still
    // run without gaps, with every value beside its own key.
    for (qsizetype i = 0; i < h.Count(); ++i) {
        keys.insert(h.GetKey(i));
        EXPECT_EQ(h.GetValue(i), h.GetKey(i) * 10);
    }
    EXPECT_EQ(keys, (std::set<int>{0, 1, 2, 4, 5, 6, 8, 9}));
}

// Many inserts and removals against a reference model: look-ups must stay
// right while the index grows and entries move.
TEST(THash, RandomOperationsMatchAModel)
{
    THash<QString, qint64> h;
    std::map<QString, qint64> model;
    quint32 seed = 12345;
    // The fixed seed makes the run repeatable, and the unsigned arithmetic wraps by definition.
    // Keys come from 700 values, so overwrites and removals of existing entries are frequent.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (int step = 0; step < 20000; ++step) {
        const QString key = QStringLiteral("k%1").arg(next() % 700);
        if (next() % 3 == 0) {
            // The table is given the upper-case key and the model the lower-case one, so case
            // folding is tested on removal too.
            h.Remove(key.toUpper());
            model.erase(key);
        } else {
            h.Put(key, step);
            model[key] = step;
        }
    }
    ASSERT_EQ(h.Count(), qsizetype(model.size()));
    for (const auto &[k, v] : model)
        EXPECT_EQ(h.Get(k), v) << k.toStdString();
    // Goes through the whole key range, so removed keys are checked for absence as well.
    for (int i = 0; i < 700; ++i) {
        const QString key = QStringLiteral("K%1").arg(i);
        EXPECT_EQ(h.Exists(key), model.count(key.toLower()) == 1);
    }
}

TEST(ReadyMade, WideStringIntegerHash)
{
    TWideStringIntegerHash h;
    // An absent key counts from 0, so the first Inc stores 1.
    h.Inc(QStringLiteral("new"));
    EXPECT_EQ(h.Get(QStringLiteral("NEW")), 1);
    h.Inc(QStringLiteral("New"));
    EXPECT_EQ(h.Get(QStringLiteral("new")), 2);
    h.Add(QStringLiteral("a"), 10);
    h.Add(QStringLiteral("b"), 20);
    h.Update(QStringLiteral("A"), 11);
    EXPECT_EQ(h.Get(QStringLiteral("missing")), 0);
    h.Delete(QStringLiteral("new"));
    ASSERT_EQ(h.Count(), 2);
    // Delete keeps the order of the others.
    EXPECT_EQ(h.GetKey(0), QStringLiteral("a"));
    EXPECT_EQ(h.GetNumber(0), 11);
    EXPECT_EQ(h.GetKey(1), QStringLiteral("b"));
    EXPECT_FALSE(h.IsDeleted(1));
    // A position past the end is reported as deleted instead of throwing.
    EXPECT_TRUE(h.IsDeleted(2));
    h.Clear();
    EXPECT_EQ(h.Count(), 0);
}

TEST(ReadyMade, WideStringHashLoaders)
{
    TWideStringHash h;
    // Empty parts are skipped and a dot is put before parts that do not start with one. The space
    // in " .ps" is not trimmed, so that part becomes ". .ps" and a look-up of ".ps" fails.
    h.LoadFileMask(QStringLiteral("pdf; .ps;;.PCL"));
    ASSERT_EQ(h.Count(), 3);
    EXPECT_EQ(h.GetString(0), QStringLiteral(".pdf"));
    EXPECT_EQ(h.GetString(1), QStringLiteral(". .ps"));
    EXPECT_EQ(h.GetString(2), QStringLiteral(".PCL"));
    EXPECT_TRUE(h.Exists(QStringLiteral(".pcl")));
    EXPECT_FALSE(h.Exists(QStringLiteral(".ps")));
    // Gives access to the key as it was stored, so the original spelling can be recovered from a
    // look-up in another case.
    EXPECT_EQ(*h.KeyPointer(QStringLiteral(".pcl")), QStringLiteral(".PCL"));
    EXPECT_EQ(h.KeyPointer(QStringLiteral(".xps")), nullptr);

    const QString arr[] = {QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("z")};
    // The second argument is the last index to load, not a count: 1 loads x and y but not z. With
    // w added, 3 + 2 + 1 makes 6.
    h.LoadArray(arr, 1);
    h.LoadStrings({QStringLiteral("Y"), QStringLiteral("w")});
    EXPECT_EQ(h.Count(), 6);  // y is already there
    EXPECT_FALSE(h.Exists(QStringLiteral("z")));
    h.Remove(QStringLiteral(".PDF"));
    EXPECT_EQ(h.GetString(0), QStringLiteral(". .ps"));
}

TEST(ReadyMade, ObjectTables)
{
    int deaths = 0;
    {
        TWideStringObjectHash sensitive(true, true);
        sensitive.Add(QStringLiteral("a"), new Counted(&deaths));
        sensitive.Add(QStringLiteral("A"), new Counted(&deaths));
        EXPECT_EQ(sensitive.Count(), 2);
        sensitive.Delete(QStringLiteral("a"));
        EXPECT_EQ(deaths, 1);
        EXPECT_EQ(sensitive.GetKey(0), QStringLiteral("A"));
        EXPECT_EQ(sensitive.Get(QStringLiteral("a")), nullptr);
        // Frees the remaining object and empties the table, so the destructor finds nothing to
        // free a second time.
        sensitive.DestroyObjects();
        EXPECT_EQ(deaths, 2);
        EXPECT_EQ(sensitive.Count(), 0);
    }
    Counted kept(&deaths);
    TWideStringObjectHash borrowed(false, false);
    borrowed.Add(QStringLiteral("k"), &kept);
    EXPECT_EQ(borrowed.Get(QStringLiteral("K")), &kept);
    // A table that does not own its objects refuses to destroy them.
    EXPECT_THROW(borrowed.DestroyObjects(), std::logic_error);

    {
        TStringObjectHash h(true);
        h.Add(QByteArray("Key"), new Counted(&deaths));
        h.Add(QStringLiteral("\u00E9t\u00E9"), new Counted(&deaths));
        EXPECT_TRUE(h.Exists(QByteArray("KEY")));
        EXPECT_TRUE(h.Exists(QStringLiteral("\u00E9t\u00E9")));
        h.Update(QByteArray("key"), new Counted(&deaths));
        EXPECT_EQ(deaths, 3);
        // The qsizetype argument selects deletion by position rather than by key.
        h.Delete(qsizetype(0));
        EXPECT_EQ(deaths, 4);
        EXPECT_EQ(h.Count(), 1);
        EXPECT_THROW(h.Delete(qsizetype(5)), std::out_of_range);
    }
    EXPECT_EQ(deaths, 5);
}

TEST(ReadyMade, IntegerPointerHash)
{
    TIntegerPointerHash h;
    int a = 0, b = 0;
    const std::intptr_t big = std::intptr_t(3) << 33;
    h.Add(big, &a);
    h.Add(-1, &b);
    EXPECT_EQ(h.Get(big), &a);
    // The upper half of `big` is 6 and the lower half 0, so a hash that folds the halves together
    // gives the same value for the key 6. The full keys must be compared.
    EXPECT_EQ(h.Get(std::intptr_t(3) << 1), nullptr);
    h.Delete(big);
    EXPECT_FALSE(h.Exists(big));
    EXPECT_EQ(h.GetKey(0), -1);
    EXPECT_EQ(h.GetValue(0), &b);
}

} // namespace
