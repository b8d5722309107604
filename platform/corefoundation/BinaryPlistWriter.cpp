/*
 * Turns a Value tree into the binary property list layout in two phases. add walks the tree
 * depth-first and numbers objects in the order it meets them: a container takes its number before
 * its children, and a scalar is encoded to its final bytes at once and shared through a map keyed
 * by those bytes. finish then writes the objects in number order behind the header, with each
 * container's references at one width that fits the highest number. After them come the offset
 * table and a trailer with both widths, the object count, the top object and the table's start. A
 * refusal anywhere in add abandons the whole write with nullopt.
 */
#include "platform/corefoundation/BinaryPlistWriter.h"

#include "platform/corefoundation/PropertyList.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace cf {

namespace {

// The bytes n needs, 1, 2, 4 or 8 (the widths the format's integers take).
int widthOf(uint64_t n) {
    // The marker stores only the log2 of the width, so the widths are powers of two: 300 takes 2
    // bytes and 70000 takes 4.
    if (n <= 0xff) return 1;
    if (n <= 0xffff) return 2;
    if (n <= 0xffffffffu) return 4;
    return 8;
}

// The fewest bytes that hold n, 1 to 8: object references and offsets take any width.
int bytesFor(uint64_t n) {
    // Counts up while bits remain above the current width: 300 has bits past 8 but not past 16, so
    // 2, and 70000 gives 3, which widthOf would round up to 4.
    int bytes = 1;
    while (bytes < 8 && (n >> (8 * bytes)) != 0)
        ++bytes;
    return bytes;
}

// Maps 1, 2, 4 and 8 to the exponents 0 to 3 that the integer marker's low nibble holds.
int log2Of(int width) {
    return width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3;
}

// Writes the most significant byte first and only the low width bytes of n, so callers pick a
// width that holds n.
void appendBigEndian(std::string& out, uint64_t n, int width) {
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<char>((n >> (8 * i)) & 0xff));
}

// A marker with its count: the count in the low nibble, or 0xF and an integer object after it.
void appendMarker(std::string& out, uint8_t kind, uint64_t count) {
    // Counts 0 to 14 fit in the nibble, and 15 needs the long form because 0xF is its flag: a
    // 20-byte ASCII text gives 0x5F, 0x10, 0x14.
    if (count < 15) {
        out.push_back(static_cast<char>(kind | count));
        return;
    }
    out.push_back(static_cast<char>(kind | 0x0f));
    const int width = widthOf(count);
    out.push_back(static_cast<char>(0x10 | log2Of(width)));
    appendBigEndian(out, count, width);
}

void appendReal(std::string& out, uint8_t marker, double value) {
    // The four-byte form is chosen by the caller only when the value survives a trip through
    // float, so no precision is lost by writing the float's bits.
    if (marker == 0x22) {
        float f = static_cast<float>(value);
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof bits);
        out.push_back(static_cast<char>(marker));
        appendBigEndian(out, bits, 4);
        return;
    }
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    out.push_back(static_cast<char>(marker));
    appendBigEndian(out, bits, 8);
}

// Strict UTF-8 (no NUL, overlong forms, surrogates or values past U+10FFFF) to UTF-16 units.
bool toUTF16(std::string_view text, std::u16string& units, bool& ascii) {
    units.clear();
    ascii = true;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        uint32_t code;
        size_t extra;
        if (c == 0) return false; // readers keep texts as C strings: a NUL would cut it
        if (c < 0x80) {
            units.push_back(c);
            ++i;
            continue;
        }
        ascii = false;
        // The lead bytes 0xC0 and 0xC1 fall to the else branch, because they could only start
        // overlong two-byte forms, so two-byte forms need no minimum check later.
        if (c >= 0xc2 && c <= 0xdf) {
            code = c & 0x1f;
            extra = 1;
        } else if (c >= 0xe0 && c <= 0xef) {
            code = c & 0x0f;
            extra = 2;
        } else if (c >= 0xf0 && c <= 0xf4) {
            code = c & 0x07;
            extra = 3;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, so a sequence that reaches the end of the
        // text is refused.
        if (i + extra >= text.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80) return false;
            code = (code << 6) | (next & 0x3f);
        }
        // Refuses overlong three- and four-byte forms, values past U+10FFFF that a 0xF4 lead can
        // still reach, and surrogates written out directly.
        if ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10ffff)) ||
            (code >= 0xd800 && code <= 0xdfff))
            return false;
        // Splits the value into a surrogate pair: U+1F600 less 0x10000 is 0xF600, which gives
        // 0xD83D and 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            units.push_back(static_cast<char16_t>(0xd800 | (code >> 10)));
            units.push_back(static_cast<char16_t>(0xdc00 | (code & 0x3ff)));
        } else {
            units.push_back(static_cast<char16_t>(code));
        }
        i += extra + 1;
    }
    return true;
}

