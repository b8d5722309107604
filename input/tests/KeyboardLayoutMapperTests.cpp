/*
 * Tests the mapper that turns text into virtual-key press and release events from keyboard layout
 * data, and the layout parser beneath it. Each mapper is built from layout bytes, either a
 * built-in layout's or a description compiled by the layout builder, together with a keyboard type
 * that is 40 unless a test passes another. The tests check the order in which modifiers go down
 * and up, dead keys, keypad modes, the sequence length limit, which keyboard-type header is
 * chosen, refusal of cut, corrupted or oversized data, a round trip through the in-process text
 * sink, and that the cache changes no answer. Several tests patch little-endian fields in the
 * layout bytes by hand to get data the builder does not produce.
 */
#include "input/QNBKeyboardLayoutMapper.h"
#include "input/UchrLayoutData.h"
#include "platform/coregraphics/CGEvent.h"
#include "platform/foundation/CFStringUnicode.h"
#include "platform/textinputsources/KeyLayouts.h"
#include "platform/textinputsources/TextInputSources.h"
#include "platform/textinputsources/UchrBuilder.h"
#include "platform/windowserver/EventProtocol.h"
#include "platform/windowserver/InProcessEvents.h"

#include <gtest/gtest.h>

#include <random>

using namespace input;

namespace {

// Wraps the built-in layout's bytes in a cf value, so the mapper parses the same data the rest of
// the tests patch.
std::shared_ptr<QNBKeyboardLayoutMapper> mapperFor(const std::string& id, uint8_t type = 40) {
    auto layout = tis::builtInKeyboardLayout(id);
    return QNBKeyboardLayoutMapper::initWithLayoutRef(cf::Value(cf::Bytes(layout->uchr)), type);
}

// Compiles a small description into layout bytes first, which lets a test decide exactly which key
// types which character on which layer.
std::shared_ptr<QNBKeyboardLayoutMapper> mapperFor(const tis::UchrDescription& d, uint8_t type = 40) {
    return QNBKeyboardLayoutMapper::initWithLayoutRef(cf::Value(cf::Bytes(tis::buildUchr(d))), type);
}

// Turns (key, press) pairs into expected events; a press of 1 is key down and 0 is key up,
// narrowed to int8_t as QNBKeyEvent stores it.
std::vector<QNBKeyEvent> keys(std::initializer_list<std::pair<uint16_t, int>> list) {
    std::vector<QNBKeyEvent> out;
    for (auto [k, p] : list)
        out.push_back({k, static_cast<int8_t>(p)});
    return out;
}

} // namespace

TEST(QNBKeyboardLayoutMapperTest, ReturnIsCachedAndCapitalsHoldShiftAcrossKeys) {
    auto m = mapperFor(tis::kUSKeyboardLayoutID);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->keycodesFromString("\n"), keys({{36, 1}, {36, 0}}));
    // Key 56 goes down once before the first capital and up only after the last, so "AB" needs no
    // release between the two letters.
    EXPECT_EQ(m->keycodesFromString("A"), keys({{56, 1}, {0, 1}, {0, 0}, {56, 0}}));
    EXPECT_EQ(m->keycodesFromString("AB"), keys({{56, 1}, {0, 1}, {0, 0}, {11, 1}, {11, 0}, {56, 0}}));
    // A lowercase letter before a capital is typed with no modifier, and 56 wraps only the capital
    // that follows it.
    EXPECT_EQ(m->keycodesFromString("aA"), keys({{0, 1}, {0, 0}, {56, 1}, {0, 1}, {0, 0}, {56, 0}}));
}

TEST(QNBKeyboardLayoutMapperTest, DeadKeysAndUntypeableCharacters) {
    auto m = mapperFor(tis::kUSKeyboardLayoutID);
    // A dead key comes first, key 14 with 58 held, and then key 14 alone types the letter that
    // completes it.
    EXPECT_EQ(m->keycodesFromString("é"), keys({{58, 1}, {14, 1}, {14, 0}, {58, 0}, {14, 1}, {14, 0}}));
    // Decomposed input is composed first.
    EXPECT_EQ(m->keycodesFromString("e\u0301"), m->keycodesFromString("é"));
    // One untypeable character makes the whole string give no events, not just the keys before it.
    EXPECT_TRUE(m->keycodesFromString("ab✓c").empty());
    EXPECT_TRUE(m->keycodesFromString("").empty());
}

