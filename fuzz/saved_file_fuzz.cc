// A saved file as any controller may send it, divided into a snapshot's
// files: every byte lands in one program or in the outside text, each
// program's file name is safe, unique without regard to letter case, and
// names its program again.
#include <cstdint>
#include <set>
#include <string>

#include "fuzz/check.h"
#include "tools/lumo/backup/program_files.h"

using lumo_fuzz::check;
namespace backup = lumo_tool::backup;

namespace {

bool safe_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '^' ||
           c == '%' || c == '.' || (c >= 'A' && c <= 'F');
}

std::string folded(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string saved(reinterpret_cast<const char*>(data), size);
    backup::SplitFile split = backup::split_programs(saved);
    std::size_t total = split.outside.size();
    for (const backup::SavedProgram& p : split.programs) total += p.text.size();
    check(total == saved.size());

    std::set<std::string> names, files;
    for (const backup::SavedProgram& p : split.programs) {
        check(!p.name.empty());
        std::string file = backup::program_file_name(p.name);
        for (char c : file) check(safe_byte(c));
        check(backup::program_name_of_file(file) == p.name);
        if (names.insert(p.name).second) check(files.insert(folded(file)).second);
    }
    auto snapshot = backup::snapshot_files(saved);
    check(snapshot.at(backup::kWholeFile) == saved);
    check(snapshot.size() == names.size() + 1 + (split.outside.empty() ? 0 : 1));
    return 0;
}
