// platformctl's verbs over the Bonjour registry and the updaters of running programs.
#include "platform/core/Format.h"
#include "platform/ctl/Platformctl.h"
#include "platform/foundation/TXTRecord.h"
#include "platform/ipc/Protocol.h"

#include <ostream>

namespace ctl {

namespace {

// The upper bound on positionals for `bonjour txt` and `bonjour remove`, so a name may be followed
// by many words or many names may be given at once.
constexpr size_t kManyWords = 4096;

// k=v words as a TXT dictionary of texts; nullopt for a word without "=".
std::optional<cf::Dictionary> txtOf(const std::vector<std::string>& words) {
    // Splits each word at its first "=": "path=/a=b" gives key "path" and value "/a=b". A later
    // word with the same key replaces the earlier one, and no words give an empty dictionary.
    cf::Dictionary txt;
    for (const auto& word : words) {
        const size_t equals = word.find('=');
        // A word without "=", or one starting with it (an empty key such as "=x"), rejects the
        // whole list rather than just that word.
        if (equals == std::string::npos || equals == 0) return std::nullopt;
        txt.insert_or_assign(word.substr(0, equals), word.substr(equals + 1));
    }
    return txt;
}

// Names separated by ", ": {"a","b","c"} gives "a, b, c", one name gives it alone, and none gives
// "".
std::string joined(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names)
        out += (out.empty() ? "" : ", ") + name;
    return out;
}

// Decodes the raw TXT record bytes back into a dictionary and prints it as space-separated
// key=value pairs, each value's bytes taken as text. A value that is not bytes, or bytes that do
// not decode, prints as nothing.
std::string txtText(const cf::Value& data) {
    std::string out;
    auto dict = data.asData() ? ns::dictionaryFromTXTRecordData(*data.asData()) : std::nullopt;
    if (!dict) return out;
    for (const auto& [key, value] : *dict->asDictionary()) {
        if (!out.empty()) out += " ";
        const auto* bytes = value.asData();
        out += key + "=" + std::string(bytes->begin(), bytes->end());
    }
    return out;
}

} // namespace

