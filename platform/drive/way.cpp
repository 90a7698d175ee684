#include "platform/drive/way.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace drive {

namespace {

size_t path_length(const Chain& chain) {
    size_t n = 0;
    for (size_t i = 1; i < chain.size(); ++i) n += chain[i].dos.size() + (i > 1);
    return n;
}

// What tells only that there is no directory of C: to enter by the name: it
// went, it is no directory, it is a link, or another mount.
bool no_directory(int error) { return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EXDEV; }

}  // namespace

void paths_of(const Chain& chain, char letter, const std::string& root_host, const std::string& dos,
              const std::string& host, std::string& dos_path, std::string& host_path) {
    dos_path = std::string(1, letter) + ":";
    host_path = root_host == "/" ? "" : root_host;
    for (size_t i = 1; i < chain.size(); ++i) {
        dos_path += separator + chain[i].dos;
        host_path += "/" + chain[i].host;
    }
    dos_path += separator + dos;
    host_path += "/" + host;
}

void WayDown::start(std::shared_ptr<Directory> root, const Descent& descent) {
    chain_.push_back({std::move(root), "", ""});
    for (size_t i = 0; i < descent.names.size(); ++i) {
        Chain chain = chain_;
        Directory& parent = *chain.back().dir;
        dirs_.list(parent, chain.size() == 1);
        NameTable::Id name = parent.names.find_host(descent.names[i]);
        if (name == NameTable::none || !parent.names.named(name)) return;
        char dos[dos_name_chars + 1];
        dos_text(parent.names.dos_name(name), dos);
        // enter() has pushed the level even when the DOS path grew too long.
        if (!enter(chain, dos) || chain.back().dir->id != descent.ids[i]) return;
        chain_ = std::move(chain);
    }
}

// Goes one level down by a DOS name of the directory at the chain's end:
// only into a real directory of this volume, never through a link. False
// when it cannot; false too, with the level pushed all the same, when the
// DOS path has grown past its longest, so a caller works on a copy. A
// directory there that cannot be opened or searched is told of.
bool WayDown::enter(Chain& chain, const std::string& dos) {
    Directory& parent = *chain.back().dir;
    Fields fields;
    if (!fields_of(dos, fields)) return false;
    NameTable::Id name = dirs_.entry(parent, chain.size() == 1, fields);
    if (name == NameTable::none) return false;
    struct statx st;
    std::shared_ptr<Directory> dir = dirs_.open_below(parent, name, st);
    int error = !dir ? errno : searchable(dir->fd, st) ? 0 : EACCES;
    if (error) {
        if (!no_directory(error) && unenterable_) unenterable_(chain, dos, parent.names.host_name(name), error);
        return false;
    }
    chain.push_back({dir, dos, parent.names.host_name(name)});
    return path_length(chain) <= size_t(dos::dir_path_chars);
}

// The owner's search bit, when set, decides for the owner; else the kernel
// is asked, for root or a group or others may still search it.
bool WayDown::searchable(int fd, const struct statx& st) const {
    return (st.stx_uid == euid_ && (st.stx_mode & S_IXUSR)) || faccessat(fd, ".", X_OK, AT_EACCESS) == 0;
}

bool WayDown::step(Chain& chain, const std::string& component) {
    if (component == ".") return true;
    if (component == "..") {
        if (chain.size() == 1) return false;
        chain.pop_back();
        return true;
    }
    if (component.empty() || component.size() > dos_name_chars) return false;
    return enter(chain, component);
}

// Where a full path goes on past the DOS path of the current directory's
// first levels; npos when it does not begin with that path.
size_t WayDown::past_levels(std::string_view p, size_t levels) const {
    if (p.empty() || p[0] != separator) return std::string_view::npos;
    size_t at = 1;
    for (size_t i = 1; i < levels; ++i) {
        if (i > 1 && (at >= p.size() || p[at++] != separator)) return std::string_view::npos;
        const std::string& name = chain_[i].dos;
        if (p.compare(at, name.size(), name) != 0) return std::string_view::npos;
        at += name.size();
    }
    return at;
}

// Where the name begins in a full path one level below the current
// directory; 0 when the path is not one.
size_t WayDown::one_below_here(std::string_view p) const {
    size_t at = past_levels(p, chain_.size());
    if (at == std::string_view::npos || (chain_.size() > 1 && (at >= p.size() || p[at++] != separator))) return 0;
    std::string_view name = p.substr(std::min(at, p.size()));
    if (name.empty() || name.find(separator) != std::string_view::npos || name == "." || name == "..") return 0;
    return at;
}

// One level down from the current directory, from the directory open here.
bool WayDown::enter_here(const std::string& dos) {
    if (dos.size() > dos_name_chars) return false;
    size_t levels = chain_.size();
    if (enter(chain_, dos)) return true;
    while (chain_.size() > levels) chain_.pop_back();
    return false;
}

bool WayDown::change_dir(const char* path) {
    // The walk changes directory twice for each directory it enters: the
    // room of the last path serves the next.
    std::string& p = path_;
    p.assign(path);
    for (char& c : p) c = upper(c);
    if (p.size() >= 2 && p[1] == ':') {
        if (p[0] != letter_) return false;
        p.erase(0, 2);
    }
    if (p.empty()) return false;
    // The walk's own moves go from where it stands: ".." or a full path one
    // level up opens nothing, one level down opens that level alone, from
    // the directory open here and with the checks of every step.
    if (p == ".." || (p[0] == separator && chain_.size() > 1 && past_levels(p, chain_.size() - 1) == p.size())) {
        if (chain_.size() == 1) return false;
        chain_.pop_back();
        return true;
    }
    size_t at = one_below_here(p);
    if (at != 0) return enter_here(p.substr(at));
    Chain chain = p[0] == separator ? Chain(chain_.begin(), chain_.begin() + 1) : chain_;
    walking_ = &chain;
    bool stepped = true;
    for (at = p[0] == separator ? 1 : 0; stepped && at < p.size();) {
        size_t end = p.find(separator, at);
        if (end == std::string::npos) end = p.size();
        stepped = step(chain, p.substr(at, end - at));
        at = end + 1;
    }
    walking_ = nullptr;
    if (stepped) chain_ = std::move(chain);
    return stepped;
}

// The chain's DOS path always fits: a level that would pass it is never kept.
void WayDown::current_dir(char (&path)[dos::dir_path_chars + 1]) const {
    size_t n = 0;
    for (size_t i = 1; i < chain_.size(); ++i) {
        if (i > 1 && n < size_t(dos::dir_path_chars)) path[n++] = separator;
        size_t take = std::min(chain_[i].dos.size(), size_t(dos::dir_path_chars) - n);
        std::memcpy(path + n, chain_[i].dos.data(), take);
        n += take;
    }
    path[n] = '\0';
}

// An open directory follows its directory wherever it is moved, out of the
// drive as well: so each level is looked for by its name in the level above.
bool WayDown::in_place() {
    for (size_t i = 1; i < chain_.size(); ++i) {
        if (!chain_[i].dir->lost && found_under(chain_[i - 1], chain_[i])) continue;
        for (size_t j = i; j < chain_.size(); ++j) chain_[j].dir->lost = true;
        return false;
    }
    return true;
}

// One lookup of one name in the open directory above: a directory moved
// away, renamed, or covered by a mount is no longer found there.
bool WayDown::found_under(const Level& above, const Level& level) const {
    struct statx st;
    return stat_entry(above.dir->fd, level.host.c_str(), st) && S_ISDIR(st.stx_mode) && dirs_.on_volume(st) &&
           st.stx_ino == level.dir->id.ino;
}

}  // namespace drive
