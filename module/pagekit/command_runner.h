// Runs outside programs with an argument vector (never a shell): output read
// through pipes line by line as it arrives, text handed over on standard
// input, an optional time-out that ends the program's whole process group,
// detached starts, and private temporary files for tools that insist on
// writing a file.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zlk {

enum class RunAs {
    ThreadIdentity,  // the worker's current file-system user, group and groups
    Daemon,          // the daemon's own identity (administration commands)
};

// Set the fields one by one: a designated initializer that leaves fields out
// draws -Wmissing-field-initializers.
struct RunOptions {
    RunAs who = RunAs::ThreadIdentity;
    // Written to the program's standard input, which is then closed (empty:
    // standard input is /dev/null). The way to hand over passwords: it never
    // shows on a command line.
    std::string input;
    enum class Errors {
        Discard,   // standard error on /dev/null
        Joined,    // standard error into the same pipe as standard output
        Separate,  // standard error kept in RunResult::errors
    };
    Errors errors = Errors::Discard;
    // 0: no limit. On expiry the program's whole process group gets SIGKILL,
    // so grandchildren it left behind end too; an unfinished last line is
    // dropped.
    int timeoutMs = 0;
    // Lines longer than this are cut; the rest of such a line is skipped.
    size_t maxLine = 65536;
    // Extra "NAME=value" entries; they replace inherited ones of the same name.
    std::vector<std::string> environment;
};

struct RunResult {
    int error = 0;    // errno of the failure to start, ETIMEDOUT on time-out
    int status = -1;  // wait status; -1 when the program never ran
    bool timedOut = false;
    std::string errors;  // standard error (Errors::Separate), its first kMaxErrors bytes

    static constexpr size_t kMaxErrors = 65536;

    bool Exited() const;
    int ExitCode() const;    // -1 unless Exited()
    int Signal() const;      // the ending signal, 0 unless killed by one
    bool Succeeded() const;  // started, not timed out, exited with 0
    // "exit status 3", "killed by signal 9", "timed out", or the start error's text.
    std::string Describe() const;
};

// Runs argv (argv[0] looked up on PATH) in its own process group and hands each
// line of its output (without the line end) to onLine as it arrives; onLine
// returns false to stop reading, after which the group gets SIGTERM. A null
// onLine discards the output. Standard input, output and error are pumped
// together, so large input and large output cannot block each other. The
// program holds no descriptor of ours besides its three standard ones.
RunResult Run(const std::vector<std::string> &argv, const RunOptions &options,
              const std::function<bool(std::string_view)> &onLine);

// Run with standard input and error on /dev/null and no time-out. *status gets
// the wait status. 0, or the errno of the failure to start.
int RunCommand(const std::vector<std::string> &argv, RunAs who,
               const std::function<bool(std::string_view)> &onLine, int *status,
               size_t maxLine = 65536);

// Starts argv in a new session, not waited for and never left a zombie (its
// parent is gone before this returns): for a program that must outlive the
// caller, a restart above all. Standard input, output and error are /dev/null;
// no other descriptor is inherited. 0, or the errno of the failure to start
// (exec failures included).
int StartDetached(const std::vector<std::string> &argv, RunAs who);

// A file for a tool that insists on writing one, created (mode 0600, O_CLOEXEC)
// in kPrivateDirectory (module_paths.h) with the daemon's own identity whatever identity the
// calling thread has taken, and removed when this object ends. Run the tool
// with RunAs::Daemon so that it can reach the file.
class PrivateTempFile {
  public:
    PrivateTempFile() = default;
    ~PrivateTempFile();
    PrivateTempFile(PrivateTempFile &&other) noexcept;
    PrivateTempFile &operator=(PrivateTempFile &&other) noexcept;
    PrivateTempFile(const PrivateTempFile &) = delete;
    PrivateTempFile &operator=(const PrivateTempFile &) = delete;

    // Creates the file, its name starting with stem (letters, digits, "-",
    // "_"). 0 or errno; an earlier file of this object is removed first.
    int Create(std::string_view stem = "zlk");
    // An unnamed file (O_TMPFILE) in the same directory, for when only a
    // descriptor is needed: the caller owns it. -1 with errno set on failure.
    static int OpenAnonymous();

    int fd() const { return fd_; }
    const std::string &path() const { return path_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Removes the file and closes the descriptor now.
    void Remove();

  private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace zlk
