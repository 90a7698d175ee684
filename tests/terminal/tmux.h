// A tmux server of a test's own with one window running an interactive bash:
// a real terminal that reflows its lines when its width changes, and a shell
// with job control that stops and resumes what it runs.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/terminal/launch.h"

namespace terminal {

class Tmux {
public:
    // Empty where tmux can run here; else why not.
    static std::string why_missing();

    Tmux(int columns, int rows);
    ~Tmux();
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    // Keys as literal text, or one key by tmux's name (Enter, C-z).
    void type(std::string_view text);
    void press(const std::string& key);
    void resize(int columns, int rows);

    // Every line the window holds, its history first, lines the terminal
    // wrapped joined again, without trailing blanks.
    std::vector<std::string> lines() const;
    std::string cursor_line() const;  // what the cursor's row holds
    bool wait_until(const std::function<bool()>& done, milliseconds limit = milliseconds(10000)) const;

private:
    std::string run(const std::vector<std::string>& args) const;

    std::string directory_, socket_;
};

}  // namespace terminal
