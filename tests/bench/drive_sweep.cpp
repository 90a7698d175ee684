// A sweep of the whole drive as the deleter makes it, on the headless
// machine with C: rooted at a given directory: in each directory eight
// pattern searches, then the subdirectory search, then each subdirectory by
// its full path. Prints the entries seen and the sweep's peak resident memory.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/headless/headless.h"
#include "platform/pc.h"

namespace {

constexpr const char* patterns[] = {"*.BAK", "*.DAT", "*.TMP", "*.OLD", "*.$$$", "*.SWP", "FOO?.*", "~*.*"};
constexpr int path_chars = 80;

long entries = 0;

void sweep(const char* path) {
    dos::SearchRecord record;
    for (const char* pattern : patterns)
        for (bool ok = dos::find_first(pattern, 0x2F, record); ok; ok = dos::find_next(record)) ++entries;
    for (bool ok = dos::find_first("*.*", 0x16, record); ok; ok = dos::find_next(record)) {
        ++entries;
        if (!(record.attribute & dos::attr_directory) || record.name[0] == '.') continue;
        char child[path_chars];
        std::snprintf(child, sizeof child, "%s%s%s", path, std::strlen(path) > 3 ? "\\" : "", record.name);
        if (!kit::change_directory(child)) continue;
        sweep(child);
        kit::change_directory("..");
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ROOT\n", argv[0]);
        return 2;
    }
    headless::Config config;
    config.drive_root = argv[1];
    config.stdout_kind = pc::StdoutKind::file;
    headless::Result r = headless::run(
        [] {
            alarm(0);  // the headless machine's guard against a hung run: a large tree takes its time
            sweep("C:\\");
            std::printf("%ld entries\n", entries);
            std::fflush(stdout);
        },
        config);
    rusage usage;
    getrusage(RUSAGE_CHILDREN, &usage);
    std::fputs(r.stderr_text.c_str(), stderr);
    std::printf("peak resident memory of the sweep: %ld KiB\n", usage.ru_maxrss);
    return r.exit_code;
}
