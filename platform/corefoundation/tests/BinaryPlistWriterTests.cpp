// The binary property-list writer: every kind read back as written, the format's escapes for
// long counts and wide references, equal scalars written once, and what no list may hold.
#include "platform/corefoundation/BinaryPlistWriter.h"
#include "platform/corefoundation/PropertyList.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

using namespace cf;

namespace {

// Writes binary, checks the first eight bytes are the magic, and reads it back; on any failure it
// returns Value(false), so the caller's comparison fails instead of dereferencing an empty
// optional.
Value roundTrip(const Value& value) {
    auto bytes = dataFromPropertyList(value, PropertyListFormat::Binary);
    EXPECT_TRUE(bytes);
    if (!bytes) return Value(false);
    EXPECT_EQ(std::string(bytes->begin(), bytes->begin() + 8), "bplist00");
    platform::Error error;
    auto read = propertyListFromData(*bytes, &error);
    EXPECT_TRUE(read) << error.description();
    return read.value_or(Value(false));
}

// Integers span one, two, four and eight bytes (200, 60000, 4e9, 2^62), and the 40-byte text,
// 100-byte data, 20-key dictionary and 300-element array pass fourteen, so their counts take the
// long-count escape.
TEST(BinaryPlistWriter, EveryKindReadsBackAsWritten) {
    Array longArray;
    for (int i = 0; i < 300; ++i)
        longArray.push_back(Value(i * 1000 - 7));
    Dictionary longDictionary;
    for (int i = 0; i < 20; ++i)
        longDictionary.insert_or_assign("key " + std::to_string(i), Value(std::string(i, 'x')));
    const Value value = Dictionary{
        {"ascii", Value("plain text")},
        {"accents", Value("Éléonore’s iPad")},
        {"beyond the basic plane", Value("tablet 📱 here")},
        {"empty", Value("")},
        {"long text", Value(std::string(40, 'y'))},
        {"zero", Value(0)},
        {"byte", Value(200)},
        {"short", Value(60000)},
        {"word", Value(int64_t(4'000'000'000))},
        {"huge", Value(int64_t(1) << 62)},
        {"negative", Value(-5)},
        {"most negative", Value(INT64_MIN)},
        {"float", Value(0.5f)},
        {"double", Value(0.1)},
        {"yes", Value(true)},
        {"no", Value(false)},
        {"data", Value(Bytes{0, 1, 2, 255})},
        {"long data", Value(Bytes(100, 7))},
        {"date", Value::date(600'000'000.25)},
        {"uid small", Value::uid(3)},
        {"uid wide", Value::uid(70'000)},
        {"array", Value(longArray)},
        {"dictionary", Value(longDictionary)},
        {"nested", Value(Array{Value(Array{Value(Dictionary{{"deep", Value("down")}})}), Value(Array{})})},
        {"ünïcode key", Value(1)},
    };
    const Value read = roundTrip(value);
    EXPECT_EQ(read, value) << read.description();
    // Whole-value equality could hide a narrowing, so the extremes are checked directly:
    // INT64_MIN, a UID above two bytes, the date's .25 fraction and 0.1 kept as a double.
    EXPECT_EQ(read.find("most negative")->integerValue(), INT64_MIN);
    EXPECT_EQ(read.find("uid wide")->asUID(), 70'000u);
    EXPECT_DOUBLE_EQ(*read.find("date")->asDate(), 600'000'000.25);
    EXPECT_DOUBLE_EQ(read.find("double")->doubleValue(), 0.1);
}

// More objects than two bytes number: references and offsets grow to three bytes.
TEST(BinaryPlistWriter, ManyObjectsTakeWiderReferences) {
    Array many;
    for (int i = 0; i < 70'000; ++i)
        many.push_back(Value("item " + std::to_string(i)));
    const Value value(many);
    auto bytes = dataFromPropertyList(value, PropertyListFormat::Binary);
    ASSERT_TRUE(bytes);
    // The trailer is the file's last 32 bytes; its byte 7 is the reference width, and 70,001
    // objects (the array plus 70,000 distinct texts) pass 65,535.
    const size_t trailer = bytes->size() - 32;
    EXPECT_EQ((*bytes)[trailer + 7], 3) << "reference width";
    EXPECT_EQ(propertyListFromData(*bytes), value);
}

TEST(BinaryPlistWriter, EqualScalarsAreWrittenOnce) {
    // Containers are not merged, so 1000 equal dictionaries stay 1000 objects, while their equal
    // keys, text and UID are each written once.
    Array repeated(1000, Value(Dictionary{{"$class", Value::uid(1)}, {"name", Value("the same name")}}));
    auto bytes = binaryPropertyListData(Value(repeated));
    ASSERT_TRUE(bytes);
    // 1001 containers, two keys, one text, one identifier.
    const size_t trailer = bytes->size() - 32;
    uint64_t objects = 0;
    // The trailer's bytes 8 to 15 hold the object count, big-endian.
    for (int i = 0; i < 8; ++i)
        objects = objects << 8 | (*bytes)[trailer + 8 + i];
    EXPECT_EQ(objects, 1005u);
    // 1005 objects need two-byte references, so each dictionary costs 1 marker byte, 8 for four
    // references, 2 for its offset and 2 for the outer array's reference to it: 13 in all.
    EXPECT_LT(bytes->size(), 1001u * 13 + 200) << "each dictionary its marker, four references and its offset";
    EXPECT_EQ(propertyListFromData(*bytes), Value(repeated));
}

TEST(BinaryPlistWriter, WhatNoListHoldsIsRefused) {
    // Covered: a NUL, a lone 0xff, a cut-off sequence, an overlong NUL, a lone low surrogate, a
    // code point above U+10FFFF, out-of-range and NaN dates, and a bad key or element one level
    // down.
    for (const Value& bad :
         {Value(std::string("a\0b", 3)), Value(std::string("\xff")), Value(std::string("\xe2\x82")),
          Value(std::string("\xc0\x80")), Value(std::string("\xed\xb0\x80")), Value(std::string("\xf4\x90\x80\x80")),
          Value::date(1e12), Value::date(std::nan("")), Value(Dictionary{{std::string("\xc3"), Value(1)}}),
          Value(Array{Value(std::string("\xff"))})})
        EXPECT_FALSE(binaryPropertyListData(bad)) << bad.description();
    // As many containers on the way to a value as a reader takes, and not one more.
    Value deepest = Value(1);
    // After the loop the integer sits inside exactly kMaxPropertyListDepth arrays.
    for (int i = 0; i < kMaxPropertyListDepth; ++i)
        deepest = Value(Array{deepest});
    EXPECT_TRUE(binaryPropertyListData(deepest));
    EXPECT_FALSE(binaryPropertyListData(Value(Array{deepest})));
}

} // namespace
