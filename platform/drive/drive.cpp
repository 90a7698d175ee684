// DOS's file services over the drive's parts: the search table, the way
// down, the directories and the removal policy. Here the checks a file must
// pass before it goes are made, and the observer is told of what became of it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/drive/directories.h"
#include "platform/drive/parts.h"
#include "platform/drive/removal.h"
#include "platform/drive/searches.h"
#include "platform/drive/way.h"
#include "platform/posix/posix.h"

namespace drive {

namespace {

class HostClock : public Clock {
public:
    int64_t monotonic_ns() override { return posix::monotonic_ns(); }
    int64_t wall_ns() override { return posix::realtime_ns(); }
};

constexpr const char* unnamed_root = "its root directory cannot be named by a path from the root of this process";

class HostDrive : public pc::Drive {
public:
    HostDrive(char letter, const Setup& setup, std::unique_ptr<Trash> trash, const struct statx& root,
              bool entries_checked)
        : letter_(letter),
          observer_(setup.observer),
          policy_(trash           ? trash_policy(std::move(trash), setup.dry_run, *setup.clock)
                  : setup.dry_run ? dry_run_policy()
                                  : unlink_policy()),
          root_(root),
          dirs_(*setup.clock, root, entries_checked, setup.read_ahead),
          way_(dirs_, letter),
          searches_(dirs_) {
        // What a dry run let go stays gone from every listing of its
        // directory, and so does the trash.
        if (setup.dry_run || setup.trash)
            dirs_.on_held_gone(
                [this](const Directory& dir, const char* host) { return policy_->held_gone(dir, host); });
        if (!observer_) return;
        dirs_.on_read_failure([this](const Directory& dir, int error) { unreadable_listing(dir, error); });
        way_.on_unenterable([this](const Chain& chain, const std::string& dos, const char* host, int error) {
            std::string dos_path, host_path;
            paths_of(chain, letter_, root_path(), dos, host, dos_path, host_path);
            observer_->unreadable(dos_path, host_path, std::strerror(error));
        });
    }
    // Directories leave the registry as they close, so they go first.
    ~HostDrive() override {
        searches_.end_all();
        way_.clear();
    }
    // C:\ is the directory open at fd (taken over); DOS starts as far down
    // the descent as it can reach.
    bool start(int fd, const Descent& descent, std::string& why);

    bool find_first(const char* pattern, uint8_t mask, dos::SearchRecord& record) override;
    bool find_next(dos::SearchRecord& record) override;
    bool remove(const char* name) override;
    bool change_dir(const char* path) override;
    void current_dir(char (&path)[dos::dir_path_chars + 1]) override;
    // Where C:\ was found at the start; empty when no path leads to it.
    const std::string& root_host() const { return root_host_; }

private:
    const char* kept_for(const struct statx& st) const;
    const std::string& root_path();
    void unreadable_listing(const Directory& dir, int error);

