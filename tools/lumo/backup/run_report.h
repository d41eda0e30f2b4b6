// The report of a run for people who were not there: a self-contained HTML
// page (no outside assets: it opens from a file or a mail attachment) or the
// same as plain text for a mail body. The run's summary, a row per
// controller with its result, the age of its last good backup and why it
// failed, and the diff of every changed program.
#pragma once

#include <string>
#include <vector>

#include "tools/lumo/backup/controller_backup.h"
#include "tools/lumo/backup/report.h"
#include "tools/lumo/backup/status_record.h"

namespace lumo_tool::backup {

std::string html_report(const std::vector<BackupResult>& results, const CommitOutcome& commit,
                        const StatusRecord& status);
std::string text_report(const std::vector<BackupResult>& results, const CommitOutcome& commit,
                        const StatusRecord& status);

}  // namespace lumo_tool::backup
