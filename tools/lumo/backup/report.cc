/*
 * Turns the results of a run into a table for people, a JSON document for programs and a commit
 * message. All three read the same BackupResult list and change nothing in it; the table and the
 * JSON also take the commit's outcome, while the message is built without one. The small helpers
 * above them hold the shared rules for counting, joining, escaping and wording, so a change there
 * can show in more than one output.
 */
#include "tools/lumo/backup/report.h"

#include <algorithm>
#include <cstdio>

#include "tools/lumo/backup/text_table.h"

namespace lumo_tool::backup {

namespace {

// A subject line names at most this many controllers of each kind.
constexpr std::size_t kNamedInSubject = 4;

bool failed(const BackupResult& r) {
    return r.outcome == BackupResult::Outcome::kFailed;
}
bool changed(const BackupResult& r) {
    return r.outcome == BackupResult::Outcome::kChanged;
}

std::string join(const std::vector<std::string>& words, const char* separator) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : separator) + w;
    return text;
}

std::string count(int n, const char* thing) {
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// The table and the JSON both use this form: 1.5 gives "1.50".
std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", s);
    return text;
}

// True when text is well-formed UTF-8 as the standard has it (what JSON
// readers insist on): no overlong form, no surrogate, nothing above U+10FFFF.
bool is_utf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto u = static_cast<unsigned char>(text[i]);
        if (u < 0x80) {
            ++i;
            continue;
        }
        std::size_t more = 0;
        // The range of the second byte, which rules out the overlong forms,
        // the surrogates and what lies above U+10FFFF.
        unsigned char low = 0x80, high = 0xbf;
        // 0xC0 and 0xC1 could only begin overlong forms, so they fall through to the refusal, as
        // do a stray continuation byte and anything from 0xF5 up.
        if (u >= 0xc2 && u <= 0xdf) {
            more = 1;
        } else if (u >= 0xe0 && u <= 0xef) {
            more = 2;
            if (u == 0xe0) low = 0xa0;
            if (u == 0xed) high = 0x9f;
        } else if (u >= 0xf0 && u <= 0xf4) {
            more = 3;
            if (u == 0xf0) low = 0x90;
            if (u == 0xf4) high = 0x8f;
        } else {
            return false;
        }
        // i + more is the index of the sequence's last byte, so a sequence cut off by the end of
        // the text is refused before its bytes are read.
        if (i + more >= text.size()) return false;
        auto second = static_cast<unsigned char>(text[i + 1]);
        if (second < low || second > high) return false;
        // Bytes after the second have the full range 0x80 to 0xBF, which their top two bits show.
        for (std::size_t k = 2; k <= more; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
        }
        i += more + 1;
    }
    return true;
}

std::string json_text(const std::string& text) {
    // A controller's texts may be in any code page: bytes that are not
    // UTF-8 are given as the characters of the same numbers.
    bool as_bytes = !is_utf8(text);
    std::string out = "\"";
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (as_bytes && u >= 0x80) {
            // Room for the six characters of the escape and the final NUL.
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string json_list(const std::vector<std::string>& words) {
    std::string out = "[";
    for (std::size_t i = 0; i < words.size(); ++i) out += (i ? ", " : "") + json_text(words[i]);
    return out + "]";
}

// "added a, b; removed c; changed d"
std::string describe(const ProgramChanges& c) {
    // Kinds without names are left out. With all three lists empty, a change can only be reported
    // as one outside the programs.
    std::vector<std::string> parts;
    if (!c.added.empty()) parts.push_back("added " + join(c.added, ", "));
    if (!c.removed.empty()) parts.push_back("removed " + join(c.removed, ", "));
    if (!c.changed.empty()) parts.push_back("changed " + join(c.changed, ", "));
    return parts.empty() ? "the text outside the programs changed" : join(parts, "; ");
}

// "Saved" counts whatever did not fail, unchanged controllers too: five results with one failure
// give "4 of 5 saved".
std::string summary(const std::vector<BackupResult>& results, const CommitOutcome& commit) {
    auto n_failed = std::count_if(results.begin(), results.end(), failed);
    auto n_changed = std::count_if(results.begin(), results.end(), [](const BackupResult& r) {
        return r.outcome == BackupResult::Outcome::kChanged;
    });
    std::string text = std::to_string(results.size() - n_failed) + " of " +
                       std::to_string(results.size()) + " saved, " + std::to_string(n_changed) +
                       " changed, " + std::to_string(n_failed) + " failed";
    // A failure goes before the question whether a commit was asked for. Asked for but without an
    // id reads "no commit"; not asked for, nothing is said.
    if (commit.failed)
        text += "; the commit failed";
    else if (commit.asked)
        text += commit.id.empty() ? "; no commit" : "; commit " + commit.id.substr(0, 12);
    // These two tests stand apart from the commit's, so news of a push follows whichever commit
    // text was chosen.
    if (!commit.pushed_to.empty()) text += "; pushed to " + commit.pushed_to;
    if (commit.push_failed) text += "; the push failed";
    return text + "\n";
}

}  // namespace

// The word for both the table and the JSON "result" key, so renaming one changes what JSON readers
// see. A changed controller reads "saved" on its first snapshot.
const char* outcome_word(const BackupResult& r) {
    switch (r.outcome) {
        case BackupResult::Outcome::kChanged:
            return r.first ? "saved" : "changed";
        case BackupResult::Outcome::kUnchanged:
            return "unchanged";
        case BackupResult::Outcome::kFailed:
            return "failed";
    }
    // Reached only by a value outside the enumeration; without a default case, compilers can warn
    // when an enumerator is not handled.
    return "failed";
}

std::string report_table(const std::vector<BackupResult>& results, const CommitOutcome& commit) {
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"CONTROLLER", "RESULT", "PROGRAMS", "BYTES", "ADDED", "REMOVED", "CHANGED",
                    "SECONDS", "REASON"});
    for (const BackupResult& r : results) {
        // A failed controller shows "-" for its counts, so that they are not read as real zeros;
        // its seconds are still given.
        bool ok = !failed(r);
        rows.push_back(
            {r.name, outcome_word(r), ok ? std::to_string(r.programs) : "-",
             ok ? std::to_string(r.bytes) : "-", ok ? std::to_string(r.changes.added.size()) : "-",
             ok ? std::to_string(r.changes.removed.size()) : "-",
             ok ? std::to_string(r.changes.changed.size()) : "-", seconds(r.seconds),
             r.edited.empty() ? one_line(r.reason)
                              : "edited in the archive: " + join(r.edited, ", ") + " (put back)"});
    }
    // PROGRAMS to SECONDS are numbers.
    auto number = [](std::size_t column) { return column >= 2 && column <= 7; };
    return aligned_table(rows, number) + summary(results, commit);
}

