// The trash of a volume: where it is found or made, what refuses it, and
// what a file's going there leaves in files/ and info/. Each case runs on a
// tmpfs of its own, in a mount namespace of its own.
#include "platform/drive/trash.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/drive/drive.h"
#include "tests/namespaces.h"
#include "tests/tree.h"

namespace {

// 2026-12-20 21:30:05 UTC, the zone of every case.
constexpr time_t deleted_at = 1797802205;
constexpr char deleted_text[] = "2026-12-20T21:30:05";

// Runs body in a child with a tmpfs of its own (mount options as given) on
// a fresh directory, which it is handed; the child's failures are the test's.
void on_own_volume(const std::function<void(const std::string&)>& body, const char* options = nullptr) {
    if (const std::string& why = namespaces::why_no_own_mounts(); !why.empty()) GTEST_SKIP() << why;
    Tree t;
    t.dir("vol");
    std::string vol = t.path("vol");
    EXPECT_EXIT(
        {
            if (namespaces::enter_own_mounts() || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", vol.c_str(), "tmpfs", 0, options) != 0)
                std::_Exit(3);
            setenv("TZ", "UTC", 1);
            tzset();
            body(vol);
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

void make_dir(const std::string& path, mode_t mode = 0755) {
    ASSERT_EQ(mkdir(path.c_str(), mode), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::set<std::string> entries(const std::string& dir) {
    std::set<std::string> names;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d ? readdir(d) : nullptr)
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    if (d) closedir(d);
    return names;
}

int open_dir(const std::string& path) { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

std::unique_ptr<drive::Trash> trash_for(const std::string& root, std::string& why, const std::string& data_home = "",
                                        uid_t uid = getuid()) {
    int fd = open_dir(root);
    auto trash = drive::Trash::open_for(fd, data_home, uid, why);
    close(fd);
    return trash;
}

mode_t mode_of(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// Asked in the child: a user namespace's root is another user outside it.
std::string own_name() { return ".Trash-" + std::to_string(getuid()); }
std::string own_top_trash(const std::string& vol) { return vol + "/" + own_name(); }

// A file taken into the top trash: the file itself under its own name, the
// information file with its path from the top, percent-encoded, and the time.
TEST(Trash, TheTopTrashIsMadeAndTellsWhereEachFileCameFrom) {
    on_own_volume([](const std::string& vol) {
        make_dir(vol + "/work");
        make_dir(vol + "/work/sub dir");
        std::string name = "report 100%.bak";
        write_file(vol + "/work/sub dir/" + name, "abc");
        std::string why;
        auto trash = trash_for(vol + "/work", why);
        ASSERT_TRUE(trash) << why;
        std::string at = own_top_trash(vol);
        EXPECT_EQ(trash->host_path(), at);
        for (const char* level : {"", "/files", "/info"}) EXPECT_EQ(mode_of(at + level), S_IFDIR | 0700) << level;

        int dir = open_dir(vol + "/work/sub dir");
        std::string detail;
        ASSERT_TRUE(trash->put(dir, name.c_str(), deleted_at, detail)) << detail;
        close(dir);
        EXPECT_EQ(detail, name);
        EXPECT_EQ(access((vol + "/work/sub dir/" + name).c_str(), F_OK), -1);
        EXPECT_EQ(read_file(at + "/files/" + name), "abc");
        EXPECT_EQ(
            read_file(at + "/info/" + name + ".trashinfo"),
            std::string("[Trash Info]\nPath=work/sub%20dir/report%20100%25.bak\nDeletionDate=") + deleted_text + "\n");
        EXPECT_EQ(mode_of(at + "/info/" + name + ".trashinfo"), S_IFREG | 0600);
    });
}

// The home trash when the data directory lies on the volume, its missing
// levels made; its paths are absolute. Elsewhere, or not absolute, it is
// not the volume's trash.
TEST(Trash, TheHomeTrashOnTheVolumeTakesItsFilesWithAbsolutePaths) {
    on_own_volume([](const std::string& vol) {
        make_dir(vol + "/work");
        write_file(vol + "/work/é.bak", "x");
        std::string why;
        std::string home = vol + "/home/ann/.local/share";
        auto trash = trash_for(vol + "/work", why, home);
        ASSERT_TRUE(trash) << why;
        EXPECT_EQ(trash->host_path(), home + "/Trash");
        int dir = open_dir(vol + "/work");
        std::string detail;
        ASSERT_TRUE(trash->put(dir, "é.bak", deleted_at, detail)) << detail;
        close(dir);
        EXPECT_EQ(read_file(home + "/Trash/info/é.bak.trashinfo"),
                  "[Trash Info]\nPath=" + vol + "/work/%C3%A9.bak\nDeletionDate=" + deleted_text + "\n");

        Tree elsewhere;
        for (const std::string& other : {elsewhere.root(), std::string("relative/share")}) {
            auto top = trash_for(vol + "/work", why, other);
            ASSERT_TRUE(top) << why;
            EXPECT_EQ(top->host_path(), own_top_trash(vol)) << other;
        }
        EXPECT_FALSE(elsewhere.exists("Trash"));
    });
}

// The shared .Trash is taken only when it is a real directory with its
// sticky bit set; else each user's .Trash-uid.
TEST(Trash, TheSharedTrashOnlyWhenItMayBeTrusted) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        bool shared;
    };
    std::vector<Case> cases{
        {"sticky", [](const std::string& at) { make_dir(at, 01777); }, true},
        {"not sticky", [](const std::string& at) { make_dir(at, 0777); }, false},
        {"a link to a sticky directory",
         [](const std::string& at) {
             make_dir(at + "-real", 01777);
             ASSERT_EQ(symlink((at + "-real").c_str(), at.c_str()), 0);
         },
         false},
        {"a file", [](const std::string& at) { write_file(at, ""); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        on_own_volume([&](const std::string& vol) {
            c.make(vol + "/.Trash");
            std::string why;
            auto trash = trash_for(vol, why);
            ASSERT_TRUE(trash) << why;
            std::string uid = std::to_string(getuid());
            EXPECT_EQ(trash->host_path(), c.shared ? vol + "/.Trash/" + uid : own_top_trash(vol));
            EXPECT_EQ(mode_of(trash->host_path()), S_IFDIR | 0700);
        });
    }
}

// A trash that is a link, not the user's, cannot be made or written, or
// holds C:\ itself is refused, with where and why.
TEST(Trash, WhatCannotBeTrustedOrUsedIsRefused) {
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        bool inside_trash;  // C:\\ is a directory in the trash's files
        uid_t uid_offset;
        const char* says;
    };
    auto link_to_tmp = [](const std::string& at) { ASSERT_EQ(symlink("/tmp", at.c_str()), 0); };
    auto read_only = [](const std::string& vol) {
        ASSERT_EQ(mount(nullptr, vol.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
    };
    std::vector<Case> cases{
        {".Trash-uid a link", [&](const std::string& vol) { link_to_tmp(vol + "/" + own_name()); }, false, 0,
         " is a symbolic link"},
        {"its files a link",
         [&](const std::string& vol) {
             make_dir(vol + "/" + own_name(), 0700);
             link_to_tmp(vol + "/" + own_name() + "/files");
         },
         false, 0, "/files is a symbolic link"},
        {"its info a file",
         [&](const std::string& vol) {
             make_dir(vol + "/" + own_name(), 0700);
             write_file(vol + "/" + own_name() + "/info", "");
         },
         false, 0, "/info is not a directory"},
        {"the shared trash's own a link",
         [&](const std::string& vol) {
             make_dir(vol + "/.Trash", 01777);
             link_to_tmp(vol + "/.Trash/" + std::to_string(getuid()));
         },
         false, 0, " is a symbolic link"},
        {"another user's", [](const std::string&) {}, false, 1, " belongs to another user"},
        {"a read-only volume", read_only, false, 0, "no trash can be made in "},
        {"a read-only volume with a trash",
         [&](const std::string& vol) {
             for (const char* level : {"", "/files", "/info"}) make_dir(vol + "/" + own_name() + level, 0700);
             read_only(vol);
         },
         false, 0, " cannot be written: Read-only file system"},
        {"C:\\ inside the trash",
         [&](const std::string& vol) {
             for (const char* level : {"", "/files", "/files/old"}) make_dir(vol + "/" + own_name() + level, 0700);
         },
         true, 0, "drive C: lies inside the trash "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        on_own_volume([&](const std::string& vol) {
            c.make(vol);
            std::string why;
            std::string root = c.inside_trash ? own_top_trash(vol) + "/files/old" : vol;
            auto trash = trash_for(root, why, "", getuid() + c.uid_offset);
            EXPECT_FALSE(trash);
            EXPECT_NE(why.find(c.says), std::string::npos) << why;
            EXPECT_NE(why.find(vol), std::string::npos) << why;
        });
    }
}

// A name is taken only when free in both files/ and info/; then it is
// numbered before its extension, each number once, however many come.
TEST(Trash, NamesInTheTrashAreFreeInFilesAndInfo) {
    on_own_volume([](const std::string& vol) {
        std::string at = own_top_trash(vol);
        for (const char* level : {"", "/files", "/info"}) make_dir(at + level, 0700);
        write_file(at + "/files/x.bak", "earlier");
        write_file(at + "/info/x.2.bak.trashinfo", "earlier");
        std::string why;
        auto trash = trash_for(vol, why);
        ASSERT_TRUE(trash) << why;
        std::vector<std::string> names;
        for (int i = 0; i < 300; ++i) {
            std::string dir = vol + "/d" + std::to_string(i);
            make_dir(dir);
            for (const char* name : {"x.bak", ".profile", "notes"}) write_file(dir + "/" + name, dir);
            int fd = open_dir(dir);
            for (const char* name : {"x.bak", ".profile", "notes"}) {
                std::string detail;
                ASSERT_TRUE(trash->put(fd, name, deleted_at, detail)) << detail;
                names.push_back(detail);
                EXPECT_EQ(read_file(at + "/files/" + detail), dir);
            }
            close(fd);
        }
        EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 6),
                  (std::vector<std::string>{"x.3.bak", ".profile", "notes", "x.4.bak", ".profile.2", "notes.2"}));
        EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
        EXPECT_EQ(read_file(at + "/files/x.bak"), "earlier");
        EXPECT_EQ(read_file(at + "/info/x.2.bak.trashinfo"), "earlier");
        EXPECT_EQ(entries(at + "/files").size(), 901u);
        EXPECT_EQ(entries(at + "/info").size(), 901u);
    });
}

// A name too long to take the information file's suffix is cut, its
// extension kept and no character split.
TEST(Trash, ALongNameIsCutToLeaveRoomForItsInformation) {
    on_own_volume([](const std::string& vol) {
        std::string name;
        while (name.size() < 240) name += "é";
        name += "x.bak";
        write_file(vol + "/" + name, "long");
        std::string why, detail;
        auto trash = trash_for(vol, why);
        ASSERT_TRUE(trash) << why;
        int fd = open_dir(vol);
        ASSERT_TRUE(trash->put(fd, name.c_str(), deleted_at, detail)) << detail;
        close(fd);
        EXPECT_LE(detail.size() + 10 + 11, 255u);
        EXPECT_EQ(detail.substr(detail.size() - 6), "é.bak");
        EXPECT_EQ(read_file(trash->host_path() + "/files/" + detail), "long");
    });
}

// A file that cannot be moved in (another mount; a volume full once its
// information file is made) stays where it was, with no information file
// left, and the host's reason.
TEST(Trash, AFileThatCannotGoStaysAndLeavesNoInformation) {
    on_own_volume(
        [](const std::string& vol) {
            make_dir(vol + "/bound");
            make_dir(vol + "/other");
            write_file(vol + "/other/x.bak", "bound");
            ASSERT_EQ(mount((vol + "/other").c_str(), (vol + "/bound").c_str(), nullptr, MS_BIND, nullptr), 0);
            write_file(vol + "/y.bak", "full");
            std::string why, detail;
            auto trash = trash_for(vol, why);
            ASSERT_TRUE(trash) << why;
            std::string info = trash->host_path() + "/info";

            int fd = open_dir(vol + "/bound");
            EXPECT_FALSE(trash->put(fd, "x.bak", deleted_at, detail));
            close(fd);
            EXPECT_EQ(detail, "Invalid cross-device link");
            EXPECT_EQ(read_file(vol + "/bound/x.bak"), "bound");
            EXPECT_TRUE(entries(info).empty());

            std::ofstream filler(vol + "/filler", std::ios::binary);
            std::string block(4096, 'f');
            while (filler.write(block.data(), block.size()) && filler.flush()) {
            }
            fd = open_dir(vol);
            EXPECT_FALSE(trash->put(fd, "y.bak", deleted_at, detail));
            close(fd);
            EXPECT_EQ(detail, "No space left on device");
            EXPECT_EQ(read_file(vol + "/y.bak"), "full");
            EXPECT_TRUE(entries(info).empty());
            EXPECT_TRUE(entries(trash->host_path() + "/files").empty());
        },
        "size=256k");
}

// Put back, a file is where it was and the trash has no word of it; with
// its name taken there meanwhile, it stays in the trash, still told of.
TEST(Trash, AFileIsPutBackWhereItWas) {
    on_own_volume([](const std::string& vol) {
        write_file(vol + "/a.bak", "a");
        std::string why, detail;
        auto trash = trash_for(vol, why);
        ASSERT_TRUE(trash) << why;
        std::string at = trash->host_path();
        int fd = open_dir(vol);
        ASSERT_TRUE(trash->put(fd, "a.bak", deleted_at, detail)) << detail;
        ASSERT_TRUE(trash->put_back(detail, fd, "a.bak", why)) << why;
        EXPECT_EQ(read_file(vol + "/a.bak"), "a");
        EXPECT_TRUE(entries(at + "/files").empty());
        EXPECT_TRUE(entries(at + "/info").empty());

        ASSERT_TRUE(trash->put(fd, "a.bak", deleted_at, detail)) << detail;
        write_file(vol + "/a.bak", "new");
        EXPECT_FALSE(trash->put_back(detail, fd, "a.bak", why));
        EXPECT_EQ(why, "File exists");
        close(fd);
        EXPECT_EQ(read_file(vol + "/a.bak"), "new");
        EXPECT_EQ(read_file(at + "/files/" + detail), "a");
        EXPECT_TRUE(entries(at + "/info").count(detail + ".trashinfo"));
    });
}

// The trash is told by its name in its parent, as a listing meets it, and by
// its identity and its parts', as a directory opened meets them.
TEST(Trash, TheTrashKnowsItself) {
    on_own_volume([](const std::string& vol) {
        std::string why;
        auto trash = trash_for(vol, why);
        ASSERT_TRUE(trash) << why;
        make_dir(vol + "/other");
        struct stat top, st, files, other;
        ASSERT_EQ(stat(vol.c_str(), &top), 0);
        ASSERT_EQ(stat(trash->host_path().c_str(), &st), 0);
        ASSERT_EQ(stat((trash->host_path() + "/files").c_str(), &files), 0);
        ASSERT_EQ(stat((vol + "/other").c_str(), &other), 0);
        EXPECT_TRUE(trash->named(top.st_dev, top.st_ino, own_name().c_str()));
        EXPECT_FALSE(trash->named(top.st_dev, top.st_ino, "other"));
        EXPECT_FALSE(trash->named(other.st_dev, other.st_ino, own_name().c_str()));
        EXPECT_TRUE(trash->holds(st.st_dev, st.st_ino));
        EXPECT_TRUE(trash->holds(files.st_dev, files.st_ino));
        EXPECT_FALSE(trash->holds(other.st_dev, other.st_ino));
    });
}

// Moves a directory out of C:\ in the very moment between the drive's check
// of the way down and the removal that follows it: the observer is told just
// then. Keeps what it was told last.
class MovingAway : public drive::Observer {
public:
    MovingAway(std::string from, std::string to) : from_(std::move(from)), to_(std::move(to)) {}
    bool is_own(dev_t, ino_t) const override { return false; }
    std::unique_ptr<Hold> removing(uint64_t, const std::string&, const std::string&) override {
        EXPECT_EQ(rename(from_.c_str(), to_.c_str()), 0) << from_;
        return nullptr;
    }
    void removal(const drive::Removal& r) override { last = r; }
    void unreadable(const std::string&, const std::string&, const std::string&) override {}
    [[noreturn]] void root_lost(const std::string&) override { std::abort(); }
    bool records_host_paths() const override { return true; }
    drive::Removal last{};

private:
    std::string from_, to_;
};

// Unlinked in that moment, the file is gone outside C:\, and can only be
// told so; moved into the trash, it is put back where its directory now is
// and kept, and the trash has no word of it.
TEST(Trash, ADirectoryMovedOutAsItsFileGoesKeepsItsFile) {
    for (bool into_trash : {false, true}) {
        SCOPED_TRACE(into_trash ? "into the trash" : "unlinked");
        on_own_volume([&](const std::string& vol) {
            make_dir(vol + "/c");
            make_dir(vol + "/c/a");
            make_dir(vol + "/out");
            write_file(vol + "/c/a/x.bak", "x");
            MovingAway observer(vol + "/c/a", vol + "/out/a");
            drive::TrashPlace place{"", getuid(), "", false};
            std::string why;
            auto drive = drive::open_at(vol + "/c", vol + "/c", why, &observer, false, drive::host_clock(),
                                        into_trash ? &place : nullptr);
            ASSERT_TRUE(drive) << why;
            ASSERT_TRUE(drive->change_dir("A"));
            bool gone = drive->remove("X.BAK");
            if (into_trash) {
                EXPECT_FALSE(gone);
                EXPECT_EQ(observer.last.outcome, drive::Outcome::kept);
                EXPECT_EQ(observer.last.detail, "moved out of the drive");
                EXPECT_EQ(read_file(vol + "/out/a/x.bak"), "x");
                EXPECT_TRUE(entries(place.host_path + "/files").empty());
                EXPECT_TRUE(entries(place.host_path + "/info").empty());
            } else {
                EXPECT_TRUE(gone);
                EXPECT_EQ(observer.last.outcome, drive::Outcome::deleted_outside);
                EXPECT_TRUE(entries(vol + "/out/a").empty());
            }
        });
    }
}

// The trash's own entry is no entry of the drive's; a trash renamed during
// the run, met under its new name, gives up nothing it holds.
TEST(Trash, NothingInTheTrashGoesThereAgain) {
    on_own_volume([](const std::string& vol) {
        write_file(vol + "/x.bak", "x");
        drive::TrashPlace place{"", getuid(), "", false};
        std::string why;
        auto drive = drive::open_at(vol, vol, why, nullptr, false, drive::host_clock(), &place);
        ASSERT_TRUE(drive) << why;
        EXPECT_TRUE(drive->remove("X.BAK"));
        dos::SearchRecord record;
        EXPECT_FALSE(drive->find_first("*.*", 0x16, record)) << record.name;
        EXPECT_FALSE(drive->change_dir("TRASH-~1"));

        ASSERT_EQ(rename(place.host_path.c_str(), (vol + "/moved").c_str()), 0);
        ASSERT_TRUE(drive->change_dir("MOVED\\FILES"));
        EXPECT_FALSE(drive->remove("X.BAK"));
        EXPECT_EQ(read_file(vol + "/moved/files/x.bak"), "x");
        EXPECT_TRUE(entries(vol + "/moved/info").count("x.bak.trashinfo"));
    });
}

}  // namespace
