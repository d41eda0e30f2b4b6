/*
 * Keeps snapshots as git commits through libgit2, with one open repository handle shared by the
 * methods of an object. A commit stages the given paths in the repository's index, then builds its
 * tree in a second index in memory, so that only those paths differ from the last commit. Reading
 * goes the other way: a revision and a path are resolved to an object whose bytes or entry names
 * are copied out. Failures of libgit2 become GitError, except where a plain "no" or an empty list
 * is the answer. The commit does not look for a detached HEAD itself, so check_on_branch belongs
 * before it.
 */
#include "tools/lumo/backup/git_archive.h"

#include <git2.h>

#include <fstream>
#include <memory>
#include <string_view>

namespace lumo_tool::backup {

namespace {

// A fixed identity, so a commit does not depend on a user name or mail address being set in the
// git configuration.
constexpr char kAuthorName[] = "lumo backup";
constexpr char kAuthorEmail[] = "lumo-backup@localhost";

// libgit2 is started once for each object that uses it.
class Library {
  public:
    // libgit2 counts its starts and stops, so each init needs exactly one shutdown.
    Library() { git_libgit2_init(); }
    ~Library() { git_libgit2_shutdown(); }
};

// libgit2 reports errors as negative numbers, and zero or more is success. The error text is that
// of the last failure on this thread, so it has to be read before another libgit2 call can replace
// it.
void check(int rc, const std::string& what) {
    if (rc >= 0) return;
    const git_error* e = git_error_last();
    throw GitError("git: " + what + ": " + (e != nullptr ? e->message : "failed"));
}

// The free function is part of the type, so the deleter has no state and a default-made pointer
// needs no argument.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
template <typename T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Freer<T, Free>>;

using Index = Owned<git_index, git_index_free>;
using Reference = Owned<git_reference, git_reference_free>;
using Commit = Owned<git_commit, git_commit_free>;
using Tree = Owned<git_tree, git_tree_free>;
using Object = Owned<git_object, git_object_free>;
using Signature = Owned<git_signature, git_signature_free>;
using Remote = Owned<git_remote, git_remote_free>;

// The static is built at the first call and lives until the program ends, so the library stays
// started between objects. Every entry that may be the first to touch libgit2 has to call this
// before anything else.
Library& library() {
    static Library once;
    return once;
}

}  // namespace

bool GitArchive::is_repository(const std::filesystem::path& dir) {
    library();
    git_repository* repo = nullptr;
    // Without the search, a folder somewhere inside a larger repository does not count: only dir
    // itself is tried.
    if (git_repository_open_ext(&repo, dir.string().c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH,
                                nullptr) != 0) {
        return false;
    }
    git_repository_free(repo);
    return true;
}

GitArchive::GitArchive(const std::filesystem::path& dir, bool create) {
    library();
    std::string path = dir.string();
    if (git_repository_open_ext(&repo_, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) ==
        0) {
        return;
    }
    // Passing -1 makes check throw, with the text the failed open left behind.
    if (!create) check(-1, "no repository at " + path);
    // The 0 asks for a repository with a work tree, not a bare one, so its own files are under
    // .git, where the exclude file is written next.
    check(git_repository_init(&repo_, path.c_str(), 0), "cannot create a repository at " + path);
    // The tool's own lock and scratch place are no part of any snapshot.
    std::ofstream exclude(dir / ".git" / "info" / "exclude", std::ios::app);
    exclude << "/.lumo-lock\n/.lumo-scratch/\n";
}

GitArchive::~GitArchive() {
    git_repository_free(repo_);
}

void GitArchive::check_on_branch() {
    // An unborn branch is not detached and passes, so the first commit of a new archive is
    // possible.
    if (git_repository_head_detached(repo_) == 1) {
        throw GitStateError(
            "the archive's HEAD is detached (an old revision is checked out): a commit there "
            "would be lost at the next checkout; check out its branch first (git -C " +
            std::string(git_repository_workdir(repo_)) + " switch -)");
    }
}

std::string GitArchive::commit(const std::vector<std::string>& paths, const std::string& message) {
    git_index* raw_index = nullptr;
    check(git_repository_index(&raw_index, repo_), "cannot open the index");
    Index index(raw_index);
    // Without force, the index is read again only when its file has changed on disk since it was
    // loaded.
    check(git_index_read(index.get(), false), "cannot read the index");
    std::vector<char*> specs;
    // git_strarray wants writable char pointers, so they point into these copies. The vector must
    // not grow or die while pathspec is in use.
    std::vector<std::string> owned(paths);
    for (std::string& f : owned) specs.push_back(f.data());
    git_strarray pathspec{specs.data(), specs.size()};
    // An empty pathspec would match every file of the work tree, so without paths nothing is
    // staged.
    if (!specs.empty()) {
        check(git_index_add_all(index.get(), &pathspec, GIT_INDEX_ADD_FORCE, nullptr, nullptr),
              "cannot stage the snapshots");
        // Adding handles the files that exist; this pass also drops the index entries of files
        // gone from the disk.
        check(git_index_update_all(index.get(), &pathspec, nullptr, nullptr),
              "cannot stage the removed files");
    }

    Commit parent;
    git_reference* raw_head = nullptr;
    int rc = git_repository_head(&raw_head, repo_);
    if (rc == 0) {
        Reference head(raw_head);
        git_object* peeled = nullptr;
        check(git_reference_peel(&peeled, head.get(), GIT_OBJECT_COMMIT), "cannot read HEAD");
        // The peeled object is a commit by the type asked for, and parent takes over freeing it.
        parent.reset(reinterpret_cast<git_commit*>(peeled));
    } else if (rc != GIT_EUNBORNBRANCH && rc != GIT_ENOTFOUND) {
        check(rc, "cannot read HEAD");
    }

    // The commit's tree is the last commit's with the given paths as the
    // index now has them: whatever else the user staged stays staged, out
    // of this commit.
    git_index* raw_tree_index = nullptr;
    check(git_index_new(&raw_tree_index), "cannot make an index");
    Index tree_index(raw_tree_index);
    if (parent) {
        git_tree* raw_parent_tree = nullptr;
        check(git_commit_tree(&raw_parent_tree, parent.get()), "cannot read HEAD's tree");
        Tree parent_tree(raw_parent_tree);
        check(git_index_read_tree(tree_index.get(), parent_tree.get()), "cannot read HEAD's tree");
    }
    for (const std::string& path : paths) {
        std::string prefix = path + "/";
        // The paths are emptied first and filled again from the index, so a file removed since the
        // last commit does not survive from the parent's tree.
        check(git_index_remove_directory(tree_index.get(), path.c_str(), 0), "cannot stage");
        git_index_remove(tree_index.get(), path.c_str(), 0);  // none there is no failure
        for (std::size_t i = 0; i < git_index_entrycount(index.get()); ++i) {
            const git_index_entry* entry = git_index_get_byindex(index.get(), i);
            std::string_view name(entry->path);
            // The slash in the prefix keeps neighbours apart: for the path "press1", "press1/a"
            // matches and "press10/a" does not.
            if (name == path || name.substr(0, prefix.size()) == prefix) {
                check(git_index_add(tree_index.get(), entry), "cannot stage " + std::string(name));
            }
        }
    }
    git_oid tree_id;
    // The index in memory belongs to no repository, so the one to write into is named here.
    check(git_index_write_tree_to(&tree_id, tree_index.get(), repo_), "cannot write the tree");
    // A tree's id follows from its content, so equal ids mean that nothing in the given paths
    // changed.
    if (parent && git_oid_equal(git_commit_tree_id(parent.get()), &tree_id)) return {};
    git_tree* raw_tree = nullptr;
    check(git_tree_lookup(&raw_tree, repo_, &tree_id), "cannot read the tree");
    Tree tree(raw_tree);
    if (!parent && git_tree_entrycount(tree.get()) == 0) return {};

    // The index file is written only for a commit: a run that changed
    // nothing writes nothing.
    check(git_index_write(index.get()), "cannot write the index");
    git_signature* raw_sig = nullptr;
    check(git_signature_now(&raw_sig, kAuthorName, kAuthorEmail), "cannot sign the commit");
    Signature sig(raw_sig);
    const git_commit* parents[] = {parent.get()};
    git_oid commit_id;
    // Naming HEAD moves the branch it points to, or creates that branch when it is unborn. With no
    // parent the count is 0 and the null in parents is not read.
    check(git_commit_create(&commit_id, repo_, "HEAD", sig.get(), sig.get(), nullptr,
                            message.c_str(), tree.get(), parent ? 1 : 0, parents),
          "cannot commit");
    char hex[GIT_OID_HEXSZ + 1] = {};
    git_oid_tostr(hex, sizeof hex, &commit_id);
    return hex;
}

void GitArchive::push(const std::string& remote_name) {
    git_reference* raw_head = nullptr;
    check(git_repository_head(&raw_head, repo_), "nothing to push to " + remote_name);
    Reference head(raw_head);
    git_remote* raw_remote = nullptr;
    // A configured remote of that name wins; otherwise the text is taken as a URL or path.
    if (git_remote_lookup(&raw_remote, repo_, remote_name.c_str()) != 0) {
        check(git_remote_create_anonymous(&raw_remote, repo_, remote_name.c_str()),
              "no remote " + remote_name);
    }
    Remote remote(raw_remote);
    std::string branch = git_reference_name(head.get());
    // Full names on both sides, such as refs/heads/main:refs/heads/main. Without a leading '+' the
    // push is not forced, so history on the other side is not overwritten.
    std::string refspec = branch + ":" + branch;
    char* specs[] = {refspec.data()};
    git_strarray refspecs{specs, 1};
    git_push_options options;
    git_push_options_init(&options, GIT_PUSH_OPTIONS_VERSION);
    // A refused update (the remote moved on) comes back here, not as an error.
    std::string refused;
    // The callback is a C function pointer, so the lambda can capture nothing and reaches refused
    // through the payload.
    options.callbacks.push_update_reference = [](const char* ref, const char* status,
                                                 void* payload) {
        if (status != nullptr) {
            *static_cast<std::string*>(payload) = std::string(ref) + ": " + status;
        }
        // Another value than 0 would itself end the push with an error.
        return 0;
    };
    options.callbacks.payload = &refused;
    check(git_remote_push(remote.get(), &refspecs, &options), "cannot push to " + remote_name);
    if (!refused.empty()) {
        throw GitError("git: the push to " + remote_name + " was refused: " + refused);
    }
}

bool GitArchive::has_revision(const std::string& rev) {
    git_object* raw = nullptr;
    if (git_revparse_single(&raw, repo_, rev.c_str()) != 0) return false;
    Object object(raw);
    git_object* commit = nullptr;
    // Peeling follows an annotated tag to its commit; a revision that names a file or folder fails
    // here. The pointer is then still null, which git_object_free accepts.
    bool is_commit = git_object_peel(&commit, object.get(), GIT_OBJECT_COMMIT) == 0;
    git_object_free(commit);
    return is_commit;
}

std::string GitArchive::read(const std::string& rev, const std::string& path) {
    git_object* raw = nullptr;
    // Git's "revision:path" form, such as HEAD~1:press1/main, finds the object without a checkout.
    check(git_revparse_single(&raw, repo_, (rev + ":" + path).c_str()),
          "no " + path + " at " + rev);
    Object object(raw);
    if (git_object_type(object.get()) != GIT_OBJECT_BLOB) check(-1, path + " is not a file");
    auto* blob = reinterpret_cast<const git_blob*>(object.get());
    // Copied by length, since the content may hold zero bytes, and before object frees the blob.
    return std::string(static_cast<const char*>(git_blob_rawcontent(blob)),
                       static_cast<std::size_t>(git_blob_rawsize(blob)));
}

std::vector<std::string> GitArchive::list(const std::string& rev, const std::string& folder) {
    std::vector<std::string> names;
    git_object* raw = nullptr;
    // A missing revision, a missing folder and a path that is a file all give the empty list.
    if (git_revparse_single(&raw, repo_, (rev + ":" + folder).c_str()) != 0) return names;
    Object object(raw);
    if (git_object_type(object.get()) != GIT_OBJECT_TREE) return names;
    auto* tree = reinterpret_cast<const git_tree*>(object.get());
    // Only the folder's direct entries are named; a subfolder appears by its name and is not
    // entered.
    for (std::size_t i = 0; i < git_tree_entrycount(tree); ++i) {
        names.emplace_back(git_tree_entry_name(git_tree_entry_byindex(tree, i)));
    }
    return names;
}

}  // namespace lumo_tool::backup
