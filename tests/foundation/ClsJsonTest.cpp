/*
 * Exercises ClsJson as a value that changes kind on demand. Object members live in a hashed bucket
 * table whose visit order, growth and reuse are pinned down. Read-only lookups hand back one
 * shared null, while writable ones reshape the value. Conversions, equality, copying, swapping and
 * dates are checked against fixed expectations. ObjectWithKeys numbers its keys from 1 in the
 * order given, and MemberOrder records keys in the order ForEachMember visits them. Two objects
 * with the same keys in a different order therefore hold different values.
 */
#include "foundation/ClsJson.h"
#include "foundation/ClsDateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

std::vector<std::string> MemberOrder(const ClsJson& object)
{
    std::vector<std::string> keys;
    // The value argument is ignored and only the visit order is kept, as std::string so whole
    // vectors compare directly with EXPECT_EQ.
    object.ForEachMember([&](const ClsString& key, const ClsJson&) { keys.push_back(key.Text()); });
    return keys;
}

ClsJson ObjectWithKeys(std::initializer_list<const char*> keys)
{
    ClsJson object = ClsJson::NewObject();
    int n = 0;
    for (const char* key : keys)
        object.MemberRef(key) = ClsJson::FromInt32(++n);
    return object;
}

} // namespace

TEST(ClsJsonTest, MembersAreVisitedInBucketOrderNotInsertionOrder)
{
    // djb2 puts a, b and c in buckets 6, 7 and 0 of 8.
    EXPECT_EQ(MemberOrder(ObjectWithKeys({"a", "b", "c"})), (std::vector<std::string>{"c", "a", "b"}));
    // By the bucket numbers above, b lands in bucket 7 and a in bucket 6, so a is visited first
    // even though it was inserted second.
    EXPECT_EQ(MemberOrder(ObjectWithKeys({"b", "a"})), (std::vector<std::string>{"a", "b"}));
    // Two keys in one bucket: the newer one comes first.
    EXPECT_EQ(MemberOrder(ObjectWithKeys({"a", "i"})), (std::vector<std::string>{"i", "a"}));
}

TEST(ClsJsonTest, NinthMemberDoublesBucketsButNotDuringAWalk)
{
    // Eight members fit in 8 buckets without growth; the ninth MemberRef below doubles the table
    // to 16.
    ClsJson object = ObjectWithKeys({"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8"});
    EXPECT_EQ(object.ObjectMembers().BucketCount(), 8u);
    object.MemberRef("k9");
    EXPECT_EQ(object.ObjectMembers().BucketCount(), 16u);

    ClsJson walked = ObjectWithKeys({"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8"});
    bool inserted = false;
    uint64_t bucketsDuringWalk = 0;
    // Inserting from inside the callback must not rehash the table being walked, so the count read
    // right after the insert is still 8.
    walked.ForEachMember([&](const ClsString&, const ClsJson&) {
        if (!inserted) {
            walked.MemberRef("k9") = ClsJson::FromInt32(9);
            inserted = true;
            bucketsDuringWalk = walked.ObjectMembers().BucketCount();
        }
    });
    EXPECT_EQ(bucketsDuringWalk, 8u);
    // The doubling held back during the walk is done when it ends.
    EXPECT_EQ(walked.ObjectMembers().BucketCount(), 16u);
    // The member added mid-walk is kept with its value, giving 9 members once the walk has
    // finished.
    EXPECT_EQ(walked.MemberCount(), 9u);
    EXPECT_EQ(walked.Member("k9").ToInt64(), 9);
}

