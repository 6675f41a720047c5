/*
 * Starts a program with its standard streams redirected to temporary files, waits for it to end,
 * and returns its status with what it printed. Files instead of pipes mean that the child cannot
 * block on a full pipe while the parent sits in waitpid. The memory-limited variant wraps the same
 * call in a shell, so both share one way of starting, waiting and cleaning up.
 */
#include "process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace sfb_test {

namespace {

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string tempFile(const char* tag) {
    std::string pattern = std::string(P_tmpdir) + "/sfb-" + tag + "-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd >= 0) {
        close(fd);
    }
    return pattern;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                         const std::string& input) {
    const std::string out_path = tempFile("out");
    const std::string err_path = tempFile("err");
    const std::string in_path = tempFile("in");
    // The unnamed stream closes at the end of this statement, so the input is on disk before the
    // child opens the file.
    std::ofstream(in_path, std::ios::binary) << input;

    std::vector<char*> args;
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<std::string> env_storage;
    for (char** e = environ; *e != nullptr; ++e) {
        env_storage.emplace_back(*e);
    }
    env_storage.insert(env_storage.end(), extra_env.begin(), extra_env.end());
    // Pointers are taken once env_storage has stopped growing; a later reallocation would leave
    // them dangling.
    std::vector<char*> env;
    for (auto& e : env_storage) {
        env.push_back(e.data());
    }
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_TRUNC, 0600);
    ProcessResult result;
    pid_t pid = 0;
    // There is no PATH search, so args[0] must be a path. When the spawn fails, status stays -1
    // and both texts are empty.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data()) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        // Exit code 3 gives 3; death by signal 6 gives 134.
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    result.out = slurp(out_path);
    result.err = slurp(err_path);
    std::remove(out_path.c_str());
    std::remove(err_path.c_str());
    std::remove(in_path.c_str());
    return result;
}

ProcessResult runWithin(long kilobytes, const std::vector<std::string>& argv,
                        const std::vector<std::string>& extra_env) {
    if (kSanitized) {
        return runProcess(argv, extra_env);
    }
    // The shell sets the limit and then becomes the program; the arguments reach it unchanged.
    std::vector<std::string> limited = {"/bin/sh", "-c",
                                        "ulimit -v " + std::to_string(kilobytes) + " && exec \"$0\" \"$@\""};
    // After the script, sh takes argv[0] as $0 and the rest as $@. exec keeps the process id, so
    // the status collected is the program's own.
    limited.insert(limited.end(), argv.begin(), argv.end());
    return runProcess(limited, extra_env);
}

}  // namespace sfb_test