    char letter_;
    Observer* observer_;
    std::unique_ptr<RemovalPolicy> policy_;
    struct statx root_;
    std::string root_host_;  // where C:\ was last found, for the observer
    Directories dirs_;
    WayDown way_;
    Searches searches_;
};

bool HostDrive::start(int fd, const Descent& descent, std::string& why) {
    struct statx st;
    auto root = dirs_.directory(fd, st);
    if (!root) {
        why = "its root directory changed while it was opened";
        return false;
    }
    if (!host_path_of(root->fd, root_, root_host_)) {
        root_host_.clear();
        if (observer_ && observer_->records_host_paths()) {
            why = unnamed_root;
            return false;
        }
    }
    way_.start(std::move(root), descent);
    return true;
}

// The directory opened for the record a search last returned is entered
// only by the change into it that comes next.
bool HostDrive::find_first(const char* pattern, uint8_t mask, dos::SearchRecord& record) {
    dirs_.drop_ahead();
    const Chain& chain = way_.chain();
    bool found = searches_.find_first(chain.back().dir, way_.at_root(), way_.above(), pattern, mask, record);
    if (!chain.back().dir->read_ahead_from && dirs_.reads_ahead()) {
        std::vector<Identity> above;
        for (size_t i = 0; i + 1 < chain.size(); ++i) above.push_back(chain[i].dir->id);
        dirs_.read_ahead_from(*chain.back().dir, above);
    }
    return found;
}

bool HostDrive::find_next(dos::SearchRecord& record) {
    dirs_.drop_ahead();
    return searches_.find_next(record);
}

bool HostDrive::change_dir(const char* path) {
    bool changed = way_.change_dir(path);
    dirs_.drop_ahead();
    return changed;
}

void HostDrive::current_dir(char (&path)[dos::dir_path_chars + 1]) {
    dirs_.drop_ahead();
    way_.current_dir(path);
}

// C:\ as the kernel names it now, followed wherever it is moved, for an
// observer that records host paths; when it can no longer be named, the
// observer ends the run.
const std::string& HostDrive::root_path() {
    if (observer_->records_host_paths() && !host_path_of(way_.chain().front().dir->fd, root_, root_host_)) {
        observer_->root_lost(unnamed_root);
    }
    return root_host_;
}

// A directory whose entries could not be read to their end is one of the
// way down, or of the way a change of directory is making.
void HostDrive::unreadable_listing(const Directory& dir, int error) {
    const Chain& chain = way_.walking();
    size_t level = 0;
    while (level < chain.size() && chain[level].dir.get() != &dir) ++level;
    std::string dos_path = std::string(1, letter_) + ":" + separator, host_path = root_path();
    if (level > 0 && level < chain.size()) {
        Chain upper(chain.begin(), chain.begin() + long(level));
        paths_of(upper, letter_, host_path, chain[level].dos, chain[level].host, dos_path, host_path);
    }
    observer_->unreadable(dos_path, host_path, std::strerror(error));
}

// A directory is no file to delete, unless its name was a file's when the
// directory was read: then that file is kept, for it is one no more.
bool listed_as_file(Directory& dir, NameTable::Id name) {
    const std::shared_ptr<Listing>& listing = dir.cache.listing();
    const Item* item = listing ? item_of(*listing, dir.names, name) : nullptr;
    return item && !(item->attribute & dos::attr_directory);
}

// Why a file that is there stays, before any policy is asked; null when
// nothing holds it.
const char* HostDrive::kept_for(const struct statx& st) const {
    if (S_ISDIR(st.stx_mode)) return "a directory";
    if (!(st.stx_mode & S_IWUSR)) return "read-only";
    if (observer_ && observer_->is_own(makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino)) return "the log";
    return nullptr;
}

// By the bare name, through the directory already open: no path is resolved
// again, so nothing outside it can be reached. A file that is there, or was
// when it was named, is reported whether it goes or stays; one that went
// while its directory left C:\ is reported as gone outside.
bool HostDrive::remove(const char* name) {
    dirs_.drop_ahead();
    Directory& dir = way_.here();
    std::string dos = upper(name);
    Fields fields;
    if (!fields_of(dos, fields)) return false;
    NameTable::Id entry_name = dirs_.entry(dir, way_.at_root(), fields);
    if (entry_name == NameTable::none) return false;
    const char* host = dir.names.host_name(entry_name);
    if (policy_->held_gone(dir, host)) return false;
    struct statx st;
    bool there = stat_entry(dir.fd, host, st);
    int error = errno;
    if (there && S_ISDIR(st.stx_mode) && !listed_as_file(dir, entry_name)) return false;
    Removal removal{Outcome::kept, there ? st.stx_size : 0, "", "", ""};
    if (!there) removal.detail = error == ENOENT ? "not found" : std::strerror(error);
    if (const char* held = there ? kept_for(st) : nullptr) removal.detail = held;
    bool current = removal.detail.empty() && dir.cache.current(dir.fd, dirs_.clock());
    if (removal.detail.empty() && !way_.in_place()) removal.detail = "moved out of the drive";
    if (observer_) paths_of(way_.chain(), letter_, root_path(), dos, host, removal.dos_path, removal.host_path);
    std::unique_ptr<Observer::Hold> hold;
    if (removal.detail.empty()) {
        if (observer_ && policy_->removes())
            hold = observer_->removing(removal.size, removal.dos_path, removal.host_path);
        removal.outcome = policy_->remove(dir, host, st, removal.detail);
        // A level above that was moved between the check and the removal
        // took the file out of C:\ with it.
        if (policy_->removes() && removal.outcome != Outcome::kept && !way_.in_place())
            removal.outcome = policy_->went_outside(dir, host, removal.outcome, removal.detail);
    }
    bool gone = removal.outcome != Outcome::kept;
    if (gone) dir.cache.mark_gone(dir.fd, dir.names, entry_name, current, dirs_.clock());
    if (observer_) observer_->removal(removal);
    return gone;
}

}  // namespace

Clock& host_clock() {
    static HostClock clock;
    return clock;
}

std::unique_ptr<pc::Drive> open_from(int top, const Descent& start, char letter, const Setup& setup, std::string& why) {
    int fd = openat(top, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct statx st;
    if (fd < 0 || !stat_open(fd, st)) {
        why = std::string("its root directory cannot be read: ") + std::strerror(errno);
        if (fd >= 0) close(fd);
        close(top);
        return nullptr;
    }
    close(top);
    std::unique_ptr<Trash> trash;
    if (setup.trash) {
        trash = Trash::open_for(fd, setup.trash->data_home, setup.trash->uid, why);
        setup.trash->refused = !trash;
        if (!trash) {
            close(fd);
            return nullptr;
        }
        setup.trash->host_path = trash->host_path();
    }
    auto drive = std::make_unique<HostDrive>(letter, setup, std::move(trash), st, !nothing_mounted_below(fd));
    if (!drive->start(fd, start, why)) return nullptr;
    return drive;
}

std::string root_path(const pc::Drive& drive) {
    auto host = dynamic_cast<const HostDrive*>(&drive);
    return host ? host->root_host() : std::string();
}

}  // namespace drive
