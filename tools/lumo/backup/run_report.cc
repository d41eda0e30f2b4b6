/*
 * Turns the results of one run into an HTML page or plain text and hands it back as a single
 * string. Both forms get their summary from report_table, so its wording is settled in one place:
 * the text keeps the whole table, while the page takes its last line and builds its own rows. The
 * age of a controller's last success comes from the status record and is measured to the end of
 * the run, so a report read days later still tells what was true then.
 */
#include "tools/lumo/backup/run_report.h"

#include <algorithm>

#include "tools/lumo/backup/utc_time.h"

namespace lumo_tool::backup {

namespace {

// Every controller text goes through here: markup in a program or a reason
// stays text.
std::string escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            case '\r':
                break;  // the diff's lines show without their CR
            default:
                // Control bytes other than line feed and tab become a question mark. The cast
                // matters where char is signed: without it the bytes of UTF-8 letters would be
                // negative, count as below a space and be lost.
                out += static_cast<unsigned char>(c) < ' ' && c != '\n' && c != '\t' ? '?' : c;
        }
    }
    return out;
}

// "never" stands for a controller with no recorded success, and text_report compares against that
// very word; "?" means that one of the two times could not be parsed.
std::string last_good_age(const StatusRecord& status, const std::string& name) {
    auto at = status.controllers.find(name);
    if (at == status.controllers.end() || at->second.last_success.empty()) return "never";
    auto when = parse_utc_text(at->second.last_success);
    auto now = parse_utc_text(status.last_run_finished);
    if (!when || !now) return "?";
    // A success stamped later than the end of the run counts as age zero, not as a negative one.
    std::int64_t s = std::max<std::int64_t>(0, *now - *when);
    if (s < 3600) return std::to_string(s / 60) + " min";
    // Hours run on to two days so that the rounding down stays small: 3599 s gives "59 min",
    // 169200 s gives "47 h" and 172800 s gives "2 days".
    if (s < 2 * 86400) return std::to_string(s / 3600) + " h";
    return std::to_string(s / 86400) + " days";
}

std::string summary_line(const std::vector<BackupResult>& results, const CommitOutcome& commit) {
    std::string table = report_table(results, commit);
    // The search starts before the final line feed, so it finds the one that ends the line above.
    // For "a\nb\n" it finds index 1 and the result is "b". This relies on the table ending in a
    // line feed.
    std::size_t last = table.find_last_of('\n', table.size() - 2);
    return table.substr(last + 1, table.size() - last - 2);
}

}  // namespace

std::string html_report(const std::vector<BackupResult>& results, const CommitOutcome& commit,
                        const StatusRecord& status) {
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
        "<title>lumo backup " +
        escaped(status.last_run_finished) +
        "</title>\n<style>\n"
        "body{font-family:sans-serif;margin:1.5em}table{border-collapse:collapse}\n"
        "th,td{border:1px solid #bbb;padding:.25em .6em;text-align:left;vertical-align:top}\n"
        "tr.failed td{background:#fde2e2}tr.changed td{background:#fff6d6}\n"
        "pre{background:#f6f6f6;padding:.5em;overflow-x:auto}\n"
        ".add{color:#11632b;background:#e6ffec}.del{color:#8a1f11;background:#ffebe9}"
        ".hunk{color:#555}\n</style></head><body>\n<h1>lumo backup</h1>\n<p id=\"summary\">" +
        escaped(summary_line(results, commit)) + "<br>run " + escaped(status.last_run_started) +
        " to " + escaped(status.last_run_finished) +
        "</p>\n<table id=\"controllers\">\n<thead><tr><th>Controller</th><th>Result</th>"
        "<th>Programs</th><th>Last good backup</th><th>Reason</th></tr></thead>\n<tbody>\n";
    for (const BackupResult& r : results) {
        // One of the fixed words of outcome_word, so it goes in unescaped, both as the cell's text
        // and as the class that the style sheet colours for "failed" and "changed".
        std::string word = outcome_word(r);
        out += "<tr class=\"" + word + "\"><td>" + escaped(r.name) + "</td><td>" + word +
               "</td><td>" +
               (r.outcome == BackupResult::Outcome::kFailed ? "-" : std::to_string(r.programs)) +
               "</td><td>" + escaped(last_good_age(status, r.name)) + "</td><td>" +
               escaped(r.reason) + "</td></tr>\n";
    }
    out += "</tbody></table>\n<h2>Changed programs</h2>\n";
    bool any = false;
    for (const BackupResult& r : results) {
        for (const auto& [program, diff] : r.diffs) {
            any = true;
            out += "<details class=\"diff\" open><summary>" + escaped(r.name) + ": " +
                   escaped(program) + "</summary><pre>";
            std::size_t at = 0;
            while (at < diff.size()) {
                std::size_t lf = diff.find('\n', at);
                // A last line without a line feed is taken to the end of the diff: "+a\n-b" gives
                // "+a", then "-b", and at becomes 5, the size, which ends the loop.
                std::string line = diff.substr(at, lf == std::string::npos ? lf : lf - at);
                at = lf == std::string::npos ? diff.size() : lf + 1;
                // The order of the tests counts: the file header lines start with "+++" and "---"
                // and would pass for added and removed lines if the single signs were tested
                // first.
                const char* kind = line.rfind("@@", 0) == 0                                 ? "hunk"
                                   : line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0 ? "hunk"
                                   : !line.empty() && line[0] == '+'                        ? "add"
                                   : !line.empty() && line[0] == '-'                        ? "del"
                                                                                            : "";
                out += std::string("<span class=\"") + kind + "\">" + escaped(line) + "</span>\n";
            }
            out += "</pre></details>\n";
        }
    }
    if (!any) out += "<p>No program changed.</p>\n";
    return out + "</body></html>\n";
}

std::string text_report(const std::vector<BackupResult>& results, const CommitOutcome& commit,
                        const StatusRecord& status) {
    std::string out = "lumo backup, run " + status.last_run_started + " to " +
                      status.last_run_finished + "\n\n" + report_table(results, commit) + "\n";
    for (const BackupResult& r : results) {
        // Only failed controllers get a line on their last good backup; for the others this run
        // has just made one.
        if (r.outcome == BackupResult::Outcome::kFailed) {
            std::string age = last_good_age(status, r.name);
            out += r.name + (age == "never" ? ": no good backup yet\n"
                                            : ": last good backup " + age + " ago\n");
        }
    }
    for (const BackupResult& r : results) {
        for (const auto& [program, diff] : r.diffs) {
            // The same carriage returns that escaped drops for the page are dropped here, but
            // nothing else is changed, since plain text needs no escaping.
            std::string plain;
            for (char c : diff) {
                if (c != '\r') plain += c;
            }
            out += "\n" + r.name + ": " + program + "\n" + plain;
        }
    }
    return out;
}

}  // namespace lumo_tool::backup