TEST(QNBKeyboardLayoutMapperTest, OptionIsPreferredOverShiftOptionAndPersistentModifiersStayHeld) {
    tis::UchrDescription d;
    // Key 0 types "x" and key 1 types "Ω" on the option layer, while the shift-option layer puts
    // "Ω" on key 0, so both layers offer a way to type it.
    d.layers[tis::kLayerOption] = {{u"x"}, {u"Ω"}};
    d.layers[tis::kLayerShiftOption] = {{u"Ω"}};
    auto m = mapperFor(d);
    ASSERT_TRUE(m);
    // The answer uses key 1 with only 58 held, which shows the option layer winning over
    // shift-option.
    EXPECT_EQ(m->keycodesFromString("Ω"), keys({{58, 1}, {1, 1}, {1, 0}, {58, 0}}));
    m->clearVirtualKeysToType();
    // Pressing a persistent modifier queues only its press, 58 down, and leaves it held
    // afterwards.
    m->appendVirtualKeysToPressReleasePersistentModifiers(kLayoutOption, true);
    m->appendVirtualKeysToTypeString(u"x", kKeypadAny);
    // With option already held, "x" is typed on key 0 of the option layer with no further modifier
    // press or release, and 58 stays down at the end.
    EXPECT_EQ(m->virtualKeysToType(), keys({{58, 1}, {0, 1}, {0, 0}}));
    EXPECT_EQ(m->persistentModifiers(), kLayoutOption);
}

TEST(QNBKeyboardLayoutMapperTest, KeypadOnlyLookupFallsBackForTheRestOfTheString) {
    auto m = mapperFor(tis::kUSKeyboardLayoutID);
    // The mode is passed by reference and the lookup may change it.
    int mode = kKeypadOnly;
    auto records = m->modifiersAndVirtualKeysForString(u"5a5", mode);
    ASSERT_TRUE(records);
    // The keypad has no "a", so the lookup gives up keypad-only and leaves kKeypadAny for the rest
    // of the string.
    EXPECT_EQ(mode, kKeypadAny);
    ASSERT_EQ(records->size(), 3u);
    EXPECT_EQ((*records)[0].virtualKey, 87); // the keypad 5
    EXPECT_EQ((*records)[1].virtualKey, 0);
    // After that switch the second "5" comes from the main row, even though the first one came
    // from the keypad.
    EXPECT_EQ((*records)[2].virtualKey, 23); // then the main row's 5
    mode = kKeypadNever;
    EXPECT_EQ((*m->modifiersAndVirtualKeysForString(u"5", mode))[0].virtualKey, 23);
}

// A layout whose keyboard-type headers each have tables of their own: header i types chars[i]
// on key 0. The builder shares one set of tables; each further header's char-table index is
// pointed at an appended copy built with its own character.
std::vector<uint8_t> layoutWithOwnHeaders(const std::vector<tis::UchrKeyboardType>& types,
                                          const std::u16string& chars) {
    // Key 0 of the plain layer types chars[0], which is what the first header keeps.
    tis::UchrDescription d;
    d.keyboardTypes = types;
    d.layers[tis::kLayerNone] = {{chars.substr(0, 1)}};
    auto bytes = tis::buildUchr(d);
    // Every header after the first gets its own copy of the whole layout, built with chars[h] on
    // key 0 and appended to the end.
    for (size_t h = 1; h < types.size(); ++h) {
        tis::UchrDescription other = d;
        other.layers[tis::kLayerNone] = {{chars.substr(h, 1)}};
        auto otherBytes = tis::buildUchr(other);
        // Headers start at byte 12 and take 28 bytes each, and the char-table index offset sits 12
        // bytes into a header.
        const uint32_t header = 12 + 28 * static_cast<uint32_t>(h);
        const uint32_t tableIndex = bytes[header + 12] | bytes[header + 13] << 8;
        const uint32_t base = static_cast<uint32_t>(bytes.size());
        bytes.insert(bytes.end(), otherBytes.begin(), otherBytes.end());
        // The copy's char-table index is found at the same offset inside the copy, moved along by
        // where the copy now starts.
        const uint32_t moved = base + tableIndex;
        for (int i = 0; i < 4; ++i)
            bytes[header + 12 + i] = static_cast<uint8_t>(moved >> (8 * i));
        // The copied index's table offsets are relative to the copy's start.
        const uint32_t count = bytes[moved + 4];
        // Each table offset in the copied index is moved by base as well, otherwise it would still
        // point into the first layout's tables.
        for (uint32_t t = 0; t < count; ++t) {
            const uint32_t at = moved + 8 + 4 * t;
            uint32_t offset =
                bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | uint32_t(bytes[at + 3]) << 24;
            offset += base;
            for (int i = 0; i < 4; ++i)
                bytes[at + i] = static_cast<uint8_t>(offset >> (8 * i));
        }
    }
    return bytes;
}