int Platformctl::bonjour(const std::vector<std::string>& args) {
    // The first word picks the sub-verb. Each branch parses only the rest, with its own options
    // and positional counts.
    const auto [action, rest] = actionAndRest(args);
    int code;
    if (action == "list") {
        auto a = parse(rest, {}, 0, 0);
        if (!a) return kUsage;
        auto result = request(ipc::op::bonjourList, cf::Value::emptyDictionary(), code);
        if (!result) return code;
        auto services = result->objectForKey("services");
        // One tab-separated line per service: name, type, host:port, pid=N, then the TXT pairs. A
        // missing field prints as empty text, or as 0 for port and pid.
        for (size_t i = 0; services && i < services->count(); ++i) {
            const cf::Value& s = *services->at(i);
            m_out << plainText(s.objectForKey("name").value_or("")) << "\t"
                  << plainText(s.objectForKey("type").value_or("")) << "\t"
                  << plainText(s.objectForKey("host").value_or("")) << ":"
                  << plainText(s.objectForKey("port").value_or(0))
                  << "\tpid=" << plainText(s.objectForKey("pid").value_or(0)) << "\t"
                  << txtText(s.objectForKey("txt").value_or(cf::Bytes{})) << "\n";
        }
        return kSuccess;
    }
    if (action == "add") {
        // Exactly one positional, the first name. --txt and --and are read through values(), so
        // each may be given several times.
        auto a = parse(rest, {{"type"}, {"port"}, {"host"}, {"txt", true, true}, {"and", true, true}}, 1, 1);
        if (!a) return kUsage;
        std::string error;
        auto port = a->integer("port", error);
        auto type = a->value("type");
        // A malformed --port, or a missing --type or --port, is a usage error (exit 2) and nothing
        // is sent.
        if (!error.empty() || !port || !type) return usage("bonjour add needs --type T and --port P");
        auto txt = txtOf(a->values("txt"));
        if (!txt) return usage("--txt takes key=value");
        // Every name, the positional and then each --and in order, gets the same type, port, TXT
        // record and optional host.
        std::vector<std::string> names{a->positionals()[0]};
        for (const auto& more : a->values("and"))
            names.push_back(more);
        cf::Array services;
        for (const auto& name : names) {
            cf::Dictionary entry{
                {"name", name}, {"type", *type}, {"port", static_cast<int64_t>(*port)}, {"txt", *txt}};
            if (auto host = a->value("host")) entry.insert_or_assign("host", *host);
            services.push_back(cf::Value(std::move(entry)));
        }
        // All names go in one publish request. A refusal or a lost connection returns the code set
        // by request().
        if (!request(ipc::op::bonjourPublish, cf::Dictionary{{"services", services}, {"detached", true}},
                     code))
            return code;
        return changed("published " + joined(names));
    }
    if (action == "txt") {
        auto a = parse(rest, {}, 1, kManyWords);
        if (!a) return kUsage;
        // The first positional is the service's name and the rest are key=value words. A name with
        // no words sends an empty TXT dictionary.
        std::vector<std::string> words(a->positionals().begin() + 1, a->positionals().end());
        auto txt = txtOf(words);
        if (!txt) return usage("bonjour txt takes key=value words");
        if (!request(ipc::op::bonjourSetTXT, cf::Dictionary{{"name", a->positionals()[0]}, {"txt", *txt}},
                     code))
            return code;
        return changed("TXT record of " + a->positionals()[0] + " set");
    }
    if (action == "remove") {
        auto a = parse(rest, {}, 1, kManyWords);
        if (!a) return kUsage;
        cf::Array services;
        for (const auto& name : a->positionals())
            services.push_back(cf::Dictionary{{"name", name}});
        auto result = request(ipc::op::bonjourUnpublish, cf::Dictionary{{"services", services}}, code);
        if (!result) return code;
        // The count platformd reports removing must equal the number of names asked for. Asking
        // for "a b" when only one is counted gives 1 against 2, which fails with exit 1.
        if (result->objectForKey("removed").value_or(0).integerValue() !=
            static_cast<int64_t>(services.size()))
            return fail("some services were not registered");
        return changed("removed " + joined(a->positionals()));
    }
    if (action == "resolve-delay") {
        auto a = parse(rest, {}, 2, 2);
        if (!a) return kUsage;
        // A real number of seconds. "%g" then prints it compactly, 0.5 as "0.5" and 2 as "2".
        auto seconds = parseReal(a->positionals()[1]);
        if (!seconds) return usage("bonjour resolve-delay takes a number of seconds");
        if (!request(ipc::op::bonjourResolveDelay,
                     cf::Dictionary{{"name", a->positionals()[0]}, {"seconds", *seconds}}, code))
            return code;
        return changed(platform::format("resolving %@ answers after %g s", a->positionals()[0], *seconds));
    }
    if (action == "fail-resolve") {
        auto a = parse(rest, {{"code"}, {"count"}}, 1, 1);
        if (!a) return kUsage;
        std::string error;
        // Both options are optional and share one error string, so either one being malformed is a
        // usage error. Only the options given are put into the request.
        auto failure = a->integer("code", error);
        auto count = a->integer("count", error);
        if (!error.empty()) return usage(error);
        cf::Dictionary requestArgs{{"name", a->positionals()[0]}};
        if (failure) requestArgs.insert_or_assign("code", static_cast<int64_t>(*failure));
        if (count) requestArgs.insert_or_assign("count", static_cast<int64_t>(*count));
        if (!request(ipc::op::bonjourFailResolve, requestArgs, code)) return code;
        return changed("resolving " + a->positionals()[0] + " fails");
    }
    return usage("bonjour takes list, add, txt, remove, resolve-delay or fail-resolve");
}

int Platformctl::updater(const std::vector<std::string>& args) {
    // The first word is the answer. Only "found" takes a second word, its version: "found 2.0"
    // sends version 2.0, while "install 2.0" or a bare "found" is a usage error.
    auto a = parse(args, {}, 1, 2);
    if (!a) return kUsage;
    const auto& words = a->positionals();
    const std::string& answer = words[0];
    cf::Dictionary requestArgs{{"answer", answer}};
    if (answer == "found" && words.size() == 2)
        requestArgs.insert_or_assign("version", words[1]);
    else if ((answer != "uptodate" && answer != "install") || words.size() != 1)
        return usage("updater takes found <version>, uptodate or install");
    int code;
    auto result = request(ipc::op::updaterAnswer, requestArgs, code);
    if (!result) return code;
    // How many registered updaters received the answer. None counts as a failure (exit 1) even
    // though the request itself succeeded.
    const int64_t updaters = result->objectForKey("updaters").value_or(0).integerValue();
    if (updaters == 0) return fail("no updater is registered");
    return changed(platform::format("%lld updaters answered: %@", static_cast<long long>(updaters),
                                    answer == "found" ? "found " + words[1] : answer));
}

} // namespace ctl
