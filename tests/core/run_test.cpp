// Starting programs and waiting for them, with real programs.
#include "core/proc/run.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

TEST(RunProgram, ExitStatusAndFailures) {
    EXPECT_EQ(*run_program({"sh", "-c", "exit 3"}, 5s), 3);
    EXPECT_EQ(*run_program({"true"}, 5s), 0);
    EXPECT_EQ(*run_program({"sh", "-c", "kill -9 $$"}, 5s), -1);
    EXPECT_EQ(run_program({"quorvel-no-such-program"}, 5s).error(),
              "No such file or directory (os error 2)");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(run_program({"sleep", "30"}, 300ms).error(), "sleep did not finish within 300 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(RunProgram, CapturesAllOutputBeyondThePipeBuffer) {
    auto run =
        run_program_captured({"sh", "-c", "head -c 300000 /dev/zero | tr '\\0' a; exit 4"}, 10s);
    ASSERT_TRUE(run.ok()) << run.error();
    EXPECT_EQ(run->output, std::string(300000, 'a'));
    EXPECT_EQ(run->exit_status, 4);
    EXPECT_EQ(run_program_captured({"sleep", "5"}, 1s).error(),
              "sleep did not finish within 1 second");
}

}  // namespace
}  // namespace quorvel