// Types 31 to 193 fold onto 204, 205 and 206 by (type - 1) mod 3: 40 is 204, 41 is 205, 42 is
// 206; each of the three has a header of its own here, so a fold one off is seen.
TEST(QNBKeyboardLayoutMapperTest, KeyboardType40PicksThe204Header) {
    // Each header's type range holds a single type, except the first, which covers 0 to 203, so
    // type 2 falls there and types "w".
    const auto bytes = layoutWithOwnHeaders({{0, 203}, {204, 204}, {205, 205}, {206, 206}}, u"wxyz");
    const std::pair<uint8_t, const char*> expected[] = {{40, "x"}, {41, "y"}, {42, "z"}, {2, "w"}};
    for (const auto& [type, typed] : expected) {
        SCOPED_TRACE(int(type));
        // The same bytes are parsed for every type, so only the header that is chosen differs
        // between rounds.
        auto mapper = QNBKeyboardLayoutMapper::initWithLayoutRef(cf::Value(bytes), type);
        ASSERT_TRUE(mapper);
        EXPECT_EQ(mapper->keycodesFromString(typed), keys({{0, 1}, {0, 0}}));
        // Every other header's letter must be untypeable, which shows only one header was used.
        for (const char* other : {"w", "x", "y", "z"}) {
            if (std::string(other) == typed) continue;
            EXPECT_TRUE(mapper->keycodesFromString(other).empty()) << other;
        }
    }
}

TEST(QNBKeyboardLayoutMapperTest, SequencesAndTheirLengthLimit) {
    tis::UchrDescription d;
    // A 16-unit sequence is the longest accepted and 17 units is one too many.
    std::u16string longest(16, u'q'), tooLong(17, u'q');
    d.layers[tis::kLayerNone] = {{u"ffi"}, {longest}};
    // The 17-unit sequence is put in the layout's sequence data, so a refusal can only come from
    // its length, not from it being absent.
    d.extraSequences = {tooLong};
    auto m = mapperFor(d);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->keycodesFromString("ffi").size(), 0u); // three composed characters, not one sequence
    int mode = 0;
    // Looked up as one composed sequence, "ffi" is found on its key; only keycodesFromString
    // breaks it into separate characters.
    EXPECT_TRUE(m->modifiersAndVirtualKeysForComposedSequence(u"ffi", mode));
    EXPECT_TRUE(m->modifiersAndVirtualKeysForComposedSequence(longest, mode));
    uint32_t index = 0;
    // Even though it is stored in the layout, the 17-unit sequence gets no index.
    EXPECT_FALSE(m->getKeySequenceIndex(index, tooLong));
}

TEST(QNBKeyboardLayoutMapperTest, MissingOrMalformedDataGivesNoMapperAndNoReadOutside) {
    // No value, or a value that is not bytes, gives no mapper.
    EXPECT_FALSE(QNBKeyboardLayoutMapper::initWithLayoutRef(std::nullopt, 40));
    EXPECT_FALSE(QNBKeyboardLayoutMapper::initWithLayoutRef(cf::Value("text"), 40));
    auto good = tis::builtInKeyboardLayout(tis::kUSKeyboardLayoutID)->uchr;
    // Cuts every 97 bytes from 0 always leave data shorter than the whole layout, and each cut
    // must be refused.
    for (size_t cut = 0; cut < good.size(); cut += 97)
        EXPECT_FALSE(QNBKeyboardLayoutMapper::initWithLayoutRef(
            cf::Value(cf::Bytes(good.begin(), good.begin() + static_cast<long>(cut))), 40));
    // A fixed seed makes the 300 corrupted layouts the same on every run.
    std::mt19937 random(7);
    for (int round = 0; round < 300; ++round) {
        cf::Bytes bytes = good;
        for (int flips = 0; flips < 8; ++flips)
            bytes[random() % bytes.size()] = static_cast<uint8_t>(random());
        // A corrupted layout may still parse; when it does, typing text with dead keys, capitals
        // and a return must stay inside the data.
        if (auto m = QNBKeyboardLayoutMapper::initWithLayoutRef(cf::Value(bytes), 40))
            m->keycodesFromString("Hé\n~`ñ");
    }
}

