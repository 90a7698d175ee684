/*
 * Builds a throwaway directory under /tmp and fills it through paths relative to its root. The
 * constructor makes the root, the building methods resolve names through path() and throw on
 * failure, and left() lists what remains for comparison. The destructor walks the tree twice,
 * first to change modes, then to remove.
 */
#include "tests/tree.h"

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(const std::string& step, const std::string& path) {
    // Reads errno, so nothing that may change it can run between the failed call and this one.
    throw std::runtime_error(step + " " + path + ": " + std::strerror(errno));
}

}  // namespace

Tree::Tree() {
    char name[] = "/tmp/zaptree-tree-XXXXXX";
    if (!mkdtemp(name)) fail("making", name);
    root_ = name;
    chmod(root_.c_str(), 0755);
}

// Opened up first, so that what a test closed goes too; a link's target is
// never touched.
Tree::~Tree() {
    nftw(
        root_.c_str(),
        [](const char* p, const struct stat*, int type, FTW*) { return type == FTW_SL ? 0 : (chmod(p, 0755), 0); }, 16,
        FTW_PHYS);
    // FTW_DEPTH reports children before their directory, since remove() needs a directory to be
    // empty.
    nftw(
        root_.c_str(), [](const char* p, const struct stat*, int, FTW*) { return ::remove(p); }, 16,
        FTW_DEPTH | FTW_PHYS);
}

void Tree::file(const std::string& rel, off_t size, mode_t mode) const {
    std::error_code ec;
    // The error is dropped here: a missing parent makes the open below fail.
    fs::create_directories(fs::path(path(rel)).parent_path(), ec);
    int fd = open(path(rel).c_str(), O_CREAT | O_WRONLY | O_TRUNC, mode);
    if (fd < 0) fail("creating", rel);
    if (ftruncate(fd, size) != 0) {
        // close() may overwrite the errno that fail() reports.
        int saved = errno;
        close(fd);
        errno = saved;
        fail("sizing", rel);
    }
    close(fd);
    // The umask trims the mode given to open(); chmod sets it exactly.
    if (chmod(path(rel).c_str(), mode) != 0) fail("setting the mode of", rel);
}

void Tree::files(const std::vector<std::string>& rels) const {
    for (const auto& rel : rels) file(rel);
}

void Tree::dir(const std::string& rel, mode_t mode) const {
    // Unlike file(), needs the parent to exist already.
    if (mkdir(path(rel).c_str(), mode) != 0) fail("making", rel);
    if (chmod(path(rel).c_str(), mode) != 0) fail("setting the mode of", rel);
}

void Tree::link(const std::string& rel, const std::string& target) const {
    if (symlink(target.c_str(), path(rel).c_str()) != 0) fail("linking", rel);
}

bool Tree::exists(const std::string& rel) const {
    struct stat st;
    // lstat makes a dangling link count as existing.
    return lstat(path(rel).c_str(), &st) == 0;
}

std::vector<std::string> Tree::left() const {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root_))
        out.push_back(fs::relative(e.path(), root_).string() + (e.is_directory() ? "/" : ""));
    // Directory iteration has no set order; sorted, "SUB/" precedes "SUB/B.BAK".
    std::sort(out.begin(), out.end());
    return out;
}
