/*
 * Reads the TOML inventory of controllers, checks it, and picks the controllers a run is for. The
 * file is parsed whole; its defaults and each controller's table pass through the same key reader
 * into settings that may be unset, and the two are then merged into finished controllers in the
 * file's order. The first problem found ends the reading with an InventoryError that gives the
 * file, the line and the key, so a caller gets a complete inventory or none. Selecting is a
 * separate step over the finished list, and the name checks can also be used alone.
 */
#include "tools/lumo/backup/inventory.h"

#include <toml++/toml.h>

#include "comm/transports/com_descriptor.h"
#include "tools/lumo/serial_settings.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

namespace lumo_tool::backup {

namespace {

// One hour and 24 hours in milliseconds. The first also bounds the delay between tries, and all
// three fit an int, which number() relies on when it narrows.
constexpr int kMaxTimeoutMs = 3'600'000;
constexpr int kMaxDeadlineMs = 86'400'000;
constexpr int kMaxRetries = 10;

std::string lower(std::string_view text) {
    std::string out(text);
    // std::tolower is undefined for negative values, which a plain char above 0x7f can be, hence
    // the step through unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A text of the file as an error line can show it.
std::string escaped(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        // Bytes from 0x80 up pass unchanged, so UTF-8 text stays readable; only control bytes and
        // 0x7f are rewritten.
        if (u >= ' ' && u != 0x7f) {
            out += c;
            continue;
        }
        out += "\\x";
        // High half first, then low: a line feed, 0x0a, gives kHex[0] and kHex[10], shown as \x0a.
        out += kHex[u >> 4];
        out += kHex[u & 15];
    }
    return out;
}

// The keys of one controller, each still unset until the controller's table
// or the defaults give it.
struct Settings {
    // Unset is not the same as empty: a controller's own empty text or list still wins over the
    // one in defaults.
    std::optional<std::string> descriptor;
    std::optional<std::vector<std::string>> programs;
    std::optional<std::string> qualifier;
    std::optional<int> timeout_ms;
    std::optional<int> deadline_ms;
    std::optional<int> retries;
    std::optional<int> retry_delay_ms;
    std::optional<std::vector<std::string>> tags;
};

bool is_number(const std::string& word) {
    // Nine digits at most keep std::stol in range even where long has 32 bits: 999999999 is below
    // 2147483647. A sign or a blank is refused too.
    return !word.empty() && word.size() <= 9 &&
           std::all_of(word.begin(), word.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What makes a descriptor one that no session could open, read as the
// session reads it; empty for one that may connect.
std::string descriptor_problem(const std::string& descriptor) {
    // Splits at runs of blanks and tabs, so leading and repeated blanks make no empty words.
    std::vector<std::string> words;
    for (std::size_t at = 0; at < descriptor.size();) {
        std::size_t start = descriptor.find_first_not_of(" \t", at);
        if (start == std::string::npos) break;
        std::size_t end = descriptor.find_first_of(" \t", start);
        if (end == std::string::npos) end = descriptor.size();
        words.push_back(descriptor.substr(start, end - start));
        at = end;
    }
    // Only three letters are compared because a serial descriptor carries its port number in the
    // same word, as in COM3.
    std::string kind = words.empty() ? "" : lower(words[0].substr(0, 3));
    // TCP has to be the whole first word, so "tcp5" falls through to the refusal at the end.
    if (kind == "tcp" && lower(words[0]) == "tcp") {
        if (words.size() < 2) return "no address after TCP (\"TCP 192.168.0.2 [PORT [MS]]\")";
        // The port is optional. is_number comes first so that std::stol never sees text it would
        // throw on; 0 and 65536 are refused, 1 and 65535 pass.
        if (words.size() > 2 &&
            (!is_number(words[2]) || std::stol(words[2]) < 1 || std::stol(words[2]) > 65535)) {
            return "the TCP port \"" + words[2] + "\" is not a number from 1 to 65535";
        }
        return {};
    }
    if (kind == "com") {
        // The serial parser reads the whole descriptor, and the refusal text for its result is
        // handed on as the problem.
        return refused_serial_setting(Zocc::parse_com_descriptor(descriptor.c_str()), " ");
    }
    // Here the whole text is compared, so anything before or after it, even a blank, is refused.
    if (lower(descriptor) == "7qz") return {};
    return "not a descriptor: it begins with TCP or COM, or is 7QZ";
}

// Holds the path for the error lines and turns one file into one Inventory. The fail methods do
// not return, which lets the checks below use a pointer or value right after testing it.
class Reader {
  public:
    explicit Reader(std::string path) : path_(std::move(path)) {}

    Inventory read() {
        toml::table root;
        try {
            root = toml::parse_file(path_);
        } catch (const toml::parse_error& e) {
            // The parser's own error type stops here; callers see the same file and line form as
            // for a wrong key.
            throw InventoryError(path_ + ":" + std::to_string(e.source().begin.line) + ": " +
                                 std::string(e.description()));
        }
        Settings defaults;
        Inventory inventory;
        const toml::table* controllers = nullptr;
        for (auto&& [key, node] : root) {
            if (key.str() == "defaults") {
                defaults = settings(table_of(key, node), "defaults.", false);
            } else if (key.str() == "controllers") {
                // Only noted for now, because a controller needs the finished defaults. The table
                // iterates by key, which brings controllers before defaults whatever their order
                // in the file. The pointer is good as long as root lives, which is to the end of
                // this method.
                controllers = &table_of(key, node);
            } else if (key.str() == "push") {
                inventory.push = text(key, node, "push");
                if (inventory.push.empty()) fail(key, "push", "must not be empty");
            } else if (key.str() == "hooks") {
                for (auto&& [hook_key, hook_node] : table_of(key, node)) {
                    std::string name = "hooks." + std::string(hook_key.str());
                    if (hook_key.str() != "after_run") {
                        fail(hook_key, name, "unknown key (expected after_run)");
                    }
                    inventory.after_run = texts(hook_key, hook_node, name);
                    // The first text is the program to run, so it must not be empty; the later
                    // ones may be.
                    if (inventory.after_run.empty() || inventory.after_run.front().empty()) {
                        fail(hook_key, name, "must name a program");
                    }
                }
            } else {
                fail(key, std::string(key.str()),
                     "unknown key (expected push, hooks, defaults or controllers)");
            }
        }
        // A [controllers] heading with nothing under it is refused like a missing one. There is no
        // key to point at, so the line given is 1.
        if (controllers == nullptr || controllers->empty()) {
            throw InventoryError(path_ + ":1: key controllers: no [controllers.NAME] table");
        }
        std::vector<Controller>& out = inventory.controllers;
        // Names that differ only in case would share one folder on a file system that ignores
        // case, so "Press1" and "press1" cannot both stand.
        std::map<std::string, std::string> seen;  // lower-case name -> name
        // The file's order, not the table's.
        std::vector<std::pair<const toml::key*, const toml::node*>> entries;
        // toml::table iterates sorted by key, so the entries are collected as pointers and put
        // back in order by their source lines.
        for (auto&& [key, node] : *controllers) entries.emplace_back(&key, &node);
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.first->source().begin.line < b.first->source().begin.line;
        });
        for (auto [key_at, node_at] : entries) {
            const toml::key& key = *key_at;
            const toml::node& node = *node_at;
            std::string name(key.str());
            std::string full = "controllers." + name;
            // is_safe_folder_name refuses these names too; testing them first gives the reader the
            // real reason instead of a list of allowed letters.
            if (is_windows_device_name(name)) {
                fail(key, full,
                     "a device name of Windows (con, prn, aux, nul, com1 to com9, lpt1 to lpt9, "
                     "with any extension): not a folder there");
            }
            if (!is_safe_folder_name(name)) {
                fail(key, full,
                     "not a safe folder name (letters, digits, '_', '-', '.'; at most 64 bytes)");
            }
            // emplace leaves an existing entry as it is, so on a clash at->second is the spelling
            // that came first in the file.
            auto [at, fresh] = seen.emplace(lower(name), name);
            if (!fresh) fail(key, full, "the same name as " + at->second + " but for letter case");
            Settings own = settings(table_of(key, node, full), full + ".", true);
            // The descriptor has no default: it is accepted only in a controller's own table, so
            // it has to be there.
            if (!own.descriptor) {
                fail(key, full + ".descriptor", "missing (every controller needs one)");
            }
            Controller c;
            c.name = name;
            c.descriptor = *own.descriptor;
            // Each setting comes from the controller, else from defaults, else from a built-in
            // value. For timeout_ms, 8000 here and 3000 in defaults gives 8000, 3000 alone gives
            // 3000, and neither gives 5000. A list replaces the default list whole; the two are
            // not joined.
            c.programs =
                own.programs.value_or(defaults.programs.value_or(std::vector<std::string>{}));
            c.qualifier = own.qualifier.value_or(defaults.qualifier.value_or(""));
            c.timeout_ms = own.timeout_ms.value_or(defaults.timeout_ms.value_or(5000));
            // The last fallback is the value c already has from its own initializers, so that
            // number is kept in one place, in Controller.
            c.deadline_ms = own.deadline_ms.value_or(defaults.deadline_ms.value_or(c.deadline_ms));
            c.retries = own.retries.value_or(defaults.retries.value_or(c.retries));
            c.retry_delay_ms =
                own.retry_delay_ms.value_or(defaults.retry_delay_ms.value_or(c.retry_delay_ms));
            c.tags = own.tags.value_or(defaults.tags.value_or(std::vector<std::string>{}));
            out.push_back(std::move(c));
        }
        return inventory;
    }

  private:
    [[noreturn]] void fail(const toml::key& key, const std::string& name,
                           const std::string& problem) {
        fail_at(key.source().begin.line, name, problem);
    }
    [[noreturn]] void fail(const toml::node& node, const std::string& name,
                           const std::string& problem) {
        fail_at(node.source().begin.line, name, problem);
    }
    [[noreturn]] void fail_at(unsigned line, const std::string& name, const std::string& problem) {
        throw InventoryError(path_ + ":" + std::to_string(std::max(line, 1u)) + ": key " +
                             escaped(name) + ": " + problem);
    }

    const toml::table& table_of(const toml::key& key, const toml::node& node,
                                std::string name = {}) {
        // Top-level tables pass no name and are reported by their bare key; a controller passes
        // its full dotted name.
        if (name.empty()) name = std::string(key.str());
        const toml::table* table = node.as_table();
        if (table == nullptr) fail(key, name, "must be a table");
        // The reference points into the parsed file and must not outlive it.
        return *table;
    }

    std::string text(const toml::key& key, const toml::node& node, const std::string& name) {
        // Only a real TOML string counts; a number or a boolean is refused, not converted.
        const auto* value = node.as_string();
        if (value == nullptr) fail(key, name, "must be a string");
        return value->get();
    }

    std::vector<std::string> texts(const toml::key& key, const toml::node& node,
                                   const std::string& name) {
        const toml::array* array = node.as_array();
        if (array == nullptr) fail(key, name, "must be an array of strings");
        std::vector<std::string> out;
        for (const toml::node& item : *array) {
            const auto* value = item.as_string();
            // One item of another type refuses the whole array. An empty array passes here, and
            // the callers that need an entry check for that themselves.
            if (value == nullptr) fail(key, name, "must be an array of strings");
            out.push_back(value->get());
        }
        return out;
    }

    // The controller types these texts at its terminal: a blank, a line end
    // or another control byte would change the command.
    static bool is_word(std::string_view text) {
        return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
            auto u = static_cast<unsigned char>(c);
            // The first test takes the blank and every control byte below it in one comparison; it
            // needs the unsigned value, or bytes from 0x80 up could count as negative and be
            // refused.
            return u <= ' ' || u == 0x7f || c == '=' || c == ',';
        });
    }