// Tables may all point at the same bytes: 256 headers of 256 full tables over one 128 KiB blob
// would copy 8 GiB. The parse stops at its budget; every real layout stays far below it.
TEST(QNBKeyboardLayoutMapperTest, TablesSharingTheirBytesCannotMultiplyACopy) {
    constexpr uint32_t kHeaders = 256, kTables = 256, kKeys = 65535;
    // The modifier map follows the 256 headers, and the table index follows its 8 bytes.
    const uint32_t modifierMap = 12 + 28 * kHeaders, tables = modifierMap + 8;
    // The blob is large enough for 65535 two-byte keys at offset 0, so each table is valid on its
    // own and only their total size is too big.
    cf::Bytes blob(std::max<size_t>(tables + 8 + 4 * kTables, 2 * kKeys), 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            blob[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(8, kHeaders);
    for (uint32_t i = 0; i < kHeaders; ++i) {
        put32(12 + 28 * i + 4, 255); // types 0 to 255
        // Every header points at the same modifier map and the same table index.
        put32(12 + 28 * i + 8, modifierMap);
        put32(12 + 28 * i + 12, tables);
    }
    put32(tables, uint32_t(kKeys) << 16); // format 0, 65535 keys a table
    // The table offsets after this are left at zero, the blob's fill value, so all 256 tables
    // start at byte 0.
    put32(tables + 4, kTables);           // every table at offset 0
    EXPECT_FALSE(UchrLayoutData::parse(blob.data(), blob.size()));
    const auto good = tis::builtInKeyboardLayout(tis::kUSKeyboardLayoutID)->uchr;
    // A real layout parses under the same limit, which shows the limit is not set too low.
    EXPECT_TRUE(UchrLayoutData::parse(good.data(), good.size()));
}

// One character table of the U.S. layout moved to the end of the data: ending exactly there it
// is read, running one key past it the whole layout is refused, never read as keys of zeros.
TEST(QNBKeyboardLayoutMapperTest, ATableRunningPastItsDataRefusesTheLayout) {
    const auto good = tis::builtInKeyboardLayout(tis::kUSKeyboardLayoutID)->uchr;
    auto read32 = [](const cf::Bytes& b, size_t at) {
        return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
               uint32_t(b[at + 3]) << 24;
    };
    const uint32_t tableIndex = read32(good, 12 + 12); // the first header's char-table index
    // The key count is the 16-bit field two bytes into the table index, and each key takes two
    // bytes of table.
    const uint32_t keys = good[tableIndex + 2] | uint32_t(good[tableIndex + 3]) << 8;
    ASSERT_GT(keys, 1u);
    // There must be more than one key and at least one table, otherwise moving a table by one key
    // would prove nothing.
    ASSERT_GT(read32(good, tableIndex + 4), 0u);
    // Rewrites only the first table's offset; the old bytes stay where they are, and the table is
    // read from wherever the offset points.
    auto withFirstTableAt = [&](uint32_t offset) {
        cf::Bytes bytes = good;
        for (int i = 0; i < 4; ++i)
            bytes[tableIndex + 8 + i] = static_cast<uint8_t>(offset >> (8 * i));
        return bytes;
    };
    const auto size = static_cast<uint32_t>(good.size());

    // For example, with 128 keys the table starts 256 bytes before the end, so its last key is the
    // final two bytes.
    const cf::Bytes fits = withFirstTableAt(size - 2 * keys);
    auto layout = UchrLayoutData::parse(fits.data(), fits.size());
    ASSERT_TRUE(layout);
    // The last key read equals the last two bytes taken little-endian, so the table was read right
    // up to the end of the data.
    EXPECT_EQ(layout->headers[0].tables[0].back(), fits[size - 2] | fits[size - 1] << 8);
    EXPECT_TRUE(QNBKeyboardLayoutMapper::initWithLayoutRef(cf::Value(fits), 40));

    // Two bytes later the table's last key lies outside the data, and both the parser and the
    // mapper must refuse the layout.
    const cf::Bytes past = withFirstTableAt(size - 2 * keys + 2);
    EXPECT_FALSE(UchrLayoutData::parse(past.data(), past.size()));
    EXPECT_FALSE(QNBKeyboardLayoutMapper::initWithLayoutRef(cf::Value(past), 40));
}

// Every layout types printable ASCII and its dead-key letters: the keys, posted into the text
// sink, give the text back.
TEST(QNBKeyboardLayoutMapperTest, EachLayoutTypesASCIIAndDeadKeyLettersIntoTheTextSink) {
    auto events = std::make_shared<windowserver::InProcessEvents>();
    // Installs the in-process event handling, so posted keyboard events reach the text sink
    // instead of a real window server.
    events->install();
    for (const std::string& id : tis::builtInKeyboardLayoutIDs()) {
        // The layout is made the current input source, presumably the one the posted keys are read
        // with, while the mapper is built from the same layout ID.
        ASSERT_EQ(tis::TISSelectInputSource(tis::TISInputSourceForID(id)), 0);
        std::string text;
        // Printable ASCII, 0x20 to 0x7E.
        for (char c = 0x20; c < 0x7F; ++c)
            text += c;
        std::u16string dead = u"áéíóúàèìòùâêîôûäëïöüñÁÉÍÓÚÀÈÌÒÙÂÊÎÔÛÄËÏÖÜÑ";
        auto m = mapperFor(id);
        ASSERT_TRUE(m) << id;
        std::string typed;
        // Letters the layout cannot type are left out one by one, so a single missing letter does
        // not make the whole string empty.
        for (char16_t c : dead) {
            std::string one = cf::utf8FromUTF16(std::u16string(1, c));
            if (!m->keycodesFromString(one).empty()) typed += one;
        }
        std::string all = text + typed;
        auto list = m->keycodesFromString(all);
        ASSERT_FALSE(list.empty()) << id;
        // The sink is cleared before each layout, so its text holds only this layout's keys.
        events->request(windowserver::eventop::textSink, cf::Dictionary{{"action", "clear"}});
        for (const QNBKeyEvent& k : list)
            cg::CGPostKeyboardEvent(0, k.virtualKey, k.press != 0);
        EXPECT_EQ(events->sinkText(), all) << id;
        // At least 20 of the accented letters must be typeable, so a layout cannot pass by typing
        // almost none of them.
        EXPECT_GE(typed.size(), 20u) << id << " types few dead-key letters: " << typed;
    }
    events->uninstall();
}

// The cache and the shortcuts of warm typing change no answer: each string typed by a mapper that
// has typed all of them before gives what a fresh mapper gives it.
TEST(QNBKeyboardLayoutMapperTest, WarmTypingMatchesAFreshMapper) {
    // The strings include a decomposed é, a stray combining mark, a ligature, flag and skin-tone
    // pairs, Hangul jamo, and "caf\xC3", whose last byte starts a UTF-8 character that never ends.
    const std::string strings[] = {"Hello, World!\r\n",
                                   "e\u0301t\u00e9",
                                   "ab\u0301c",
                                   "\u00e5\u00df\u2202\u2122\ufb01",
                                   "\r\n\n",
                                   "\U0001F1EB\U0001F1F7",
                                   "\u1100\u1161",
                                   "\U0001F44D\U0001F3FD",
                                   "A\u0308o\u0302",
                                   "caf\xC3",
                                   "~`^\u00a8"};
    for (const std::string& layout :
         {std::string(tis::kUSKeyboardLayoutID), std::string("com.apple.keylayout.French")}) {
        auto warm = mapperFor(layout);
        ASSERT_TRUE(warm);
        // The second round asks the warm mapper every string again, after it has already typed all
        // of them once.
        for (int round = 0; round < 2; ++round) {
            for (const std::string& s : strings)
                EXPECT_EQ(warm->keycodesFromString(s), mapperFor(layout)->keycodesFromString(s))
                    << layout << " " << s;
        }
    }
}

TEST(QNBKeyboardLayoutMapperTest, AnUntypeableStringAddsNothingAndKeepsTheModifierState) {
    auto m = mapperFor(tis::kUSKeyboardLayoutID);
    m->clearVirtualKeysToType();
    // "aB" leaves a list that ends with 56 released, and that list is the baseline.
    m->appendVirtualKeysToTypeString(u"aB", kKeypadAny);
    const auto typed = m->virtualKeysToType();
    m->appendVirtualKeysToTypeString(u"CD\u2713", kKeypadAny); // fails after Shift went down for C
    // "C" had already pressed 56 before "✓" failed, yet nothing from that attempt stays in the
    // list.
    EXPECT_EQ(m->virtualKeysToType(), typed);
    m->appendVirtualKeysToTypeString(u"C", kKeypadAny);
    auto expected = typed;
    // A later "C" presses 56 again, on key 8, which shows the failed attempt did not leave 56
    // recorded as down.
    for (QNBKeyEvent e : keys({{56, 1}, {8, 1}, {8, 0}, {56, 0}}))
        expected.push_back(e);
    EXPECT_EQ(m->virtualKeysToType(), expected);
}
