/*
 * Carries an archive's backup history from run to run in one StatusRecord: read_status loads it,
 * record_run folds a run's results in, and write_status stores it as JSON and as a Markdown table.
 * The loading must come first, because record_run counts on from the failures already in the
 * record and leaves the entries of controllers outside the run as they are. Times stay UTC text in
 * the record and become seconds only where an age or a metric is worked out. The two views,
 * status_table and prometheus_text, go by the caller's list of names, so a controller without an
 * entry still gets its line.
 */
#include "tools/lumo/backup/status_record.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "port/file_sync.h"
#include "tools/lumo/backup/report.h"
#include "tools/lumo/backup/text_table.h"
#include "tools/lumo/backup/utc_time.h"

namespace lumo_tool::backup {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

constexpr int kFormat = 1;

// A missing key, a null and a value of another type all come back as the empty string, which the
// record uses for "never" or "none". So the nulls that write_status puts down for empty texts read
// back as the same empty texts.
std::string text_of(const Json& object, const char* key) {
    auto at = object.find(key);
    return at != object.end() && at->is_string() ? at->get<std::string>() : std::string();
}

// The order of steps matters: the bytes are synced under a side name, the rename then swaps them
// in, and syncing the folder makes the rename itself last. With the rename before the first sync,
// a power loss could leave a cut-off file under the real name. A throw before the rename leaves
// the old file in place; a leftover .new file is truncated by the next write.
void write_synced(const fs::path& file, const std::string& bytes) {
    fs::path fresh = file;
    fresh += ".new";
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the stream's buffer, so the test after it also catches a disk that fills
        // up only at that point.
        out.close();
        if (!out) throw std::runtime_error("cannot write " + fresh.string());
    }
    std::string error;
    if (!port::sync_file(fresh.string(), &error)) throw std::runtime_error("cannot sync " + error);
    fs::rename(fresh, file);
    if (!port::sync_folder(file.parent_path().string(), &error)) {
        throw std::runtime_error("cannot sync " + error);
    }
}

// Whole units, rounded down: minutes below one hour, hours below two days, days from there on. So
// 5400 seconds give "1h", 172799 give "47h" and 172800 give "2d". A negative age, as after a clock
// was set back, shows as "0m".
std::string age_text(std::int64_t seconds) {
    char text[32];
    if (seconds < 0) seconds = 0;
    if (seconds < 3600)
        std::snprintf(text, sizeof text, "%lldm", static_cast<long long>(seconds / 60));
    else if (seconds < 2 * 86400)
        std::snprintf(text, sizeof text, "%lldh", static_cast<long long>(seconds / 3600));
    else
        std::snprintf(text, sizeof text, "%lldd", static_cast<long long>(seconds / 86400));
    return text;
}

// A label value of the text format: backslash, quote and line end escaped.
std::string label(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out;
}

}  // namespace

StatusRecord read_status(const fs::path& archive) {
    StatusRecord record;
    std::ifstream in(archive / kStatusJson, std::ios::binary);
    if (!in) return record;
    // With exceptions turned off, a syntax error yields a discarded value, so broken JSON and JSON
    // that is not an object end in the same error, which names the file. Returning an empty record
    // instead would let the next write_status replace the history with nothing.
    Json json = Json::parse(in, nullptr, false);
    if (json.is_discarded() || !json.is_object()) {
        throw std::runtime_error((archive / kStatusJson).string() + " is not a status record");
    }
    // From here on the reading is lenient: a part that is missing or of the wrong type leaves its
    // fields at their defaults.
    if (auto run = json.find("last_run"); run != json.end() && run->is_object()) {
        record.last_run_started = text_of(*run, "started");
        record.last_run_finished = text_of(*run, "finished");
        if (auto failed = run->find("failed"); failed != run->end() && failed->is_array()) {
            for (const Json& name : *failed) {
                if (name.is_string()) record.last_run_failed.push_back(name.get<std::string>());
            }
        }
    }
    if (auto all = json.find("controllers"); all != json.end() && all->is_object()) {
        for (auto& [name, c] : all->items()) {
            if (!c.is_object()) continue;
            ControllerStatus& s = record.controllers[name];
            s.last_result = text_of(c, "last_result");
            s.last_success = text_of(c, "last_success");
            s.last_failure = text_of(c, "last_failure");
            s.last_reason = text_of(c, "last_failure_reason");
            s.snapshot_commit = text_of(c, "snapshot_commit");
            if (auto n = c.find("consecutive_failures"); n != c.end() && n->is_number_integer()) {
                s.consecutive_failures = n->get<int>();
            }
        }
    }
    return record;
}