TEST(ClsJsonTest, ReadOnlyLookupsGiveTheSharedNullAndChangeNothing)
{
    // One value of each kind, including an empty object and an empty array, so a missing key or
    // index and a wrong kind all meet the same rule.
    std::vector<ClsJson> values = {ClsJson::FromText("text"), ClsJson::FromInt64(4), ClsJson::NewArray(),
                                   ClsJson::NewObject(), ClsJson()};
    for (const ClsJson& value : values) {
        JsonKind before = value.Kind();
        // Comparing addresses shows every miss returns the one SharedNull instance rather than a
        // fresh null, for Member, Get and Element alike.
        EXPECT_EQ(&value.Member("x"), &ClsJson::SharedNull());
        EXPECT_EQ(&value.Get(ClsString("x")), &ClsJson::SharedNull());
        EXPECT_EQ(&value.Element(0), &ClsJson::SharedNull());
        // Kind is unchanged, so the const lookups never create the member or element they were
        // asked for.
        EXPECT_EQ(value.Kind(), before);
    }
    EXPECT_TRUE(ClsJson::SharedNull().IsNull());
}

TEST(ClsJsonTest, WritableLookupsReshapeTheValue)
{
    ClsJson text = ClsJson::FromText("lost");
    // MemberRef on a string turns it into an object holding just the new key; the old text is
    // dropped, so StringValue is empty afterwards.
    text.MemberRef("k");
    EXPECT_TRUE(text.IsObject());
    EXPECT_EQ(text.MemberCount(), 1u);
    EXPECT_TRUE(text.StringValue().IsEmpty());

    ClsJson null;
    // ElementRef on null makes an array big enough for index 3, so Size becomes 4 and slots 0 to 2
    // hold null.
    null.ElementRef(3) = ClsJson::FromBool(true);
    ASSERT_EQ(null.Size(), 4u);
    for (uint64_t i = 0; i < 3; ++i)
        EXPECT_TRUE(null.Element(i).IsNull());
    EXPECT_TRUE(null.Element(3).ToBool());

    ClsJson object = ObjectWithKeys({"a", "b"});
    // Size counts array elements only; an object with two members reports 0.
    EXPECT_EQ(object.Size(), 0u);

    ClsJson array;
    array.MakeArray(5);
    array.ElementRef(1) = ClsJson::FromText("keep");
    array.ElementRef(4) = ClsJson::FromText("drop");
    // MakeArray on an array resizes it: shrinking to 3 keeps indices 0 to 2 and discards index 4,
    // and growing to 6 fills new slots with null instead of restoring the dropped text.
    array.MakeArray(3);
    EXPECT_EQ(array.Size(), 3u);
    EXPECT_EQ(array.Element(1).ToText(), "keep");
    array.MakeArray(6);
    EXPECT_TRUE(array.Element(4).IsNull());
    // MakeObject on an array gives an empty object; no elements carry over as members.
    array.MakeObject();
    EXPECT_TRUE(array.IsObject());
    EXPECT_EQ(array.MemberCount(), 0u);
}

TEST(ClsJsonTest, SetMemberExchangesContent)
{
    ClsJson object = ClsJson::NewObject();
    object.MemberRef("k") = ClsJson::FromText("old");
    ClsJson value = ClsJson::FromInt64(7);
    // SetMember swaps rather than copies: the member takes 7 and the argument receives the old
    // text.
    object.SetMember("k", value);
    EXPECT_EQ(object.Member("k").ToInt64(), 7);
    EXPECT_EQ(value.ToText(), "old");

    ClsJson fresh = ClsJson::FromBool(true);
    // For a new key the member starts as null, so after the swap the argument is left null.
    object.SetMember("new", fresh);
    EXPECT_TRUE(object.Member("new").ToBool());
    EXPECT_TRUE(fresh.IsNull());
}

