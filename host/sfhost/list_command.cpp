// `sfhost list`: every module on the module path with its S-function name and the number of
// dialog parameters it declares. Each module is probed in a child process of its own.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <memory>
#include <optional>
#include <set>

#include "commands.hpp"
#include "instance.hpp"
#include "module_loader.hpp"

namespace sfhost::cli {

namespace {

// The module files of one folder, sorted: every NAME.so where NAME is a valid S-function name,
// whatever it is (a folder, a device or a broken link is listed with its error). A folder that
// does not exist or cannot be read has none.
std::vector<std::filesystem::path> moduleFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& file = it->path();
        if (file.extension() == ".so" && isValidSFunctionName(file.stem().string())) {
            files.push_back(file);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace

std::vector<std::pair<std::string, std::filesystem::path>> modulesOnPath(const std::vector<std::string>& extra) {
    std::vector<std::pair<std::string, std::filesystem::path>> modules;
    std::set<std::string> seen;
    for (const auto& folder : modulePath(extra)) {
        for (const auto& file : moduleFiles(folder)) {
            std::string name = file.stem().string();
            if (seen.insert(name).second) {
                modules.emplace_back(std::move(name), file);
            }
        }
    }
    return modules;
}

namespace {

struct Listed {
    std::string name;
    std::filesystem::path file;
    std::optional<int_T> params;  // what the size set-up declared; empty when it declared nothing
    std::optional<std::string> error;  // why the file did not load
};

// Why `file` cannot be a module before anything reads it: it cannot be reached (a link loop, a
// broken link) or is no regular file. Nothing when it is one.
std::optional<std::string> notAModuleFile(const std::filesystem::path& file) {
    std::error_code ec;
    const auto status = std::filesystem::status(file, ec);
    if (ec) {
        return "cannot read " + file.string() + ": " + ec.message();
    }
    if (std::filesystem::is_directory(status)) {
        return file.string() + " is a folder, not a module file";
    }
    if (!std::filesystem::is_regular_file(status)) {
        return file.string() + " is not a regular file";
    }
    return std::nullopt;
}

// Loads the module and runs its size set-up with no dialog parameters: the block declares its
// count and returns (the host's count check then fails, which is expected here).
Listed describe(const std::string& name, const std::filesystem::path& file) {
    Listed item{name, file, std::nullopt, std::nullopt};
    try {
        const Module module = Module::open(name, file);
        Instance instance(module, name, {});
        instance.initializeSizes(false);
        item.params = instance.state().decl.num_params;
    } catch (const LoadError& e) {
        item.error = e.what();
    }
    return item;
}

// describe() in a child process, so that a module that crashes or ends the program while it
// loads is listed with what happened and the listing goes on. The child answers on a pipe:
// "P<count>", "?" (no count declared) or "E<error>".
Listed probe(const std::string& name, const std::filesystem::path& file) {
    Listed item{name, file, std::nullopt, std::nullopt};
    if ((item.error = notAModuleFile(file))) {
        return item;
    }
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        return describe(name, file);
    }
    std::cout.flush();
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return describe(name, file);
    }
    if (child == 0) {
        ::close(channel[0]);
        const struct rlimit no_core {0, 0};
        ::setrlimit(RLIMIT_CORE, &no_core);  // a module that crashes here leaves no core file
        const Listed found = describe(name, file);
        const std::string answer = found.error ? "E" + *found.error
                                   : found.params ? "P" + std::to_string(*found.params)
                                                  : std::string("?");
        size_t done = 0;
        while (done < answer.size()) {
            const ssize_t n = ::write(channel[1], answer.data() + done, answer.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<size_t>(n);
        }
        ::_exit(0);  // nothing of the parent's to flush or destroy
    }
    ::close(channel[1]);
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno != EINTR) {
            break;
        }
        answer.append(buffer, static_cast<size_t>(std::max<ssize_t>(n, 0)));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        item.error = "crashed while loading (signal " + std::to_string(WTERMSIG(status)) + ", " +
                     ::strsignal(WTERMSIG(status)) + ")";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || answer.empty()) {
        item.error = "ended the program while loading (exit status " +
                     std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
    } else if (answer[0] == 'E') {
        item.error = answer.substr(1);
    } else if (answer[0] == 'P') {
        item.params = std::stoi(answer.substr(1));
    }
    return item;
}

}  // namespace

Runner addList(CLI::App& app) {
    auto paths = std::make_shared<std::vector<std::string>>();
    CLI::App* sub = app.add_subcommand("list", "list the modules on the module path with their S-function names "
                                               "and declared dialog parameter counts");
    sub->add_option("--path", *paths, "a folder to search for modules first (repeatable)")->allow_extra_args(false);
    sub->footer(
        "Output: one line per S-function, sorted by name within each folder of the module path:\n"
        "  NAME  PARAMS  PATH\n"
        "where PARAMS is the number of dialog parameters the block declares (? when it declares\n"
        "none). A module that a folder earlier on the path also has is left out, as the host would\n"
        "never load it. A file that does not load is listed as NAME  -  PATH  error: WHY, and the\n"
        "listing goes on.\n\n" +
        modulePathHelp() +
        "\nExit status:\n"
        "  0  every module loaded\n"
        "  1  at least one file did not load\n"
        "  2  a usage error\n");
    return [paths]() {
        std::vector<Listed> listed;
        for (const auto& [name, file] : modulesOnPath(*paths)) {
            listed.push_back(probe(name, file));
        }
        size_t width = 0;
        for (const auto& item : listed) {
            width = std::max(width, item.name.size());
        }
        int status = kOk;
        for (const auto& item : listed) {
            std::cout << std::left << std::setw(static_cast<int>(width)) << item.name << "  " << std::right
                      << std::setw(3);
            if (item.error) {
                std::cout << "-" << "  " << item.file.string() << "  error: " << *item.error << "\n";
                status = kDiagnostic;
            } else {
                std::cout << (item.params ? std::to_string(*item.params) : "?") << "  " << item.file.string() << "\n";
            }
        }
        return status;
    };
}

}  // namespace sfhost::cli
