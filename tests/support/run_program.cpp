/*
 * Runs a program to its end with this process's environment, and returns its exit status and what
 * it wrote to standard output and standard error. spawn_program sends the two streams into
 * anonymous temporary files; run_program waits for the child, then rewinds and reads each file and
 * closes it.
 */
#include "support/run_program.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/child_process.h"

namespace quorvel::test {
namespace {

// Rewinds first, because the child's writes left the file offset at the end. The descriptor is
// closed afterwards, so each one can be read once.
std::string read_all(int fd) {
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

// Unlinking right away leaves the open descriptor as the file's only handle. If mkstemp fails, -1
// is returned, and spawn_program then leaves that stream as this process's own.
int temp_file() {
    char name[] = "/tmp/quorvel-run-XXXXXX";
    int fd = mkstemp(name);
    unlink(name);
    return fd;
}

}  // namespace

// The status stays -1 when the program could not be started or a signal ended it. Both outputs are
// read either way.
ProgramRun run_program(const std::string& path, const std::vector<std::string>& args) {
    const int out = temp_file();
    const int err = temp_file();
    ProgramRun run;
    const pid_t pid = spawn_program(path, args, environ, out, err);
    if (pid > 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
    }
    run.out = read_all(out);
    run.err = read_all(err);
    return run;
}

}  // namespace quorvel::test
