#include "VqGraphicalPrompt.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "VqPassphraseLimits.h"
#include "VqBoundedRead.h"
#include "VqSecureZero.h"

extern char** environ;

namespace {

const char kProgram[] = "java";
const char kArchive[] = "pin.jar";
const char kMainClass[] = "PromptPIN";
const char kFifoPrefix[] = "/tmp/.pinfo";
constexpr int kPollStepMs = 20;

// The FIFO the program answers through, named after this process as the
// program expects. Made private to this user; the object opened is checked
// to be that FIFO, so no link or other file planted under the name is read.
class AnswerFifo {
public:
    AnswerFifo() : m_path(kFifoPrefix + std::to_string(getpid())) {}
    ~AnswerFifo()
    {
        if (m_fd >= 0)
            close(m_fd);
        if (m_made)
            unlink(m_path.c_str());
    }
    AnswerFifo(const AnswerFifo&) = delete;
    AnswerFifo& operator=(const AnswerFifo&) = delete;

    bool open()
    {
        if (unlink(m_path.c_str()) != 0 && errno != ENOENT)
            return false;
        if (mkfifo(m_path.c_str(), S_IRUSR | S_IWUSR) != 0)
            return false;
        m_made = true;
        m_fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (m_fd < 0)
            return false;
        struct stat info = {};
        return fstat(m_fd, &info) == 0 && S_ISFIFO(info.st_mode) && info.st_uid == geteuid() &&
               (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
    }

    // Closes and removes the FIFO this object made: true when it is gone.
    bool remove()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
        if (!m_made)
            return true;
        m_made = false;
        return unlink(m_path.c_str()) == 0;
    }

    int fd() const { return m_fd; }

private:
    std::string m_path;
    int m_fd = -1;
    bool m_made = false;
};

// Runs the program with its arguments, no shell; signals it may rely on
// are back at their defaults.
bool spawnPrompt(const std::string& archive, pid_t* child)
{
    const std::string pid = std::to_string(getpid());
    char* const argv[] = {const_cast<char*>(kProgram), const_cast<char*>("-cp"),
                          const_cast<char*>(archive.c_str()), const_cast<char*>(kMainClass),
                          const_cast<char*>(pid.c_str()), nullptr};
    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0)
        return false;
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const int rc = posix_spawnp(child, kProgram, nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    return rc == 0;
}

// Reads what is available from the FIFO into buffer. Returns false on an
// error or an answer that does not fit; *end tells the writer is gone.
bool drain(int fd, char* buffer, int size, int* length, bool* end)
{
    *end = false;
    for (;;) {
        unsigned char c = 0;
        const ssize_t got = read(fd, &c, 1);
        if (got == 1) {
            if (*length + 1 >= size)
                return false;
            buffer[(*length)++] = static_cast<char>(c);
            continue;
        }
        if (got == 0) {
            *end = true;
            return true;
        }
        if (errno == EINTR)
            continue;
        return errno == EAGAIN || errno == EWOULDBLOCK;
    }
}

// Collects the answer while the program runs, until it has exited and its
// end of the FIFO is closed, or the time-out passes (the program is then
// killed). true for a complete answer and exit status 0.
bool collect(pid_t child, int fd, char* buffer, int size)
{
    const VqDeadline deadline(VqGetPassphraseTimeouts().promptMs);
    int length = 0;
    bool exited = false;
    bool lost = false;
    int status = 0;
    bool ok = true;
    for (;;) {
        if (!exited) {
            const pid_t done = waitpid(child, &status, WNOHANG);
            if (done == child) {
                exited = true;
            } else if (done < 0 && errno != EINTR) {
                // Reaped elsewhere (SIGCHLD ignored by the host): the id is
                // no longer ours to signal.
                lost = true;
                ok = false;
                break;
            }
        }
        bool end = false;
        ok = drain(fd, buffer, size, &length, &end);
        if (!ok || (exited && end))
            break;
        if (deadline.passed()) {
            ok = false;
            break;
        }
        // Before the program opens the FIFO, and after it closed it while
        // still running, there is nothing to wait for on the FIFO itself.
        pollfd p = {fd, POLLIN, 0};
        poll(end ? nullptr : &p, end ? 0 : 1, kPollStepMs);
    }
    if (!exited && !lost) {
        kill(child, SIGKILL);
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        ok = false;
    }
    buffer[length] = '\0';
    return ok && exited && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::string VqFindPromptArchive()
{
    const char* list = getenv("LD_LIBRARY_PATH");
    if (list == nullptr)
        return std::string();
    const std::string entries(list);
    std::string::size_type start = 0;
    while (start <= entries.size()) {
        std::string::size_type stop = entries.find(':', start);
        if (stop == std::string::npos)
            stop = entries.size();
        const std::string dir = entries.substr(start, stop - start);
        if (!dir.empty() && dir[0] == '/') {
            const std::string archive = dir + "/" + kArchive;
            struct stat info = {};
            if (stat(archive.c_str(), &info) == 0 && S_ISREG(info.st_mode))
                return archive;
        }
        start = stop + 1;
    }
    return std::string();
}

bool VqGraphicalPassphrase(char* buffer, int size)
{
    if (buffer == nullptr || size < 1)
        return false;
    const std::size_t bytes = static_cast<std::size_t>(size);
    VqSecureZero(buffer, bytes);

    bool ok = false;
    {
        AnswerFifo fifo;
        const std::string archive = fifo.open() ? VqFindPromptArchive() : std::string();
        pid_t child = -1;
        if (!archive.empty() && spawnPrompt(archive, &child))
            ok = collect(child, fifo.fd(), buffer, size);
        ok = fifo.remove() && ok;
    }
    if (!ok)
        VqSecureZero(buffer, bytes);
    return ok;
}