// Builds the text by hand, so names, reasons and diffs must go through json_text or json_list. The
// outcome word goes in bare because it is one of a few fixed plain words.
std::string report_json(const std::vector<BackupResult>& results, const CommitOutcome& commit,
                        bool with_diffs) {
    std::string out = "{\"controllers\": [";
    for (std::size_t i = 0; i < results.size(); ++i) {
        const BackupResult& r = results[i];
        out += i ? ",\n  " : "\n  ";
        out += "{\"name\": " + json_text(r.name) + ", \"result\": \"" + outcome_word(r) + "\"";
        // null unless the controller failed, so a reader can test this key alone.
        out += ", \"reason\": " + (failed(r) ? json_text(one_line(r.reason)) : "null");
        // Numbers are written for failed controllers too, unlike the "-" of the table; "result"
        // tells the two cases apart.
        out += ", \"programs\": " + std::to_string(r.programs);
        out += ", \"bytes\": " + std::to_string(r.bytes);
        out += ", \"added\": " + json_list(r.changes.added);
        out += ", \"removed\": " + json_list(r.changes.removed);
        out += ", \"changed\": " + json_list(r.changes.changed);
        out += ", \"edited_in_archive\": " + json_list(r.edited);
        out += ", \"tries\": " + std::to_string(r.tries);
        // Without the flag the key is absent, not an empty object.
        if (with_diffs) {
            out += ", \"diffs\": {";
            bool first = true;
            for (const auto& [name, diff] : r.diffs) {
                out += (first ? "" : ", ") + json_text(name) + ": " + json_text(diff);
                first = false;
            }
            out += "}";
        }
        out += ", \"seconds\": " + seconds(r.seconds) + "}";
    }
    auto n_failed = std::count_if(results.begin(), results.end(), failed);
    // With no results the list closes as "[", a line end and "]", which is still valid JSON.
    out += "\n], \"failed\": " + std::to_string(n_failed);
    // The whole id, where the summary line shows its first 12 characters.
    out += ", \"commit\": " + (commit.id.empty() ? std::string("null") : json_text(commit.id));
    out += std::string(", \"commit_failed\": ") + (commit.failed ? "true" : "false");
    out += std::string(", \"push_failed\": ") + (commit.push_failed ? "true" : "false");
    return out + "}\n";
}

// Unchanged controllers are not mentioned. The subject can be built only after both passes, as it
// needs the collected names.
std::string commit_message(const std::vector<BackupResult>& results, const std::string& run_by) {
    std::vector<std::string> changed_names, failed_names;
    std::string body;
    for (const BackupResult& r : results) {
        if (changed(r)) {
            changed_names.push_back(r.name);
            body += r.name + ": " +
                    (r.first ? "first snapshot, " + count(r.programs, "program")
                             : describe(r.changes)) +
                    "\n";
        }
    }
    // A second pass, so that the failures stand together after the changes whatever the order of
    // the results.
    for (const BackupResult& r : results) {
        if (failed(r)) {
            failed_names.push_back(r.name);
            body += r.name + ": failed: " + one_line(r.reason) + "\n";
        }
    }
    // Four names are written out, "a, b, c, d changed"; a fifth turns them into "5 changed", which
    // keeps the subject short.
    auto named = [](const std::vector<std::string>& names, const char* what) {
        if (names.size() > kNamedInSubject) return std::to_string(names.size()) + " " + what;
        return join(names, ", ") + " " + what;
    };
    // A run commits the status record, and what an earlier run wrote but
    // could not commit, too.
    std::string subject =
        "lumo backup: " + (changed_names.empty() ? std::string("no controller changed")
                                                 : named(changed_names, "changed"));
    // One of each gives "lumo backup: cell1 changed; cell2 failed".
    if (!failed_names.empty()) subject += "; " + named(failed_names, "failed");
    // The blank line matters: git takes what stands before it as the subject.
    return subject + "\n\n" + body + "\nRun by " + run_by + "\n";
}

}  // namespace lumo_tool::backup
