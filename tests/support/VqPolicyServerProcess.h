/*
 * Starts a server as a child and controls it through its pid and a pipe: Spawn stores both,
 * ReadPort takes the announced port from the pipe, and StopWith signals the child and collects its
 * status. Spawn has to come first, since the others work on what it stored.
 */
#ifndef VQ_POLICY_SERVER_PROCESS_H
#define VQ_POLICY_SERVER_PROCESS_H

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

/* The vq-test-policy-server program of the build (VQ_BUILD_DIR) as a child
   process, its stdout on a pipe; killed at the end unless it was stopped. */
class VqPolicyServerProcess {
public:
    VqPolicyServerProcess() = default;
    /* A copy would kill the same child and close the same descriptor a second time. */
    VqPolicyServerProcess(const VqPolicyServerProcess&) = delete;
    VqPolicyServerProcess& operator=(const VqPolicyServerProcess&) = delete;
    ~VqPolicyServerProcess()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_stdout >= 0)
            ::close(m_stdout);
    }

    bool Spawn(const std::vector<std::string>& arguments)
    {
        const char* build = std::getenv("VQ_BUILD_DIR");
        if (build == nullptr)
            return false;
        const std::string program = std::string(build) + "/bin/vq-test-policy-server";
        /* The pointers borrow from program and arguments, which both outlive the posix_spawn call. */
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : arguments)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        int out[2];
        if (::pipe(out) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        /* With the parent's write end closed, ReadPort gets end of file once the child is gone
           instead of waiting out its deadline. */
        m_stdout = out[0];
        return rc == 0;
    }

    /* The port of the "listening on <port>" line, 0 when none came. */
    unsigned short ReadPort()
    {
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        /* Reading single bytes leaves whatever follows the newline in the pipe, and the 100 ms
           polls let the deadline be checked while the child is silent. */
        while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd wait = {m_stdout, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0)
                continue;
            char c;
            if (::read(m_stdout, &c, 1) != 1)
                break;
            line += c;
        }
        const std::string prefix = "listening on ";
        if (line.compare(0, prefix.size(), prefix) != 0)
            return 0;
        /* "listening on 40123" gives 40123, as atoi stops at the newline. */
        return static_cast<unsigned short>(std::atoi(line.c_str() + prefix.size()));
    }

    /* The exit status after a signal, -1 when the program did not end. */
    int StopWith(int signalNumber)
    {
        ::kill(m_pid, signalNumber);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        int status = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                /* The child is reaped and its pid may be reused, so the destructor must not signal
                   it. */
                m_pid = -1;
                /* Death by a signal is reported as 128 plus its number, so SIGKILL (9) gives 137. */
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            ::usleep(10000);
        }
        /* m_pid is kept here, which leaves the kill and the reaping to the destructor. */
        return -1;
    }

    pid_t m_pid = -1;
    int m_stdout = -1;
};

#endif
