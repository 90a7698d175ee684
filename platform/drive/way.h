// The way down from C:\ to DOS's current directory: the chain of open
// levels, the change of directory along it, and the check that it still
// stands where the walk found it.
#pragma once

#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive/directories.h"

namespace drive {

constexpr char separator = '\\';

struct Level {
    std::shared_ptr<Directory> dir;
    std::string dos, host;  // empty for the root
};

using Chain = std::vector<Level>;

// Told of a directory found below the chain's end that could not be
// entered, with the host's reason.
using Unenterable = std::function<void(const Chain& chain, const std::string& dos, const char* host, int error)>;

class WayDown {
public:
    WayDown(Directories& dirs, char letter) : dirs_(dirs), letter_(letter), euid_(geteuid()) {}
    void on_unenterable(Unenterable told) { unenterable_ = std::move(told); }

    // C:\ itself; then DOS as far down the descent as it can reach.
    void start(std::shared_ptr<Directory> root, const Descent& descent);
    bool change_dir(const char* path);
    void current_dir(char (&path)[dos::dir_path_chars + 1]) const;

    Directory& here() const { return *chain_.back().dir; }
    bool at_root() const { return chain_.size() == 1; }
    // The level above the current directory; null at the root.
    Directory* above() const { return at_root() ? nullptr : chain_[chain_.size() - 2].dir.get(); }
    const Chain& chain() const { return chain_; }
    // The chain a change of directory is making, while it makes it; else the
    // current one. Every directory the drive reads is on it.
    const Chain& walking() const { return walking_ ? *walking_ : chain_; }
    // Whether each level below C:\ is still the entry of the level above by
    // the name the walk took. From the first that is not, every level is
    // lost: nothing more goes there, and the walk goes on above.
    bool in_place();
    // Ends the searches' hold on the levels as the drive closes.
    void clear() { chain_.clear(); }

private:
    bool enter(Chain& chain, const std::string& dos);
    bool step(Chain& chain, const std::string& component);
    size_t past_levels(std::string_view path, size_t levels) const;
    size_t one_below_here(std::string_view path) const;
    bool enter_here(const std::string& dos);
    bool searchable(int fd, const struct statx& st) const;
    bool found_under(const Level& above, const Level& level) const;

    Directories& dirs_;
    char letter_;
    uid_t euid_;
    Unenterable unenterable_;
    Chain chain_;  // the root first, the current directory last
    const Chain* walking_ = nullptr;
    std::string path_;  // the one change_dir is given, in upper case
};

// The DOS and host paths of the entry dos / host of the chain's end, the
// host path from the root's host path.
void paths_of(const Chain& chain, char letter, const std::string& root_host, const std::string& dos,
              const std::string& host, std::string& dos_path, std::string& host_path);

}  // namespace drive
