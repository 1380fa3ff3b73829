/*
 * Pins down a variant property-list value that is empty or holds an integer, real, bool, text,
 * array or dictionary. Converting it to int, double or text never changes its kind. Arrays sum
 * their elements and join their text forms with commas. Dictionaries keep members in hashed
 * buckets, and the tests check the order in which those are walked. Failed lookups return one
 * shared empty value, mutating calls turn other kinds into arrays or dictionaries, and copies are
 * deep even when the source lies inside the destination. Number text uses a full stop whatever the
 * C locale.
 */
#include "foundation/ClsPlistValue.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

namespace {

// Appends each element in turn. An empty list calls Append no times and so yields a default, empty
// value.
ClsPlistValue Array(std::initializer_list<ClsPlistValue> elements)
{
    ClsPlistValue array;
    for (const ClsPlistValue& element : elements)
        array.Append(element);
    return array;
}

ClsPlistValue Bool(bool flag)
{
    ClsPlistValue value;
    value.SetBool(flag);
    return value;
}

// Walks the members in the dictionary's own order and records each key's text form. The tests use
// this to pin down bucket and chain order.
std::vector<std::string> KeyOrder(const ClsPlistValue& dictionary)
{
    std::vector<std::string> keys;
    dictionary.Members().ForEach(
        [&](const ClsPlistValue& key, const ClsPlistValue&) { keys.push_back(key.TextForm().Text()); });
    return keys;
}

} // namespace