    int number(const toml::key& key, const toml::node& node, const std::string& name, int least,
               int most, const char* unit) {
        const auto* value = node.as_integer();
        // The range is tested on the 64-bit value, before the cast: 4294967297 would otherwise be
        // able to shrink to 1 and pass.
        if (value == nullptr || value->get() < least || value->get() > most) {
            fail(key, name,
                 "must be a whole number of " + std::string(unit) + ", " + std::to_string(least) +
                     " to " + std::to_string(most));
        }
        return static_cast<int>(value->get());
    }

    // Serves both defaults and a controller's table. The prefix, "defaults." or
    // "controllers.NAME.", only builds the names in errors, and the controller flag decides
    // whether descriptor is a known key.
    Settings settings(const toml::table& table, const std::string& prefix, bool controller) {
        Settings s;
        for (auto&& [key, node] : table) {
            std::string k(key.str());
            std::string name = prefix + k;
            if (k == "descriptor" && controller) {
                s.descriptor = text(key, node, name);
                if (s.descriptor->empty()) fail(key, name, "must not be empty");
                // A tab is a control character as well and is refused here, before the descriptor
                // is split into words.
                if (std::any_of(s.descriptor->begin(), s.descriptor->end(),
                                [](char c) { return static_cast<unsigned char>(c) < ' '; })) {
                    fail(key, name, "holds a control character");
                }
                if (std::string problem = descriptor_problem(*s.descriptor); !problem.empty()) {
                    fail(key, name, problem);
                }
            } else if (k == "programs") {
                s.programs = texts(key, node, name);
                // Leaving the key out is how all programs are asked for, so an empty list is
                // refused rather than given a meaning of its own.
                if (s.programs->empty()) fail(key, name, "is empty (leave it out to save all)");
                for (const std::string& p : *s.programs) {
                    if (!is_word(p))
                        fail(key, name, "\"" + escaped(p) + "\" is not a program name");
                }
            } else if (k == "qualifier") {
                s.qualifier = text(key, node, name);
                // Empty is allowed, which lets one controller switch off a qualifier set in
                // defaults. Otherwise "/X" passes, while "X" and "/X /Y" are refused.
                if (!s.qualifier->empty() &&
                    (s.qualifier->front() != '/' || !is_word(*s.qualifier))) {
                    fail(key, name, "must begin with '/' and hold no blank");
                }
            } else if (k == "timeout_ms") {
                s.timeout_ms = number(key, node, name, 1, kMaxTimeoutMs, "milliseconds");
            } else if (k == "deadline_ms") {
                s.deadline_ms = number(key, node, name, 1, kMaxDeadlineMs, "milliseconds");
            } else if (k == "retries") {
                // Zero is in range here and for the delay, unlike the two time limits, which start
                // at 1.
                s.retries = number(key, node, name, 0, kMaxRetries, "tries");
            } else if (k == "retry_delay_ms") {
                s.retry_delay_ms = number(key, node, name, 0, kMaxTimeoutMs, "milliseconds");
            } else if (k == "tags") {
                s.tags = texts(key, node, name);
                for (const std::string& t : *s.tags) {
                    if (!is_word(t))
                        fail(key, name, "\"" + escaped(t) + "\" is not a tag (a word, no blank)");
                }
            } else {
                // An unknown key is an error, so a misspelt one cannot leave a setting silently at
                // its default. A descriptor in defaults also ends here.
                fail(key, name,
                     std::string("unknown key (expected ") + (controller ? "descriptor, " : "") +
                         "programs, qualifier, timeout_ms, deadline_ms, retries, "
                         "retry_delay_ms, tags)");
            }
        }
        return s;
    }