// One Writer serves one call: m_objects and m_scalars only grow, and an object's number is its
// index in m_objects.
class Writer {
  public:
    // The object's number; nullopt when the value cannot be written.
    std::optional<uint64_t> add(const Value& value, int depth) {
        // Containers recurse and carry depth along, while every other kind is encoded and shared,
        // so equal strings anywhere in the tree get one number.
        switch (value.kind()) {
        case Value::Kind::Array: return addArray(*value.asArray(), depth);
        case Value::Kind::Dictionary: return addDictionary(*value.asDictionary(), depth);
        default: break;
        }
        std::string encoded;
        if (!encodeScalar(value, encoded)) return std::nullopt;
        return shared(std::move(encoded));
    }

    // refWidth fits the highest object number: 300 objects have numbers up to 299, so the
    // references take 2 bytes.
    Bytes finish(uint64_t top) {
        const int refWidth = bytesFor(m_objects.size() ? m_objects.size() - 1 : 0);
        std::string out = "bplist00";
        std::vector<uint64_t> offsets;
        offsets.reserve(m_objects.size());
        // Objects are written in number order, so entry i of the offset table points at object i.
        for (const auto& object : m_objects) {
            offsets.push_back(out.size());
            if (!object.container) {
                out += object.bytes;
                continue;
            }
            appendMarker(out, object.marker, object.count);
            for (uint64_t ref : object.refs)
                appendBigEndian(out, ref, refWidth);
        }
        const uint64_t tableOffset = out.size();
        // The table's own start is larger than any object's offset, so a width that holds it holds
        // them all.
        const int offsetWidth = bytesFor(tableOffset);
        for (uint64_t offset : offsets)
            appendBigEndian(out, offset, offsetWidth);
        // Builds the 32-byte trailer: six unused bytes, the two widths, and then the count, the
        // top object and the table offset as 8-byte big-endian values.
        out.append(6, '\0');
        out.push_back(static_cast<char>(offsetWidth));
        out.push_back(static_cast<char>(refWidth));
        appendBigEndian(out, m_objects.size(), 8);
        appendBigEndian(out, top, 8);
        appendBigEndian(out, tableOffset, 8);
        return Bytes(out.begin(), out.end());
    }

  private:
    // A scalar is stored finished, while a container keeps its marker and references until finish
    // knows refWidth.
    struct Object {
        bool container = false;
        std::string bytes;          // a scalar's whole encoding
        uint8_t marker = 0;         // a container's kind
        uint64_t count = 0;         // its elements (pairs for a dictionary)
        std::vector<uint64_t> refs; // its elements' numbers (keys, then values)
    };

    // Sharing goes by encoded bytes, so an integer 1 and a real 1.0 stay two objects while equal
    // texts share one. try_emplace offers the next number and, when the bytes were seen before,
    // hands back the earlier number without adding anything.
    uint64_t shared(std::string encoded) {
        auto [at, added] = m_scalars.try_emplace(encoded, m_objects.size());
        if (added) m_objects.push_back(Object{false, std::move(encoded), 0, 0, {}});
        return at->second;
    }

    std::optional<uint64_t> addArray(const Array& items, int depth) {
        // The root container is depth 0, so a container at depth kMaxPropertyListDepth is refused.
        if (depth >= kMaxPropertyListDepth) return std::nullopt;
        // The children are added by recursive calls that grow m_objects, so the refs are stored
        // afterwards by index rather than through a reference held across the loop.
        const uint64_t number = m_objects.size();
        m_objects.push_back(Object{true, {}, 0xa0, items.size(), {}});
        std::vector<uint64_t> refs;
        refs.reserve(items.size());
        for (const auto& item : items) {
            auto ref = add(item, depth + 1);
            if (!ref) return std::nullopt;
            refs.push_back(*ref);
        }
        m_objects[number].refs = std::move(refs);
        return number;
    }