// All results get the finish time of the whole run. A failure leaves last_success and
// snapshot_commit alone, so the record still points at the last good backup; a success leaves
// last_failure and last_reason, and only consecutive_failures tells whether the trouble is
// current. Two failed runs after a good one bring it to 2, and the next good one sets it back to
// 0.
void record_run(StatusRecord& record, const std::vector<BackupResult>& results,
                std::chrono::system_clock::time_point started,
                std::chrono::system_clock::time_point finished,
                const std::string& snapshot_commit) {
    record.last_run_started = utc_text(started);
    record.last_run_finished = utc_text(finished);
    // This list belongs to the latest run alone, unlike the controllers' entries, which carry
    // over.
    record.last_run_failed.clear();
    for (const BackupResult& r : results) {
        ControllerStatus& s = record.controllers[r.name];
        s.last_result = outcome_word(r);
        if (r.outcome == BackupResult::Outcome::kFailed) {
            s.last_failure = record.last_run_finished;
            s.last_reason = r.reason;
            ++s.consecutive_failures;
            record.last_run_failed.push_back(r.name);
            continue;
        }
        s.last_success = record.last_run_finished;
        s.consecutive_failures = 0;
        // An unchanged snapshot is still held by the commit of an earlier run, so its entry must
        // not move to the new one. An empty snapshot_commit likewise keeps the last one known.
        if (r.outcome == BackupResult::Outcome::kChanged && !snapshot_commit.empty()) {
            s.snapshot_commit = snapshot_commit;
        }
    }
}