    std::string path_;
};

}  // namespace

// Everything from the first dot on is cut before the comparison, so "con.old.txt" is tested as
// "con"; a name without a dot is tested whole.
bool is_windows_device_name(std::string_view name) {
    // Windows keeps these names for devices, with any extension.
    std::string stem = lower(name.substr(0, name.find('.')));
    static const char* const kDevices[] = {"con", "prn", "aux", "nul"};
    for (const char* d : kDevices) {
        if (stem == d) return true;
    }
    // Exactly four characters with a last digit from 1 to 9: "COM1" and "lpt9.bak" match, "com0"
    // and "com10" do not.
    return stem.size() == 4 && (stem.rfind("com", 0) == 0 || stem.rfind("lpt", 0) == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
}

Inventory read_inventory(const std::string& path) {
    return Reader(path).read();
}

bool is_safe_folder_name(std::string_view name) {
    // Refusing a leading dot rules out "." and "..", which would lead out of the archive's own
    // folders, and also .git. A leading '-' could be read as an option on a command line, and
    // Windows drops a trailing dot.
    if (name.empty() || name.size() > 64 || name.front() == '.' || name.front() == '-' ||
        name.back() == '.') {
        return false;
    }
    for (char c : name) {
        // No slash, backslash or colon gets through, so the name stays a single path component.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') {
            return false;
        }
    }
    return !is_windows_device_name(name);
}