    std::optional<uint64_t> addDictionary(const Dictionary& items, int depth) {
        if (depth >= kMaxPropertyListDepth) return std::nullopt;
        const uint64_t number = m_objects.size();
        // count is the number of pairs, and refs holds all the keys first and then all the values.
        m_objects.push_back(Object{true, {}, 0xd0, items.size(), {}});
        std::vector<uint64_t> keys, values;
        keys.reserve(items.size());
        values.reserve(items.size());
        for (const auto& [key, item] : items) {
            std::string encoded;
            // Keys are encoded like string values, so a key equal to a string value elsewhere
            // shares its object.
            if (!encodeText(key, encoded)) return std::nullopt;
            keys.push_back(shared(std::move(encoded)));
            auto ref = add(item, depth + 1);
            if (!ref) return std::nullopt;
            values.push_back(*ref);
        }
        keys.insert(keys.end(), values.begin(), values.end());
        m_objects[number].refs = std::move(keys);
        return number;
    }

    // Every text is validated, even one that is all ASCII. ASCII keeps its bytes and its byte
    // count, and any other text is counted in UTF-16 units: "é" is 2 UTF-8 bytes but one unit.
    bool encodeText(std::string_view text, std::string& out) {
        bool ascii;
        if (!toUTF16(text, m_units, ascii)) return false;
        if (ascii) {
            appendMarker(out, 0x50, text.size());
            out += text;
            return true;
        }
        appendMarker(out, 0x60, m_units.size());
        for (char16_t unit : m_units)
            appendBigEndian(out, unit, 2);
        return true;
    }

    bool encodeScalar(const Value& value, std::string& out) {
        switch (value.kind()) {
        case Value::Kind::String: return encodeText(*value.asString(), out);
        case Value::Kind::Number: {
            if (value.isFloatNumber()) {
                const double real = *value.storedReal();
                // 0.5 survives the float round trip and takes four bytes, while 0.1 does not and
                // takes eight.
                appendReal(out, static_cast<double>(static_cast<float>(real)) == real ? 0x22 : 0x23, real);
                return true;
            }
            // Negative integers take all eight bytes, as readers take eight-byte ones as signed.
            const auto n = static_cast<uint64_t>(*value.storedInteger());
            // As an unsigned value, -1 is all ones, so widthOf gives 8; 300 gives 2.
            const int width = widthOf(n);
            out.push_back(static_cast<char>(0x10 | log2Of(width)));
            appendBigEndian(out, n, width);
            return true;
        }
        case Value::Kind::Boolean: out.push_back(*value.asBool() ? '\x09' : '\x08'); return true;
        case Value::Kind::Data: {
            const Bytes& bytes = *value.asData();
            appendMarker(out, 0x40, bytes.size());
            out.append(bytes.begin(), bytes.end());
            return true;
        }
        case Value::Kind::Date: {
            const double seconds = *value.asDate();
            // Refuses NaN, infinities and any date outside the whole 32-bit second range.
            if (!std::isfinite(seconds) || seconds < INT32_MIN || seconds >= double(INT32_MAX) + 1) return false;
            appendReal(out, 0x33, seconds);
            return true;
        }
        case Value::Kind::UID: {
            const uint64_t uid = *value.asUID();
            const int width = widthOf(uid);
            // The UID marker holds width minus one rather than its log2, so an identifier of 300
            // is written as 0x81 followed by two bytes.
            out.push_back(static_cast<char>(0x80 | (width - 1)));
            appendBigEndian(out, uid, width);
            return true;
        }
        default: return false;
        }
    }

    std::vector<Object> m_objects;
    // Maps a scalar's encoded bytes to its object number.
    std::unordered_map<std::string, uint64_t> m_scalars;
    // Scratch buffer for toUTF16, reused across texts.
    std::u16string m_units;
};

} // namespace

// The root is the first object added, so top is always 0.
std::optional<Bytes> binaryPropertyListData(const Value& value) {
    Writer writer;
    auto top = writer.add(value, 0);
    if (!top) return std::nullopt;
    return writer.finish(*top);
}

} // namespace cf
