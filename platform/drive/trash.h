// The trash of C:'s volume as desktops lay it out, so that every file
// manager, gio and trash-cli list what went there and can put it back: files/NAME is the file, info/NAME.trashinfo
// tells where it came from and when it went.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace drive {

class Trash {
public:
    // The trash for the files of the mount of the open directory root: the
    // home trash, data_home/Trash (data_home the user's data directory,
    // empty for none), when it lies on that mount; else, at the top of the
    // mount, .Trash/uid when .Trash is a real directory with its sticky bit
    // set, or .Trash-uid; made, mode 0700, where missing. Null, with the
    // reason in why, when a part of it is a link, is not the user's, lies
    // on another mount, cannot be made or written, or holds root itself.
    static std::unique_ptr<Trash> open_for(int root, const std::string& data_home, uid_t uid, std::string& why);
    ~Trash();
    Trash(const Trash&) = delete;
    Trash& operator=(const Trash&) = delete;

    // Where the trash is on the host, from the process's root.
    const std::string& host_path() const { return host_path_; }
    // Whether the entry name of the directory (dev, ino) is the trash.
    bool named(dev_t dev, ino_t ino, const char* name) const {
        return dev == dev_ && ino == parent_ino_ && name_ == name;
    }
    // Whether the directory (dev, ino) is the trash, its files/ or its info/.
    bool holds(dev_t dev, ino_t ino) const;

    // Moves the entry name of the open directory dir into files/, its
    // information file written and flushed first, when the time it goes.
    // True with its name in the trash in detail; false with the reason, the
    // file where it was and no information file left.
    bool put(int dir, const char* name, time_t when, std::string& detail);
    // Moves the file put in as trash_name back to the entry name of dir and
    // drops its information file. False, with the reason, when it cannot be:
    // it then stays in the trash, which still tells where it came from.
    bool put_back(const std::string& trash_name, int dir, const char* name, std::string& why);
    // The name the entry name would take in the trash as it is now, none of
    // the names told before: for a run that moves nothing.
    std::string name_for(const char* name);

private:
    Trash() = default;
    bool path_for(int dir, const char* name, std::string& path);
    bool claim(const std::string& name, const std::string& info_text, std::string& why, bool& taken);

    int top_ = -1;  // the mount's top; its host path is top_host_
    int files_ = -1, info_ = -1;
    bool home_ = false;  // Path= is absolute in the home trash, else from the top
    std::string top_host_, host_path_;
    dev_t dev_ = 0;
    ino_t parent_ino_ = 0, ino_ = 0, files_ino_ = 0, info_ino_ = 0;
    std::string name_;  // in its parent
    // The next number to try for a name already taken in the trash, so that
    // many files of one name are not each tried against all before them.
    std::unordered_map<std::string, unsigned> next_number_;
    std::unordered_set<std::string> told_;
};

}  // namespace drive
