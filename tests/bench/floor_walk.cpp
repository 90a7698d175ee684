// The least a walk of a tree can do: open each directory, stat it, read its
// entries and close it, going down into every entry that says it is a
// directory on the same device. Prints the directories seen: the yardstick
// that scripts/bench-drive.sh sets the drive's sweep against.
//   floor_walk ROOT
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr size_t entries_buffer_bytes = 32 * 1024;
alignas(struct dirent64) char entries_buffer[entries_buffer_bytes];
long directories = 0;

bool dot_or_dot_dot(const char* name) { return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])); }

void walk(int parent, const char* name, dev_t dev) {
    int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_dev != dev) {
        close(fd);
        return;
    }
    ++directories;
    // The subdirectories' names, back to back, each ended by its NUL: the
    // buffer is read to the end before the walk goes down.
    std::string below;
    for (ssize_t n; (n = getdents64(fd, entries_buffer, sizeof entries_buffer)) > 0;) {
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const struct dirent64*>(entries_buffer + at);
            at += e->d_reclen;
            if (e->d_type == DT_DIR && !dot_or_dot_dot(e->d_name)) below.append(e->d_name, std::strlen(e->d_name) + 1);
        }
    }
    for (size_t at = 0; at < below.size(); at += std::strlen(below.c_str() + at) + 1) walk(fd, below.c_str() + at, dev);
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ROOT\n", argv[0]);
        return 2;
    }
    struct stat st;
    if (stat(argv[1], &st) != 0) {
        std::perror(argv[1]);
        return 2;
    }
    walk(AT_FDCWD, argv[1], st.st_dev);
    std::printf("%ld directories\n", directories);
    return 0;
}