TEST(ClsJsonTest, ConstructorsMakeTheirKinds)
{
    EXPECT_TRUE(ClsJson().IsNull());
    // An id of 0 gives null, while any other id becomes an integer, as 5 shows.
    EXPECT_TRUE(ClsJson::FromId(0).IsNull());
    EXPECT_EQ(ClsJson::FromId(5).ToInt64(), 5);
    EXPECT_EQ(ClsJson::FromInt32(-1).IntegerValue(), -1); // sign-extended
    // A null pointer still yields the String kind with empty text, not a null value.
    EXPECT_TRUE(ClsJson::FromText(nullptr).IsString());
    EXPECT_TRUE(ClsJson::FromText(nullptr).StringValue().IsEmpty());
    EXPECT_EQ(ClsJson::FromString(ClsString("s")).Kind(), JsonKind::String);
    EXPECT_EQ(ClsJson::FromDouble(0.5).Kind(), JsonKind::Real);

    ClsJson moved = ClsJson::FromText("x");
    // FromMoved takes the content out of its argument and leaves it null.
    ClsJson taken = ClsJson::FromMoved(moved);
    EXPECT_TRUE(moved.IsNull());
    EXPECT_EQ(taken.ToText(), "x");
}

TEST(ClsJsonTest, ConversionsFollowTheTable)
{
    struct Case {
        ClsJson value;
        bool asBool;
        int64_t asInt;
        double asDouble;
        const char* asText;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Case> cases;
    // Strings convert by their leading number: spaces are skipped, reading stops at the first
    // character that does not fit, and no leading number gives 0. As an integer only digits count,
    // so 2.5e1x gives 2, but as a real the exponent is read too, giving 25.0.
    cases.push_back({ClsJson::FromText("12abc"), false, 12, 12.0, "12abc"});
    cases.push_back({ClsJson::FromText("abc"), false, 0, 0.0, "abc"});
    cases.push_back({ClsJson::FromText("  -42"), false, -42, -42.0, "  -42"});
    cases.push_back({ClsJson::FromText("2.5e1x"), false, 2, 25.0, "2.5e1x"});
    // Only the exact lowercase text true converts to true; TRUE and 1 convert to false.
    cases.push_back({ClsJson::FromText("true"), true, 0, 0.0, "true"});
    cases.push_back({ClsJson::FromText("TRUE"), false, 0, 0.0, "TRUE"});
    cases.push_back({ClsJson::FromText("1"), false, 1, 1.0, "1"});
    cases.push_back({ClsJson::FromInt64(-7), true, -7, -7.0, "-7"});
    cases.push_back({ClsJson::FromInt64(0), false, 0, 0.0, "0"});
    // Reals truncate toward zero when made integers, 3.99 to 3 and -3.99 to -3, and print with six
    // decimals.
    cases.push_back({ClsJson::FromDouble(3.99), true, 3, 3.99, "3.990000"});
    cases.push_back({ClsJson::FromDouble(-3.99), true, -3, -3.99, "-3.990000"});
    cases.push_back({ClsJson::FromDouble(0.5), true, 0, 0.5, "0.500000"});
    // Reals beyond the int64 range saturate to INT64_MAX or INT64_MIN.
    cases.push_back({ClsJson::FromDouble(1e300), true, INT64_MAX, 1e300, nullptr});
    cases.push_back({ClsJson::FromDouble(-1e300), true, INT64_MIN, -1e300, nullptr});
    cases.push_back({ClsJson::FromDouble(0.0), false, 0, 0.0, "0.000000"});
    cases.push_back({ClsJson::FromBool(true), true, 1, 1.0, "true"});
    cases.push_back({ClsJson::FromBool(false), false, 0, 0.0, "false"});
    cases.push_back({ClsJson(), false, 0, 0.0, "null"});
    // Objects and arrays convert to false and 0 and print as {} and [].
    cases.push_back({ClsJson::NewObject(), false, 0, 0.0, "{}"});
    cases.push_back({ClsJson::NewArray(), false, 0, 0.0, "[]"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.ToText().Text());
        EXPECT_EQ(c.value.ToBool(), c.asBool);
        EXPECT_EQ(c.value.ToInt64(), c.asInt);
        EXPECT_DOUBLE_EQ(c.value.ToDouble(), c.asDouble);
        if (c.asText) {
            EXPECT_STREQ(c.value.ToText().Text(), c.asText);
        }
    }
    // NaN becomes 0 as an integer, yet as a bool it counts as nonzero.
    EXPECT_EQ(ClsJson::FromDouble(nan).ToInt64(), 0);
    EXPECT_TRUE(ClsJson::FromDouble(nan).ToBool()); // NaN is not 0.0

    int32_t low = 0;
    // GetInt32 keeps the low 32 bits: 0x100000005 leaves 5 in the output.
    ClsJson::FromInt64(0x100000005LL).GetInt32(low);
    EXPECT_EQ(low, 5);
    ClsString text("stays?");
    // GetString on null clears the output instead of leaving the old text in place.
    ClsJson().GetString(text);
    EXPECT_TRUE(text.IsEmpty());
    ClsJson::FromInt64(12).GetString(text);
    EXPECT_EQ(text, "12");
}

TEST(ClsJsonTest, ToTextEscapesNestedStringsAndKeysOnly)
{
    ClsJson quoted = ClsJson::FromText("a\"b");
    // A string on its own prints raw, with the quotation mark unescaped.
    EXPECT_STREQ(quoted.ToText().Text(), "a\"b");

    ClsJson object = ClsJson::NewObject();
    object.MemberRef("k") = quoted;
    // Inside an object the same string is quoted and escaped, and so is its key.
    EXPECT_STREQ(object.ToText().Text(), "{\"k\":\"a\\\"b\"}");

    ClsJson keyed = ClsJson::NewObject();
    keyed.MemberRef("q\"k").ElementRef(0) = ClsJson::FromDouble(1.0);
    keyed.MemberRef("q\"k").ElementRef(1) = ClsJson::FromInt64(2);
    // ElementRef with no assignment still adds element 2 as null; the real 1.0 prints with six
    // decimals here.
    keyed.MemberRef("q\"k").ElementRef(2);
    EXPECT_STREQ(keyed.ToText().Text(), "{\"q\\\"k\":[1.000000,2,null]}");
}

TEST(ClsJsonTest, EqualityComparesIntegersWithRealsByValue)
{
    struct Case {
        ClsJson a;
        ClsJson b;
        bool equal;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<Case> cases;
    cases.push_back({ClsJson::FromInt64(1), ClsJson::FromDouble(1.0), true});
    cases.push_back({ClsJson::FromInt64(1), ClsJson::FromDouble(1.5), false});
    // INT64_MAX widened to a double would round to 2^63, yet this pair is unequal, so the
    // comparison does not just widen the integer.
    cases.push_back({ClsJson::FromInt64(INT64_MAX), ClsJson::FromDouble(9223372036854775808.0), false});
    // INT64_MIN is exactly -2^63, so this pair is equal.
    cases.push_back({ClsJson::FromInt64(INT64_MIN), ClsJson::FromDouble(-9223372036854775808.0), true});
    // 2^53 + 1 has no exact double, and the comparison still tells it apart from 2^53.
    cases.push_back({ClsJson::FromInt64((1LL << 53) + 1), ClsJson::FromDouble(9007199254740992.0), false});
    // NaN never equals itself, while 0.0 and -0.0 count as equal.
    cases.push_back({ClsJson::FromDouble(nan), ClsJson::FromDouble(nan), false});
    cases.push_back({ClsJson::FromDouble(0.0), ClsJson::FromDouble(-0.0), true});
    cases.push_back({ClsJson::NewObject(), ClsJson::NewObject(), true});
    cases.push_back({ClsJson(), ClsJson(), true});
    // Integer 0 and false differ, so bool does not compare by value with numbers.
    cases.push_back({ClsJson::FromInt64(0), ClsJson::FromBool(false), false});
    cases.push_back({ClsJson::FromText("a"), ClsJson::FromText("a"), true});
    cases.push_back({ClsJson::NewArray(), ClsJson::NewObject(), false});
    cases.push_back({ObjectWithKeys({"a", "b"}), ObjectWithKeys({"a", "b"}), true});
    cases.push_back({ObjectWithKeys({"a", "b"}), ObjectWithKeys({"b", "a"}), false}); // values swap
    cases.push_back({ObjectWithKeys({"a", "b"}), ObjectWithKeys({"a", "c"}), false});
    // An object with an extra member differs, and so does an array with an extra null element.
    cases.push_back({ObjectWithKeys({"a"}), ObjectWithKeys({"a", "b"}), false});
    ClsJson longer;
    longer.MakeArray(2);
    ClsJson shorter;
    shorter.MakeArray(1);
    cases.push_back({longer, shorter, false});
    for (const Case& c : cases) {
        SCOPED_TRACE(ClsString::Concat(c.a.ToText(), c.b.ToText()).Text());
        // Each pair is tested both ways round, and Differs must be the exact negation of Equals.
        EXPECT_EQ(c.a.Equals(c.b), c.equal);
        EXPECT_EQ(c.b.Equals(c.a), c.equal);
        EXPECT_EQ(c.a.Differs(c.b), !c.equal);
    }
}

TEST(ClsJsonTest, CopiesAreDeepAndMayComeFromInsideTheTarget)
{
    ClsJson tree = ClsJson::NewObject();
    tree.MemberRef("child").MemberRef("leaf") = ClsJson::FromText("deep");
    tree.MemberRef("list").ElementRef(2) = ClsJson::FromInt64(3);

    // The copy constructor copies nested members too, so changing the copy's leaf leaves the
    // tree's leaf as deep.
    ClsJson copy(tree);
    copy.MemberRef("child").MemberRef("leaf") = ClsJson::FromText("changed");
    EXPECT_EQ(tree.Member("child").Member("leaf").ToText(), "deep");
    EXPECT_TRUE(copy.Differs(tree));
    copy = tree;
    EXPECT_TRUE(copy.Equals(tree));

    // Assigning a part of a value to the value itself must not read freed content.
    tree.Assign(tree.Member("child"));
    EXPECT_EQ(tree.Member("leaf").ToText(), "deep");
    EXPECT_EQ(tree.MemberCount(), 1u);

    // Move-assigning the value's own member into it must keep the three-element list, whose index
    // 2 holds 3.
    copy = std::move(copy.MemberRef("list"));
    ASSERT_TRUE(copy.IsArray());
    EXPECT_EQ(copy.Element(2).ToInt64(), 3);

    ClsJson self = ClsJson::FromText("same");
    // Self-assignment leaves the text unchanged.
    self.Assign(self);
    EXPECT_EQ(self.ToText(), "same");
}

TEST(ClsJsonTest, EscapeJsonStringEscapesAndReencodes)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // Control characters without a short form become backslash-u escapes with uppercase hex, the
    // solidus is escaped, and valid multi-byte UTF-8 passes through unchanged; the last four rows
    // show how malformed input is handled.
    const Case cases[] = {
        {"line\nfeed", "line\\nfeed"},
        {"\x01", "\\u0001"},
        {"\x1f", "\\u001F"},
        {"q\"b\\s/", "q\\\"b\\\\s\\/"},
        {"\b\f\r\t", "\\b\\f\\r\\t"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"\xF0\xA0\x80\x80", "\xF0\xA0\x80\x80"}, // U+20000 is kept
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"ab\xF8zz", "ab"},                  // a byte above 0xF7 ends the text
        {"a\xC0\x8A", "a\\n"},               // an over-long line feed is a line feed
        {"a\xED\xA0\x80z", "az"},            // an encoded surrogate half is dropped
        {"x\xE2\x82", "x"},                  // a sequence cut short ends the text
    };
    for (const Case& c : cases)
        EXPECT_STREQ(EscapeJsonString(ClsString(c.in)).Text(), c.out) << c.in;
}

