/*
 * Turns a verb's argument words into positionals and a multimap of option values, checked against
 * the verb's OptionInfo list, then reads those values back as text or as checked numbers. parse
 * walks the words once, and an option that takes a value consumes the word after it. The typed
 * readers go through value and the strict parseInteger or parseReal, and write a usage message
 * into the caller's error string only when a value is present but malformed.
 */
#include "platform/ctl/Arguments.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace ctl {

namespace {

// A linear search in which the first entry with the name wins, so a duplicate later in the list is
// never reached.
const OptionInfo* findOption(const std::vector<OptionInfo>& options, const std::string& name) {
    for (auto& o : options)
        if (o.name == name) return &o;
    return nullptr;
}

} // namespace

std::optional<Arguments> Arguments::parse(const std::vector<std::string>& args,
                                          const std::vector<OptionInfo>& options, std::string& error,
                                          size_t verbatimAt) {
    Arguments parsed;
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        // Only the first "--" ends the options; a later one reaches the positional branch because
        // optionsEnded is already true.
        if (!optionsEnded && word == "--") {
            optionsEnded = true;
            continue;
        }
        // A word shorter than 3 characters cannot be --x, so "-" and single-dash words are
        // positionals. The verbatimAt test fires when the positionals so far number verbatimAt:
        // with verbatimAt 1 and words a --b, positionals has size 1 after a, so --b is kept as the
        // second positional. kNoVerbatim is never reached.
        if (optionsEnded || word.size() < 3 || word.compare(0, 2, "--") != 0 ||
            parsed.m_positionals.size() == verbatimAt) {
            parsed.m_positionals.push_back(word);
            continue;
        }
        // A declared "help" option takes precedence, and --help then parses like any other option.
        // Returning here leaves every later word unchecked.
        if (word == "--help" && !findOption(options, "help")) {
            parsed.m_helpAsked = true;
            return parsed;
        }
        std::string name = word.substr(2);
        std::optional<std::string> inlineValue;
        // The split is at the first '=', so --match=k=v gives the name match and the inline value
        // k=v.
        if (auto eq = name.find('='); eq != std::string::npos) {
            inlineValue = name.substr(eq + 1);
            name.resize(eq);
        }
        const OptionInfo* option = findOption(options, name);
        if (!option) {
            error = "unknown option --" + name;
            return std::nullopt;
        }
        // has looks at values already stored, so it is the second occurrence of a non-repeatable
        // option that fails.
        if (!option->repeatable && parsed.has(name)) {
            error = "--" + name + " given twice";
            return std::nullopt;
        }
        std::string value;
        if (option->takesValue) {
            if (inlineValue) {
                value = *inlineValue;
            } else if (i + 1 < args.size()) {
                // The next word is consumed even when it starts with "--", so --kind --help takes
                // "--help" as the value.
                value = args[++i];
            } else {
                error = "--" + name + " needs a value";
                return std::nullopt;
            }
        } else if (inlineValue) {
            error = "--" + name + " takes no value";
            return std::nullopt;
        }
        // A flag is stored with an empty value, so has reports it and value answers "".
        parsed.m_values.emplace(name, value);
    }
    return parsed;
}

std::optional<std::string> Arguments::value(const std::string& name) const {
    auto it = m_values.find(name);
    if (it == m_values.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> Arguments::values(const std::string& name) const {
    std::vector<std::string> out;
    // Equal keys keep their insertion order in a multimap, so the values come out in the order
    // they were given.
    auto [from, to] = m_values.equal_range(name);
    for (auto it = from; it != to; ++it)
        out.push_back(it->second);
    return out;
}

std::optional<double> Arguments::seconds(const std::string& name, std::string& error) const {
    auto text = value(name);
    if (!text) return std::nullopt;
    auto s = parseReal(*text);
    // Negatives and non-finite results are refused, so "-1" ends in this error.
    if (!s || *s < 0 || !std::isfinite(*s)) {
        error = "--" + name + " needs a number of seconds, not \"" + *text + "\"";
        return std::nullopt;
    }
    return s;
}

std::optional<long long> Arguments::integer(const std::string& name, std::string& error) const {
    auto text = value(name);
    if (!text) return std::nullopt;
    auto n = parseInteger(*text);
    if (!n) {
        error = "--" + name + " needs an integer, not \"" + *text + "\"";
        return std::nullopt;
    }
    return n;
}

std::optional<long long> parseInteger(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // errno is cleared because strtoll only sets it on failure. ERANGE, a trailing character or no
    // digits at all refuse the text, so "12x" and "9999999999999999999" both fail.
    errno = 0;
    char* end = nullptr;
    long long n = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0' || end == text.c_str()) return std::nullopt;
    return n;
}

std::optional<double> parseReal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    // Only digits, signs, a point and exponent letters pass, which also refuses spaces. strtod
    // then rejects a bad arrangement: in "1-2", end stops at '-'.
    for (char c : text)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '+' || c == 'e' ||
              c == 'E'))
            return std::nullopt; // no hex, "inf" or "nan"
    errno = 0;
    char* end = nullptr;
    double d = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || end == text.c_str()) return std::nullopt;
    return d;
}

} // namespace ctl
