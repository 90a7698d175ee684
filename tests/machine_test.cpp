#include <gtest/gtest.h>

#include "platform/headless/headless.h"

using headless::run;
using headless::Config;

TEST(Machine, LineBreakOnTheConsoleMovesTheCursor) {
    Config s;
    s.column = 5;
    s.row = 3;
    auto r = run([] { crt::line_break(); }, s);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.cursor_column, 1);
    EXPECT_EQ(r.cursor_row, 4);
    EXPECT_EQ(r.stdout_bytes(), "\r\n");
}
