// platformctl's command line: positional words and --options, checked against what one verb
// accepts, so every verb reports a usage error the same way.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ctl {

struct OptionInfo {
    std::string name;        // without the leading "--"
    bool takesValue = true;  // --name VALUE, else a flag
    bool repeatable = false; // --match k=v --match k2=v2
};

class Arguments {
  public:
    // Parses args (after the verb) against the options; answers nullopt and sets error for an
    // unknown option, a missing value or a repeated single option. "--help" where an option may
    // stand asks for help (helpAsked; the rest is not looked at); as an option's value or after
    // "--" it is a word like any other. After the first "--" every word is a positional, "--"
    // included. The positional numbered verbatimAt (from 0) is taken as written even when it
    // looks like an option: a value a verb types or stores, "--help" included.
    static std::optional<Arguments> parse(const std::vector<std::string>& args,
                                          const std::vector<OptionInfo>& options, std::string& error,
                                          size_t verbatimAt = kNoVerbatim);
    static constexpr size_t kNoVerbatim = static_cast<size_t>(-1);

    bool helpAsked() const { return m_helpAsked; }

    const std::vector<std::string>& positionals() const { return m_positionals; }
    bool has(const std::string& name) const { return m_values.count(name) > 0; }
    std::optional<std::string> value(const std::string& name) const;
    std::vector<std::string> values(const std::string& name) const;

    // Typed readers; nullopt when absent, error set (and nullopt) when present but malformed.
    std::optional<double> seconds(const std::string& name, std::string& error) const;
    std::optional<long long> integer(const std::string& name, std::string& error) const;

  private:
    std::vector<std::string> m_positionals;
    std::multimap<std::string, std::string> m_values;
    bool m_helpAsked = false;
};

// Strict decimal readers: the whole text must be the number.
std::optional<long long> parseInteger(const std::string& text);
std::optional<double> parseReal(const std::string& text);

} // namespace ctl