void write_status(const fs::path& archive, const StatusRecord& record) {
    auto optional = [](const std::string& text) { return text.empty() ? Json() : Json(text); };
    Json json = {{"format", kFormat}};
    json["last_run"] = {{"started", record.last_run_started},
                        {"finished", record.last_run_finished},
                        {"failed", record.last_run_failed}};
    Json controllers = Json::object();
    for (const auto& [name, s] : record.controllers) {
        controllers[name] = {{"last_result", s.last_result},
                             {"last_success", optional(s.last_success)},
                             {"last_failure", optional(s.last_failure)},
                             {"last_failure_reason", optional(s.last_reason)},
                             {"consecutive_failures", s.consecutive_failures},
                             {"snapshot_commit", optional(s.snapshot_commit)}};
    }
    json["controllers"] = controllers;
    // Should a name or a reason hold bytes that are not valid UTF-8, the replace handler writes a
    // replacement character for them; the default handler would throw and the run would go
    // unrecorded.
    write_synced(archive / kStatusJson,
                 json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");

    std::vector<std::string> names;
    for (const auto& [name, s] : record.controllers) names.push_back(name);
    // Ages in the Markdown file count from the end of the run, not from the moment of writing, so
    // a controller backed up in that run shows "0m". The max_age of -1 passed below keeps the word
    // STALE out of the file.
    auto now = parse_utc_text(record.last_run_finished).value_or(0);
    std::string md = "# Backup status\n\nLast run: " + record.last_run_started + " to " +
                     record.last_run_finished + ", " +
                     std::to_string(record.last_run_failed.size()) + " failed.\n\n```text\n" +
                     status_table(record, names, now, -1, nullptr) + "```\n";
    write_synced(archive / kStatusMarkdown, md);
}

std::string status_table(const StatusRecord& record, const std::vector<std::string>& names,
                         std::int64_t now, std::int64_t max_age, std::vector<std::string>* stale) {
    std::vector<std::vector<std::string>> rows;
    rows.push_back({"CONTROLLER", "LAST", "LAST-SUCCESS", "AGE", "FAILURES", "SNAPSHOT",
                    "LAST-FAILURE-REASON"});
    for (const std::string& name : names) {
        auto at = record.controllers.find(name);
        // A name without an entry gets a default one, shown as "never" with 0 failures; the record
        // itself is not added to.
        ControllerStatus s = at == record.controllers.end() ? ControllerStatus{} : at->second;
        auto success = parse_utc_text(s.last_success);
        // A success time that is missing or does not parse counts as stale whenever a limit is
        // set. With max_age 86400, a success 90000 seconds ago shows "25h STALE", while one
        // exactly 86400 seconds ago is still fresh.
        bool is_stale = max_age >= 0 && (!success || now - *success > max_age);
        if (is_stale && stale != nullptr) stale->push_back(name);
        // The reason appears only while the controller is failing, though the record keeps it
        // after a recovery. one_line stops a line break in it from splitting the row.
        rows.push_back({name, s.last_result.empty() ? "-" : s.last_result,
                        s.last_success.empty() ? "never" : s.last_success,
                        success ? age_text(now - *success) + (is_stale ? " STALE" : "")
                                : (is_stale ? "STALE" : "-"),
                        std::to_string(s.consecutive_failures),
                        s.snapshot_commit.empty() ? "-" : s.snapshot_commit.substr(0, 12),
                        s.consecutive_failures > 0 ? one_line(s.last_reason) : ""});
    }
    return aligned_table(rows);
}

// Each metric gathers its samples in a string of its own, because the format wants the lines of
// one metric together under their HELP and TYPE, while the loop goes controller by controller. A
// controller that never succeeded reports 0, a time in 1970, and so reads as very old rather than
// missing.
std::string prometheus_text(const StatusRecord& record, const std::vector<std::string>& names) {
    std::string success =
        "# HELP lumo_backup_last_success_timestamp_seconds When the controller's last good "
        "backup finished.\n# TYPE lumo_backup_last_success_timestamp_seconds gauge\n";
    std::string failures =
        "# HELP lumo_backup_consecutive_failures Runs in a row the controller's backup "
        "failed.\n# TYPE lumo_backup_consecutive_failures gauge\n";
    for (const std::string& name : names) {
        auto at = record.controllers.find(name);
        ControllerStatus s = at == record.controllers.end() ? ControllerStatus{} : at->second;
        std::string l = "{controller=\"" + label(name) + "\"} ";
        success += "lumo_backup_last_success_timestamp_seconds" + l +
                   std::to_string(parse_utc_text(s.last_success).value_or(0)) + "\n";
        failures +=
            "lumo_backup_consecutive_failures" + l + std::to_string(s.consecutive_failures) + "\n";
    }
    std::string run =
        "# HELP lumo_backup_last_run_timestamp_seconds When the last run "
        "finished.\n# TYPE lumo_backup_last_run_timestamp_seconds gauge\n"
        "lumo_backup_last_run_timestamp_seconds " +
        std::to_string(parse_utc_text(record.last_run_finished).value_or(0)) + "\n";
    return success + failures + run;
}

std::int64_t parse_age(const std::string& text) {
    if (text.empty()) return -1;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    // Nine digits at most keep stoll from throwing and the products below in range: 999999999 days
    // are about 8.6e13 seconds, well within 64 bits.
    if (digits == 0 || digits > 9) return -1;
    std::int64_t n = std::stoll(text.substr(0, digits));
    // What follows the digits must be exactly one known unit: "36h" gives 36 * 3600 = 129600,
    // while "1h30m" leaves "h30m" and is refused.
    std::string unit = text.substr(digits);
    if (unit.empty() || unit == "s") return n;
    if (unit == "m") return n * 60;
    if (unit == "h") return n * 3600;
    if (unit == "d") return n * 86400;
    return -1;
}

}  // namespace lumo_tool::backup