TEST(ClsJsonTest, AnObjectMadeAgainKeepsItsBucketCount)
{
    // An object that grew to 16 buckets and became something else orders new members
    // under 16 buckets when it is an object again, as if its bucket array had stayed.
    ClsJson value = ObjectWithKeys({"k1", "k2", "k3", "k4", "k5", "k6", "k7", "k8", "k9"});
    // SetInt64 replaces the object with an integer; the MemberRef calls below turn it back into an
    // object without any MakeObject call.
    value.SetInt64(5);
    value.MemberRef("a");
    value.MemberRef("b");
    value.MemberRef("c");
    EXPECT_EQ(value.ObjectMembers().BucketCount(), 16u);
    EXPECT_EQ(MemberOrder(value), (std::vector<std::string>{"a", "b", "c"})); // buckets 6, 7, 8 of 16
    // MakeObject on an object empties it but keeps its 16 buckets.
    value.MakeObject();
    EXPECT_EQ(value.MemberCount(), 0u);
    EXPECT_EQ(value.ObjectMembers().BucketCount(), 16u);
    // A fresh object still starts with 8 buckets, so the same three keys come out as c, a, b.
    EXPECT_EQ(MemberOrder(ObjectWithKeys({"a", "b", "c"})), (std::vector<std::string>{"c", "a", "b"}));
}