std::vector<Controller> select_controllers(const std::vector<Controller>& all,
                                           const std::vector<std::string>& names,
                                           const std::vector<std::string>& tags) {
    // Names are checked before anything is selected, so one misspelt name ends the run instead of
    // quietly leaving a controller out. The comparison minds letter case.
    for (const std::string& n : names) {
        if (std::none_of(all.begin(), all.end(),
                         [&](const Controller& c) { return c.name == n; })) {
            throw InventoryError("no controller " + n + " in the inventory");
        }
    }
    // Named or tagged: each option adds controllers.
    std::vector<Controller> out;
    // Going through the inventory, not the options, keeps its order and gives a controller once
    // even if it is named twice or both named and tagged.
    for (const Controller& c : all) {
        bool named = std::find(names.begin(), names.end(), c.name) != names.end();
        bool tagged = std::any_of(tags.begin(), tags.end(), [&](const auto& t) {
            return std::find(c.tags.begin(), c.tags.end(), t) != c.tags.end();
        });
        // With neither names nor tags, every controller is taken.
        if ((names.empty() && tags.empty()) || named || tagged) out.push_back(c);
    }
    // A given name has matched by now, so with a filled inventory only tags alone can lead here. A
    // tag that matches nothing goes unreported when another option selects something.
    if (out.empty()) throw InventoryError("no controller of the inventory has the tags given");
    return out;
}

}  // namespace lumo_tool::backup
