// The archive as a git repository: each backup run that changed a snapshot
// becomes one commit, and a restore can read a snapshot as it was at any
// revision.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

struct git_repository;

namespace lumo_tool::backup {

class GitError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The repository is in a state a run must not commit into.
class GitStateError : public GitError {
  public:
    using GitError::GitError;
};

class GitArchive {
  public:
    // True when dir is the top of a git work tree.
    static bool is_repository(const std::filesystem::path& dir);

    // Opens the repository at dir, with create set making one when there is
    // none. Throws GitError.
    GitArchive(const std::filesystem::path& dir, bool create);
    ~GitArchive();

    GitArchive(const GitArchive&) = delete;
    GitArchive& operator=(const GitArchive&) = delete;

    // Throws GitStateError unless HEAD is a branch (born or not yet).
    void check_on_branch();

    // Stages the paths (folders or files) as they are (new, changed and
    // removed files, also those an ignore file names) and commits the last
    // commit's tree with them, when it differs: other staged changes stay
    // staged and out of the commit. The new commit's id, or an empty text
    // when there was nothing to commit.
    std::string commit(const std::vector<std::string>& paths, const std::string& message);

    // Pushes the current branch to remote (a remote's name, or a URL or
    // path), to the branch of the same name there. Throws GitError.
    void push(const std::string& remote);

    // True when rev names a commit (a commit, a tag, HEAD~1).
    bool has_revision(const std::string& rev);

    // The bytes of path (relative to the top) at revision rev; throws
    // GitError when there is no such file there.
    std::string read(const std::string& rev, const std::string& path);
    // The names of the files in folder at revision rev; empty when none.
    std::vector<std::string> list(const std::string& rev, const std::string& folder);

  private:
    git_repository* repo_ = nullptr;
};

}  // namespace lumo_tool::backup
