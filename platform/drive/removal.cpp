#include "platform/drive/removal.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace drive {

namespace {

class Unlink : public RemovalPolicy {
public:
    bool removes() const override { return true; }
    Outcome remove(const Directory& dir, const char* host, const struct statx&, std::string& why) override {
        if (unlinkat(dir.fd, host, 0) == 0) return Outcome::deleted;
        why = std::strerror(errno);
        return Outcome::kept;
    }
    bool held_gone(const Directory&, const char*) const override { return false; }
};

class DryRun : public RemovalPolicy {
public:
    bool removes() const override { return false; }
    Outcome remove(const Directory& dir, const char* host, const struct statx& st, std::string& why) override {
        if (!unlink_allowed(dir, st, why)) return Outcome::kept;
        gone_[dir.id].insert(host);
        return Outcome::would_delete;
    }
    bool held_gone(const Directory& dir, const char* host) const override {
        auto in_dir = gone_.find(dir.id);
        return in_dir != gone_.end() && in_dir->second.count(host);
    }

private:
    // What the host would refuse a deletion for, asked without deleting: a
    // directory the process may not write to or search, an immutable or
    // append-only file or directory.
    static bool unlink_allowed(const Directory& dir, const struct statx& st, std::string& why) {
        constexpr uint64_t fixed = STATX_ATTR_IMMUTABLE | STATX_ATTR_APPEND;
        const struct statx* seen = dir.cache.seen();
        if ((st.stx_attributes & fixed) || (seen && (seen->stx_attributes & fixed))) {
            why = std::strerror(EPERM);
            return false;
        }
        if (faccessat(dir.fd, ".", W_OK | X_OK, AT_EACCESS) == 0) return true;
        why = std::strerror(errno);
        return false;
    }

    // What would have gone, by directory: gone from every listing of it,
    // however often it is read again.
    std::map<Identity, std::set<std::string>> gone_;
};

}  // namespace

std::unique_ptr<RemovalPolicy> unlink_policy() { return std::make_unique<Unlink>(); }
std::unique_ptr<RemovalPolicy> dry_run_policy() { return std::make_unique<DryRun>(); }

}  // namespace drive
