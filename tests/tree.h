// A directory tree of host files made for one test and removed with all it
// holds after it, whatever modes the test left on it. A step that cannot be
// made throws, naming the path.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

class Tree {
public:
    Tree();
    ~Tree();
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& rel) const { return root_ + "/" + rel; }

    // A file of the given size and mode, with the directories above it; a
    // size past a few bytes makes a sparse file.
    void file(const std::string& rel, off_t size = 1, mode_t mode = 0644) const;
    void files(const std::vector<std::string>& rels) const;
    void dir(const std::string& rel, mode_t mode = 0755) const;
    void link(const std::string& rel, const std::string& target) const;
    bool exists(const std::string& rel) const;

    // Every entry left below the root in host byte order, directories with
    // a trailing slash.
    std::vector<std::string> left() const;

private:
    std::string root_;
};
