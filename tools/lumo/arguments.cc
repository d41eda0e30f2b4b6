/*
 * Reorders a command line so that the parser can tell options from plain words. arrange_arguments
 * goes over the words once: options met before the subcommand are held with their values until it
 * is known, then those it has move behind its name, and its plain words are gathered at the end
 * behind one "--". The helpers ask the CLI::App which options and subcommands exist, so these must
 * be registered before the call. The caller's vector is replaced only on success.
 */
#include "tools/lumo/arguments.h"

namespace lumo_tool {

namespace {

// A lone "-" counts as a plain word; "--" is left to the callers, for whom it ends the options.
bool looks_like_option(const std::string& word) {
    return word.size() > 1 && word[0] == '-' && word != "--";
}

// The option that word names in app (null: none), and whether its value is
// inside the word ("--log=FILE", "-t500").
const CLI::Option* option_of(const CLI::App& app, const std::string& word, bool* inline_value) {
    std::string name;
    if (word.compare(0, 2, "--") == 0) {
        size_t equals = word.find('=');
        name = word.substr(0, equals);
        *inline_value = equals != std::string::npos;
    } else {
        // A short option is the dash and one letter: "-t500" gives the name "-t" with an inline
        // value, "-t" alone has none.
        name = word.substr(0, 2);
        *inline_value = word.size() > 2;
    }
    return app.get_option_no_throw(name);
}

// A flag expects no value, so the word after it must not be taken along.
bool takes_value(const CLI::Option* option) {
    return option->get_expected_min() > 0;
}

// The option that word names in any subcommand of app (null: none).
const CLI::Option* option_of_any_subcommand(const CLI::App& app, const std::string& word,
                                            bool* inline_value) {
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (const CLI::Option* option = option_of(*sub, word, inline_value)) return option;
    }
    return nullptr;
}

const CLI::App* subcommand_named(const CLI::App& app, const std::string& name) {
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (sub->get_name() == name) return sub;
    }
    return nullptr;
}

}  // namespace

bool arrange_arguments(const CLI::App& app, const std::string& words_subcommand,
                       std::vector<std::string>* args, std::string* error) {
    // This refers to *args itself, so *args may be assigned only once nothing more is read from
    // in.
    const std::vector<std::string>& in = *args;
    std::vector<std::string> out;
    size_t i = 0;
    const CLI::App* sub = nullptr;
    // Before the subcommand: options, each with its value. Those the
    // subcommand has go after it, once it is known; the rest (the tool's
    // own, or none at all) stay for the parser to take or refuse.
    std::vector<std::vector<std::string>> before;
    while (i < in.size() && sub == nullptr) {
        const std::string& word = in[i++];
        if (word == "--") {
            // No subcommand came before the "--", so the held options keep their place and the
            // "--", one behind i, is passed on with the rest.
            for (const auto& option : before) out.insert(out.end(), option.begin(), option.end());
            out.insert(out.end(), in.begin() + static_cast<long>(i) - 1, in.end());
            *args = out;
            return true;
        }
        if (looks_like_option(word)) {
            before.push_back({word});
            bool inline_value = false;
            const CLI::Option* option = option_of(app, word, &inline_value);
            // In "-d D load" app itself may lack -d; asking the subcommands shows that D is a
            // value and not a subcommand's name.
            if (option == nullptr) option = option_of_any_subcommand(app, word, &inline_value);
            if (option != nullptr && takes_value(option) && !inline_value && i < in.size())
                before.back().push_back(in[i++]);
            continue;
        }
        sub = subcommand_named(app, word);
        if (sub == nullptr) {
            *error = "unknown subcommand \"" + word + "\" (lumo --help lists them)";
            return false;
        }
    }
    std::vector<std::string> moved;
    for (const auto& option : before) {
        bool inline_value = false;
        const bool its_own = sub != nullptr && option_of(*sub, option[0], &inline_value) != nullptr;
        std::vector<std::string>& into = its_own ? moved : out;
        into.insert(into.end(), option.begin(), option.end());
    }
    if (sub == nullptr) {
        *args = out;
        return true;
    }
    out.push_back(sub->get_name());
    out.insert(out.end(), moved.begin(), moved.end());
    const bool all_words = sub->get_name() == words_subcommand;
    std::vector<std::string> words;
    while (i < in.size()) {
        const std::string& word = in[i++];
        if (word == "--") {
            words.insert(words.end(), in.begin() + static_cast<long>(i), in.end());
            break;
        }
        if (looks_like_option(word)) {
            bool inline_value = false;
            const CLI::Option* option = option_of(*sub, word, &inline_value);
            // An unknown option goes on to the parser, which can refuse it; under words_subcommand
            // it falls through to words, as "-1" does in "cmd type -1".
            if (option != nullptr || !all_words) {
                out.push_back(word);
                if (option != nullptr && takes_value(option) && !inline_value && i < in.size())
                    out.push_back(in[i++]);
                continue;
            }
        }
        words.push_back(word);
    }
    // "-d D load f", with -d an option of load, ends as "load -d D -- f".
    if (!words.empty()) {
        out.push_back("--");
        out.insert(out.end(), words.begin(), words.end());
    }
    *args = out;
    return true;
}

}  // namespace lumo_tool
