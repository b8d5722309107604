// Binary property lists that share objects, written by hand for the shapes no writer produces:
// a small file whose shared arrays stand for millions of values, and 16 MiB files that use one
// value millions of times. Tests of every reader of untrusted property lists build them here.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace cf::testing {

class SharingPlistWriter {
  public:
    // An object written as is (a marker and its contents).
    uint32_t raw(std::string bytes) {
        m_objects.push_back(Object{std::move(bytes), 0, {}, 0});
        return last();
    }
    uint32_t text(std::string_view ascii) { return raw(withLength(0x50, ascii.size()) + std::string(ascii)); }
    uint32_t yes() { return raw("\x09"); }
    uint32_t integer(uint32_t value) {
        std::string o = "\x12";
        appendBE(o, value, 4);
        return raw(o);
    }
    uint32_t uid(uint8_t value) { return raw(std::string("\x80", 1) + char(value)); }
    uint32_t array(std::vector<uint32_t> refs) {
        size_t count = refs.size();
        m_objects.push_back(Object{{}, 0xA0, std::move(refs), count});
        return last();
    }
    // An array holding one object `times` times.
    uint32_t repeated(uint32_t ref, size_t times) {
        m_objects.push_back(Object{{}, 0xA0, {ref}, times});
        return last();
    }
    uint32_t dictionary(const std::vector<std::pair<uint32_t, uint32_t>>& entries) {
        std::vector<uint32_t> refs;
        for (const auto& entry : entries)
            refs.push_back(entry.first);
        for (const auto& entry : entries)
            refs.push_back(entry.second);
        m_objects.push_back(Object{{}, 0xD0, std::move(refs), entries.size()});
        return last();
    }
    // A dictionary with text keys.
    uint32_t dictionary(const std::vector<std::pair<std::string, uint32_t>>& entries) {
        std::vector<std::pair<uint32_t, uint32_t>> refs;
        for (const auto& [key, value] : entries)
            refs.emplace_back(text(key), value);
        return dictionary(refs);
    }

    // References and offsets as narrow as the objects allow.
    std::string build(uint32_t root) const {
        const unsigned refSize = bytesFor(m_objects.size());
        std::string out = "bplist00";
        std::vector<uint64_t> offsets;
        for (const auto& o : m_objects) {
            offsets.push_back(out.size());
            if (!o.marker) {
                out += o.bytes;
                continue;
            }
            out += withLength(o.marker, o.count);
            const size_t refs = o.marker == 0xD0 ? 2 * o.count : o.count;
            for (size_t k = 0; k < refs; ++k)
                appendBE(out, o.refs.size() == 1 ? o.refs[0] : o.refs[k], refSize);
        }
        const uint64_t table = out.size();
        const unsigned offsetSize = bytesFor(table);
        for (uint64_t offset : offsets)
            appendBE(out, offset, offsetSize);
        out += std::string(6, '\0');
        out += char(offsetSize);
        out += char(refSize);
        appendBE(out, m_objects.size(), 8);
        appendBE(out, root, 8);
        appendBE(out, table, 8);
        return out;
    }

  private:
    struct Object {
        std::string bytes; // a raw object
        uint8_t marker;    // or a container: 0xA0 array, 0xD0 dictionary
        std::vector<uint32_t> refs;
        size_t count;
    };
    uint32_t last() const { return static_cast<uint32_t>(m_objects.size() - 1); }
    static unsigned bytesFor(uint64_t value) {
        unsigned size = 1;
        while (size < 8 && (value >> (8 * size)) != 0)
            size *= 2;
        return size;
    }
    static void appendBE(std::string& out, uint64_t value, unsigned size) {
        for (unsigned k = size; k-- > 0;)
            out += char((value >> (8 * k)) & 0xff);
    }
    static std::string withLength(uint8_t marker, uint64_t count) {
        if (count < 15) return std::string(1, char(marker | count));
        std::string o(1, char(marker | 0x0f));
        const unsigned size = count < (1u << 8) ? 1 : count < (1u << 16) ? 2 : 4;
        o += char(0x10 | (size == 1 ? 0 : size == 2 ? 1 : 2));
        appendBE(o, count, size);
        return o;
    }
    std::vector<Object> m_objects;
};