TEST(ClsJsonTest, SwapExchangesEveryPairOfKinds)
{
    // Seven samples, one per kind, give 49 ordered pairs, including each sample with itself;
    // swapping copies keeps the samples intact for the comparison.
    std::vector<ClsJson> samples = {ClsJson::FromText("text"), ClsJson::FromInt64(-9), ClsJson::FromDouble(2.5),
                                    ObjectWithKeys({"a", "b"}), ClsJson(), ClsJson::FromBool(true)};
    samples.push_back(ClsJson::NewArray());
    // ElementRef(1) on an empty array leaves a null at index 0, so the array has two elements.
    samples.back().ElementRef(1) = ClsJson::FromText("second");
    for (const ClsJson& a : samples) {
        for (const ClsJson& b : samples) {
            ClsJson left(a);
            ClsJson right(b);
            left.Swap(right);
            EXPECT_TRUE(left.Equals(b) && right.Equals(a)) << a.ToText().Text() << " / " << b.ToText().Text();
        }
    }
}

TEST(ClsJsonTest, DateTimesTravelAsTextOrNumbers)
{
    // A null ClsDateTime gives a null value rather than text.
    EXPECT_TRUE(ClsJson::FromDateTime(ClsDateTime()).IsNull());
    ClsJson stamp = ClsJson::FromDateTime(ClsDateTime::FromParts(2024, 5, 1, 10, 20, 30));
    // Other dates become text in the T-and-Z form.
    EXPECT_STREQ(stamp.ToText().Text(), "2024-05-01T10:20:30Z");

    ClsDateTime out = ClsDateTime::FromParts(2000, 1, 1, 0, 0, 0);
    // GetDateTime on null resets the output to a null date rather than keeping the earlier one.
    ClsJson().GetDateTime(out);
    EXPECT_TRUE(out.IsNull());
    // Numbers are read as day counts: 2 gives 1900-01-01 at midnight, and the fraction in 2.5 adds
    // half a day, giving noon.
    ClsJson::FromInt64(2).GetDateTime(out);
    EXPECT_STREQ(out.ToText().Text(), "1900-01-01 00:00:00");
    ClsJson::FromDouble(2.5).GetDateTime(out);
    EXPECT_STREQ(out.ToText().Text(), "1900-01-01 12:00:00");
    ClsJson::FromText("2023-12-24 18:30:00").GetDateTime(out);
    EXPECT_STREQ(out.ToText().Text(), "2023-12-24 18:30:00");
    // Text in the T-and-Z form that FromDateTime wrote reads back to the same moment.
    stamp.GetDateTime(out);
    EXPECT_STREQ(out.ToText().Text(), "2024-05-01 10:20:30");
}