TEST(ClsPlistValueTest, ConversionsFollowTheKind)
{
    ClsPlistValue dictionary;
    dictionary.SetMember("k", ClsPlistValue::FromInt(7));

    struct Case {
        const char* name;
        ClsPlistValue value;
        int32_t asInt;
        double asDouble;
        const char* asText;
    };
    // Reals convert to int by truncating toward zero and clamping to the int32 range: -3.9 gives
    // -3 and 1e12 gives INT32_MAX. Text is read from its leading number after blanks, so "
    // 2.5e1x" gives 2 as an int and 25 as a double. Unsigned text above INT32_MAX keeps its bits:
    // 4278190335 - 2^32 = -16776961. Arrays sum their elements recursively, so INT32_MAX + 1
    // clamps as an int but is 2147483648 as a double. A dictionary counts as 0. Reals print with
    // six decimals.
    const Case cases[] = {
        {"empty", ClsPlistValue(), 0, 0, ""},
        {"integer", ClsPlistValue::FromInt(-5), -5, -5, "-5"},
        {"real", ClsPlistValue::FromDouble(0.05), 0, 0.05, "0.050000"},
        {"negative real truncates", ClsPlistValue::FromDouble(-3.9), -3, -3.9, "-3.900000"},
        {"huge real clamps", ClsPlistValue::FromDouble(1e12), INT32_MAX, 1e12, "1000000000000.000000"},
        {"huge negative real clamps", ClsPlistValue::FromDouble(-1e12), INT32_MIN, -1e12, "-1000000000000.000000"},
        {"not a number", ClsPlistValue::FromDouble(NAN), 0, NAN, "nan"},
        {"true", Bool(true), 1, 1, "TRUE"},
        {"false", Bool(false), 0, 0, "FALSE"},
        {"text with a unit", ClsPlistValue::FromText("12px"), 12, 12, "12px"},
        {"text without a number", ClsPlistValue::FromText("px"), 0, 0, "px"},
        {"text with blanks and a real", ClsPlistValue::FromText("  2.5e1x"), 2, 25, "  2.5e1x"},
        // A packed 0xFF0000FF colour written as unsigned text keeps its bits.
        {"unsigned 32-bit text", ClsPlistValue::FromText("4278190335"), -16776961, 4278190335.0, "4278190335"},
        {"array", Array({ClsPlistValue::FromInt(1), ClsPlistValue::FromText("a")}), 1, 1, "1,a"},
        {"array sums", Array({ClsPlistValue::FromInt(1), ClsPlistValue::FromInt(2), ClsPlistValue::FromText("3")}), 6, 6, "1,2,3"},
        {"array with a negative", Array({ClsPlistValue::FromInt(-1), ClsPlistValue::FromDouble(5.5)}), 4, 4.5, "-1,5.500000"},
        {"array sum clamps", Array({ClsPlistValue::FromInt(INT32_MAX), ClsPlistValue::FromInt(1)}), INT32_MAX, 2147483648.0, "2147483647,1"},
        {"nested array", Array({Array({ClsPlistValue::FromInt(2)}), Bool(true)}), 3, 3, "2,TRUE"},
        {"dictionary", dictionary, 0, 0, "k:7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Converting a copy gives each row the value as built, and the kind check compares against
        // the untouched original.
        ClsPlistValue value(c.value);
        EXPECT_EQ(value.ToInt(), c.asInt);
        if (std::isnan(c.asDouble))
            EXPECT_TRUE(std::isnan(value.ToDouble()));
        else
            EXPECT_DOUBLE_EQ(value.ToDouble(), c.asDouble);
        EXPECT_STREQ(value.TextForm().Text(), c.asText);
        // TextForm and ToString must agree for every kind.
        EXPECT_STREQ(value.ToString().Text(), c.asText);
        EXPECT_EQ(value.Kind(), c.value.Kind()) << "conversions never change the kind";
    }
}

TEST(ClsPlistValueTest, ToStringLeavesTheTextInTheValue)
{
    ClsPlistValue value = ClsPlistValue::FromInt(42);
    // ToString returns a reference to text stored inside the value. After SetInt the text is
    // rebuilt at the same address.
    const ClsString& text = value.ToString();
    EXPECT_STREQ(text.Text(), "42");
    value.SetInt(43);
    EXPECT_STREQ(value.ToString().Text(), "43");
    EXPECT_EQ(&value.ToString(), &text) << "the text lives in the value itself";
}

TEST(ClsPlistValueTest, TextKeysShareBucketZeroNewestFirst)
{
    ClsPlistValue dictionary;
    dictionary.SetMember("a", ClsPlistValue::FromInt(1));
    dictionary.SetMember("b", ClsPlistValue::FromInt(2));
    dictionary.SetMember("c", ClsPlistValue::FromInt(3));
    EXPECT_EQ(dictionary.Kind(), ClsPlistValue::kDictionary);
    // Text keys all land in bucket 0, and each new member goes to the front of its chain, so the
    // walk gives newest first.
    EXPECT_STREQ(dictionary.ToString().Text(), "c:3,b:2,a:1");

    dictionary.SetMember("b", ClsPlistValue::FromText("two"));
    EXPECT_STREQ(dictionary.ToString().Text(), "c:3,b:two,a:1") << "replacing keeps the member's place";
    EXPECT_EQ(dictionary.MemberCount(), 3u);

    // Five more keys make eight members in eight buckets with no growth. The ninth doubles the
    // table to 16, and the walk is still newest first.
    for (const char* key : {"d", "e", "f", "g", "h"})
        dictionary.SetMember(key, ClsPlistValue());
    EXPECT_EQ(dictionary.Members().BucketCount(), 8u);
    dictionary.SetMember("i", ClsPlistValue());
    EXPECT_EQ(dictionary.Members().BucketCount(), 16u);
    EXPECT_EQ(KeyOrder(dictionary), (std::vector<std::string>{"i", "h", "g", "f", "e", "d", "c", "b", "a"}));
    EXPECT_EQ(dictionary.Member("a").ToInt(), 1);
}

TEST(ClsPlistValueTest, NumericKeysPickTheirBucket)
{
    ClsPlistValue dictionary;
    dictionary.SetMember("1", ClsPlistValue::FromText("one"));
    dictionary.SetMember("9", ClsPlistValue::FromText("nine"));
    dictionary.SetMember("x", ClsPlistValue::FromText("ex"));
    // "x" hashes to bucket 0; 1 and 9 share bucket 1 of 8.
    EXPECT_EQ(KeyOrder(dictionary), (std::vector<std::string>{"x", "9", "1"}));
    EXPECT_STREQ(dictionary.Member("1").TextForm().Text(), "one");
    EXPECT_STREQ(dictionary.Member("9").TextForm().Text(), "nine");
    // A key matches by its text form, whatever its kind.
    EXPECT_STREQ(dictionary.Member(ClsPlistValue::FromInt(9)).TextForm().Text(), "nine");
    // Integer key 1 matches the member stored under "1" by its text form, so the value is replaced
    // and the count stays 3.
    dictionary.SetMember(ClsPlistValue::FromInt(1), ClsPlistValue::FromText("uno"));
    EXPECT_EQ(dictionary.MemberCount(), 3u);
    EXPECT_STREQ(dictionary.Member("1").TextForm().Text(), "uno");
}

TEST(ClsPlistValueTest, MissingMembersAndElementsGiveTheSharedEmptyValue)
{
    ClsPlistValue dictionary;
    dictionary.SetMember("present", ClsPlistValue::FromInt(5));
    // This is a reference to the shared empty value; every failed lookup below returns the same
    // address.
    const ClsPlistValue& missing = dictionary.Member("absent");
    EXPECT_TRUE(missing.IsEmpty());
    EXPECT_EQ(missing.ToInt(), 0);

    const ClsPlistValue notDictionaries[] = {ClsPlistValue(), ClsPlistValue::FromText("present"),
                                             Array({ClsPlistValue::FromInt(5)})};
    // Member on anything but a dictionary returns the shared empty value. This includes text equal
    // to the key and an array holding it.
    for (const ClsPlistValue& value : notDictionaries)
        EXPECT_EQ(&value.Member("present"), &missing);

    ClsPlistValue array = Array({ClsPlistValue::FromInt(1)});
    EXPECT_EQ(array.Element(0).ToInt(), 1);
    EXPECT_TRUE(array.Element(1).IsEmpty());
    // An index past the end of an array and index 0 of a plain integer both give the shared empty
    // value.
    EXPECT_EQ(&array.Element(1), &ClsPlistValue::FromInt(3).Element(0));
}

TEST(ClsPlistValueTest, AsArraySeesAnyValueAsAList)
{
    ClsPlistValue dictionary;
    dictionary.SetMember("name", ClsPlistValue::FromText("Sky"));
    // AsArray presents a non-array as a one-element list without changing the value's kind. An
    // empty value gives an empty list, and an array gives its own elements for the range-for
    // below.
    ClsPlistValue::ElementList list = dictionary.AsArray();
    ASSERT_EQ(list.count, 1u);
    EXPECT_EQ(list.elements[0].Kind(), ClsPlistValue::kDictionary);
    EXPECT_STREQ(list.elements[0].Member("name").TextForm().Text(), "Sky");
    EXPECT_EQ(dictionary.Kind(), ClsPlistValue::kDictionary);
    EXPECT_EQ(dictionary.AsArray().count, 1u) << "asking again does not nest";
    // The wrapped element is the dictionary itself, not an array, so its ElementCount is 0.
    EXPECT_EQ(dictionary.AsArray().elements[0].ElementCount(), 0u);

    ClsPlistValue empty;
    EXPECT_EQ(empty.AsArray().count, 0u);

    ClsPlistValue array = Array({ClsPlistValue::FromInt(1), ClsPlistValue::FromInt(2)});
    int32_t sum = 0;
    for (const ClsPlistValue& element : array.AsArray())
        sum += element.ToInt();
    EXPECT_EQ(sum, 3);
}

TEST(ClsPlistValueTest, ElementRefGrowsTheList)
{
    ClsPlistValue array = Array({ClsPlistValue::FromInt(1)});
    // ElementRef past the end grows the array to index + 1 and fills the gap with empty values.
    // These print as nothing between commas.
    array.ElementRef(3).SetInt(4);
    EXPECT_EQ(array.ElementCount(), 4u);
    EXPECT_TRUE(array.Element(1).IsEmpty());
    EXPECT_EQ(array.Element(3).ToInt(), 4);
    EXPECT_STREQ(array.ToString().Text(), "1,,,4");

    // On text, ElementRef(0) is the value itself and a higher index is empty. The kind stays text.
    ClsPlistValue text = ClsPlistValue::FromText("only");
    EXPECT_STREQ(text.ElementRef(0).TextForm().Text(), "only");
    EXPECT_TRUE(text.ElementRef(2).IsEmpty());
    EXPECT_EQ(text.Kind(), ClsPlistValue::kString);
}

TEST(ClsPlistValueTest, AppendAndSetMemberTakeOverOtherKinds)
{
    // Append on text makes an array holding only the new element. SetMember then makes a
    // dictionary, and each switch of kind drops the other kind's contents.
    ClsPlistValue value = ClsPlistValue::FromText("old text");
    value.Append(ClsPlistValue::FromInt(9));
    EXPECT_EQ(value.Kind(), ClsPlistValue::kArray);
    EXPECT_EQ(value.ElementCount(), 1u);
    EXPECT_STREQ(value.ToString().Text(), "9");

    value.SetMember("k", ClsPlistValue::FromInt(1));
    EXPECT_EQ(value.Kind(), ClsPlistValue::kDictionary);
    value.Append(ClsPlistValue::FromInt(2));
    EXPECT_EQ(value.ElementCount(), 1u) << "an array made again starts without the old elements";
    value.SetMember("j", ClsPlistValue::FromInt(3));
    EXPECT_EQ(value.MemberCount(), 1u) << "a dictionary made again starts without the old members";
    EXPECT_TRUE(value.Member("k").IsEmpty());
}

TEST(ClsPlistValueTest, CopiesAreDeepAndMayComeFromInsideTheValue)
{
    ClsPlistValue inner;
    inner.SetMember("a", ClsPlistValue::FromInt(1));
    inner.SetMember("b", ClsPlistValue::FromInt(2));
    inner.SetMember("c", ClsPlistValue::FromInt(3));
    ClsPlistValue outer = Array({inner, ClsPlistValue::FromText("t")});

    // FromCopy copies nested members, so a change to the copy leaves the original at 1. The copied
    // dictionary also gets 8 buckets.
    ClsPlistValue copy = ClsPlistValue::FromCopy(outer);
    copy.ElementRef(0).SetMember("a", ClsPlistValue::FromInt(100));
    EXPECT_EQ(outer.Element(0).Member("a").ToInt(), 1);
    EXPECT_EQ(copy.Element(0).Member("a").ToInt(), 100);
    EXPECT_EQ(copy.Element(0).Members().BucketCount(), 8u);
    // Members are inserted in the source's walking order, so text keys come out
    // oldest first in the copy.
    EXPECT_EQ(KeyOrder(copy.Element(0)), (std::vector<std::string>{"a", "b", "c"}));

    // Appending an array to itself yields "1,1". Assigning from its own element replaces the value
    // with that element.
    ClsPlistValue self = Array({ClsPlistValue::FromInt(1)});
    self.Append(self);
    EXPECT_STREQ(self.ToString().Text(), "1,1");
    self.Assign(self.Element(1));
    EXPECT_EQ(self.Kind(), ClsPlistValue::kArray);
    EXPECT_STREQ(self.ToString().Text(), "1");

    ClsPlistValue keyed;
    keyed.SetMember("x", ClsPlistValue::FromText("y"));
    ClsPlistValue holder = Array({keyed});
    // Both key and value come from inside holder: the key "y" is read from a nested member, and
    // holder still holds the array when it becomes a dictionary. The new member therefore keeps
    // the old array.
    holder.SetMember(holder.Element(0).Member("x"), holder);
    EXPECT_EQ(holder.Member("y").Element(0).Member("x").TextForm(), ClsString("y"));

    // Moving leaves the source empty.
    ClsPlistValue moved(std::move(copy));
    EXPECT_EQ(moved.ElementCount(), 2u);
    EXPECT_TRUE(copy.IsEmpty());
}

// Settings and property lists keep a full stop in their numbers under any region.
TEST(ClsPlistValueTest, RealTextIgnoresTheLocalesDecimalComma)
{
    // Saved so the caller's locale can be put back at the end.
    std::string previous = setlocale(LC_ALL, nullptr);
    // This locale's decimal mark is a comma, so any text written or read with the locale's mark
    // would differ from the expected values.
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr) << "the de_DE.UTF-8 locale is missing: run scripts/setup.sh";
    ClsPlistValue real = ClsPlistValue::FromDouble(0.05);
    EXPECT_STREQ(real.ToString().Text(), "0.050000");
    EXPECT_STREQ(Array({ClsPlistValue::FromDouble(-1.5), ClsPlistValue::FromInt(2)}).ToString().Text(), "-1.500000,2");
    EXPECT_EQ(ClsPlistValue::FromText("1.25").ToDouble(), 1.25);
    // Text is parsed with a full stop only, so the comma ends the number at 1.
    EXPECT_EQ(ClsPlistValue::FromText("1,25").ToDouble(), 1.0);
    // The caller's locale is back afterwards.
    EXPECT_STREQ(localeconv()->decimal_point, ",");
    // Restores the locale saved at the start.
    setlocale(LC_ALL, previous.c_str());
}