// A keyed archive's outer dictionary whose $objects are "$null" and the given object.
inline std::string keyedArchiveAround(SharingPlistWriter& w, uint32_t object) {
    const uint32_t objects = w.array({w.text("$null"), object});
    const uint32_t top = w.dictionary(std::vector<std::pair<std::string, uint32_t>>{{"root", w.uid(1)}});
    const uint32_t root =
        w.dictionary(std::vector<std::pair<std::string, uint32_t>>{{"$archiver", w.text("NSKeyedArchiver")},
                                                                   {"$version", w.integer(100000)},
                                                                   {"$top", top},
                                                                   {"$objects", objects}});
    return w.build(root);
}

// A text of `length` bytes used width^3 times through three levels of shared arrays.
inline uint32_t sharedTextCube(SharingPlistWriter& w, size_t length, size_t width) {
    uint32_t level = w.text(std::string(length, 'x'));
    for (int k = 0; k < 3; ++k)
        level = w.repeated(level, width);
    return level;
}

// About 1.5 KB: a 1 KiB text used 1.97 million times (2 GB once expanded). Under two million
// values in all, so a bound that counts values alone lets it through.
inline std::string smallArchiveOfASharedText() {
    SharingPlistWriter w;
    return keyedArchiveAround(w, sharedTextCube(w, 1024, 125));
}

inline constexpr size_t kSixteenMiB = 16 * 1024 * 1024;
// What a 16 MiB archive holds besides its one array: the archive's dictionary, the array's
// header, the offset table and the trailer.
inline constexpr size_t kArchiveOverhead = 256;

// 16 MiB: one `true` used once per byte of the file, 16.8 million times.
inline std::string sixteenMiBArchiveOfOneTrue() {
    SharingPlistWriter w;
    return keyedArchiveAround(w, w.repeated(w.yes(), kSixteenMiB - kArchiveOverhead));
}

// 16 MiB: an 8 MiB text used once per remaining byte, 8.4 million times.
inline std::string sixteenMiBArchiveOfALongText() {
    constexpr size_t kLength = 8 * 1024 * 1024;
    SharingPlistWriter w;
    return keyedArchiveAround(
        w, w.repeated(w.text(std::string(kLength, 'x')), kSixteenMiB - kLength - kArchiveOverhead));
}

// This process's memory from /proc/self/status, in bytes: "VmRSS" now, "VmHWM" at its peak.
inline size_t processMemory(std::string_view field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':')
            return std::strtoull(line.c_str() + field.size() + 1, nullptr, 10) * 1024;
    return 0;
}

// Watches one step's peak memory: the peak starts again at what is resident when it is made.
// Should the step expand anyway, the process ends once it has grown past `limit`, rather than
// taking the machine's memory with it.
class PeakMemoryWatch {
  public:
    explicit PeakMemoryWatch(size_t limit) {
        std::ofstream("/proc/self/clear_refs") << "5"; // VmHWM := VmRSS
        m_start = processMemory("VmRSS");
        m_guard = std::thread([this, limit] {
            while (!m_done.load()) {
                if (processMemory("VmRSS") > m_start + limit) {
                    std::fprintf(stderr, "memory grew past %zu MiB: ending the test\n", limit >> 20);
                    std::_Exit(1);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
    }
    ~PeakMemoryWatch() {
        m_done = true;
        m_guard.join();
    }
    size_t growth() const {
        size_t peak = processMemory("VmHWM");
        return peak > m_start ? peak - m_start : 0;
    }

  private:
    size_t m_start = 0;
    std::atomic<bool> m_done{false};
    std::thread m_guard;
};

} // namespace cf::testing
