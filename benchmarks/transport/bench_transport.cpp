// The policy-server transport under load: one cluster against test policy
// servers on loopback with the AES session cipher, beside raw clients that
// send the same framed, encrypted requests over pre-opened connections (no
// pool, no cluster, no statistics), and the resident memory of an agent
// holding 3 servers x 10 pooled connections.
//
// Two raw yardsticks: "pinned" gives each thread one connection, thread t to
// server t mod servers; "spread" gives each thread one connection per server
// and sends its consecutive requests round robin over them, thread t
// starting at server t, which is how the cluster's distribution spreads a
// caller. With one server both are the same.
//
// Counters of each throughput case: rps, p50_us and p99_us of the library;
// pinned_rps and spread_rps of the yardsticks; ratio_pinned and
// ratio_spread (rps / yardstick); caller_cpu_us, caller_user_us and
// caller_sys_us: CPU time of the calling threads themselves per request, and
// the same for the spread yardstick (spread_cpu_us ...); cpu_us: CPU time of
// the whole process (servers included) per request. Every side runs on
// caller threads that live across all its slices, the sides take turns in
// short slices (the order turning each round), and the library's pools are
// grown to their steady size before anything is timed. VQ_BENCH_SECONDS
// sets the measured time of each side (default 1); VQ_BENCH_ONLY=library,
// pinned or spread runs one side alone (for a profiler), a list such as
// library,spread those sides.

#include <arpa/inet.h>
#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "VqAgentTliCryptoProvider.h"
#include "VqAgentTliIO.h"
#include "VqAgentTliPacket.h"
#include "VqCluster.h"
#include "VqFips140Mode.h"
#include "VqHandshake.h"
#include "VqProtocol.h"
#include "VqSecretMask.h"
#include "VqServerHandle.h"
#include "VqTestPolicyServer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const char* const kAgent = "benchagent";
const char* const kSecret = "bench-shared-secret";
const long kAesApiVersion = 0x606; // asks for the AES handshake and cipher
const int kPayloadAttribute = 200;

void PrepareProcess()
{
    setenv("ZXPKIHOME", VQ_BENCH_TOOLKIT_HOME, 0);
    signal(SIGPIPE, SIG_IGN);
    /* As an agent's initialisation does: digests need a settled mode. */
    CVqFips140Mode::resolveSetting();
}

double Seconds()
{
    const char* text = getenv("VQ_BENCH_SECONDS");
    const double seconds = text ? atof(text) : 1.0;
    return seconds > 0 ? seconds : 1.0;
}

/* Test policy servers in this process, quiet, answering every request. */
class InProcessServers {
public:
    explicit InProcessServers(int count)
    {
        for (int i = 0; i < count; ++i) {
            VqTestServerConfig config;
            config.secrets.Set(kAgent, kSecret, "", 1700000000);
            config.quiet = true;
            config.maxConnections = 128;
            m_servers.emplace_back(new CVqTestPolicyServer(config));
            std::string error;
            if (!m_servers.back()->Start(error)) {
                std::fprintf(stderr, "test policy server: %s\n", error.c_str());
                std::abort();
            }
        }
    }
    long Handshakes() const
    {
        long total = 0;
        for (const auto& server : m_servers)
            total += server->Counters().Handshakes();
        return total;
    }
    long RequestsAt(size_t i) const { return m_servers[i]->Counters().Requests(1); }
    size_t Count() const { return m_servers.size(); }
    std::vector<unsigned short> Ports() const
    {
        std::vector<unsigned short> ports;
        for (const auto& server : m_servers)
            ports.push_back(server->Port());
        return ports;
    }

private:
    std::vector<std::unique_ptr<CVqTestPolicyServer>> m_servers;
};

/* Fills packet with one request of code 1 carrying payload. */
void BuildRequest(CVqAgentTliPacket& packet, const std::string& payload)
{
    if (packet.GetDirection() != CVqSerializable::DIR_WRITE)
        packet.SetDirection(CVqSerializable::DIR_WRITE);
    packet.ResetRespAttrs();
    packet.SetReqAttr(kPayloadAttribute, payload.data(), static_cast<int>(payload.size()));
    packet.SetHdr(kAesApiVersion, 1);
}

/* What the measured slices of one side add up to. */
struct SideTotals {
    long requests = 0;
    long failures = 0;
    double seconds = 0;
    double cpuSeconds = 0;         /* the whole process */
    double callerUser = 0;         /* the calling threads, user time */
    double callerSystem = 0;       /* the calling threads, system time */
    std::vector<double> latencies; /* microseconds */

    double Rps() const { return seconds > 0 ? requests / seconds : 0; }
    double PerRequest(double total) const { return requests > 0 ? total * 1e6 / requests : 0; }
    double Percentile(int percent)
    {
        if (latencies.empty())
            return 0;
        std::sort(latencies.begin(), latencies.end());
        return latencies[std::min(latencies.size() - 1, latencies.size() * percent / 100)];
    }
};

/* Whether the side named runs (VQ_BENCH_ONLY unset runs all). */
bool Runs(const char* side)
{
    const char* only = getenv("VQ_BENCH_ONLY");
    if (!only || !*only)
        return true;
    const std::string list = std::string(",") + only + ",";
    return list.find(std::string(",") + side + ",") != std::string::npos;
}

double ProcessCpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

/* The calling thread's own user and system time in seconds. */
void ThreadCpu(double& user, double& system)
{
    rusage usage;
    getrusage(RUSAGE_THREAD, &usage);
    user = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
    system = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

/* One side's caller threads: started once, they run every slice of the
   side, so a thread keeps its connections (and the pool its hints) from
   one slice to the next. body(thread, packet) carries one request. */
class CallerThreads {
public:
    typedef std::function<bool(int, CVqAgentTliPacket&)> Body;

    CallerThreads(int threads, const std::string& payload, Body body)
        : m_payload(payload), m_body(std::move(body)), m_slots(static_cast<size_t>(threads))
    {
        for (int t = 0; t < threads; ++t)
            m_threads.emplace_back([this, t] { Run(t); });
    }

    ~CallerThreads()
    {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_quit = true;
        }
        m_start.notify_all();
        for (std::thread& thread : m_threads)
            thread.join();
    }

    /* Runs one slice of seconds; with totals it is measured into them,
       otherwise it only warms up. */
    void Slice(double seconds, SideTotals* totals)
    {
        const double cpuStart = ProcessCpuSeconds();
        const Clock::time_point start = Clock::now();
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_stop = false;
            m_running = static_cast<int>(m_threads.size());
            ++m_generation;
        }
        m_start.notify_all();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        m_stop = true;
        {
            std::unique_lock<std::mutex> hold(m_lock);
            m_done.wait(hold, [this] { return m_running == 0; });
        }
        if (!totals)
            return;
        totals->seconds += std::chrono::duration<double>(Clock::now() - start).count();
        totals->cpuSeconds += ProcessCpuSeconds() - cpuStart;
        for (Slot& slot : m_slots) {
            totals->requests += static_cast<long>(slot.latencies.size());
            totals->failures += slot.failures;
            totals->callerUser += slot.user;
            totals->callerSystem += slot.system;
            totals->latencies.insert(totals->latencies.end(), slot.latencies.begin(),
                                     slot.latencies.end());
        }
    }

private:
    struct Slot {
        std::vector<double> latencies;
        long failures = 0;
        double user = 0, system = 0;
    };

    void Run(int t)
    {
        CVqAgentTliPacket packet(VQ_PACKET_VERSION);
        Slot& slot = m_slots[static_cast<size_t>(t)];
        slot.latencies.reserve(1 << 16);
        long seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> hold(m_lock);
                m_start.wait(hold, [&] { return m_quit || m_generation != seen; });
                if (m_quit)
                    return;
                seen = m_generation;
            }
            slot.latencies.clear();
            slot.failures = 0;
            double user0, system0, user1, system1;
            ThreadCpu(user0, system0);
            while (!m_stop.load(std::memory_order_relaxed)) {
                BuildRequest(packet, m_payload);
                const Clock::time_point sent = Clock::now();
                const bool ok = m_body(t, packet);
                const double us =
                    std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
                if (ok)
                    slot.latencies.push_back(us);
                else
                    ++slot.failures;
            }
            ThreadCpu(user1, system1);
            slot.user = user1 - user0;
            slot.system = system1 - system0;
            {
                std::lock_guard<std::mutex> hold(m_lock);
                --m_running;
            }
            m_done.notify_all();
        }
    }

    const std::string m_payload;
    Body m_body;
    std::vector<Slot> m_slots;
    std::vector<std::thread> m_threads;
    std::mutex m_lock;
    std::condition_variable m_start, m_done;
    std::atomic<bool> m_stop{false};
    bool m_quit = false;
    long m_generation = 0;
    int m_running = 0;
};

std::array<char, 256> MaskedSecret()
{
    std::array<char, 256> field{};
    std::strncpy(field.data(), kSecret, field.size() - 1);
    VqMaskSharedSecret(reinterpret_cast<unsigned char*>(field.data()), field.size(), kAgent);
    return field;
}

/* A cluster over the ports: every server may hold a connection per thread. */
std::unique_ptr<CVqCluster> MakeCluster(const std::vector<unsigned short>& ports,
                                        int maxConnections, int minConnections)
{
    std::unique_ptr<CVqCluster> cluster(new CVqCluster());
    cluster->Init(static_cast<int>(ports.size()), 0);
    std::array<char, 256> masked = MaskedSecret();
    for (unsigned short port : ports) {
        char host[] = "127.0.0.1";
        cluster->AddServer(host, port, kAgent, masked.data(), nullptr, maxConnections,
                           minConnections, 1, 5, kAesApiVersion, false, 0, 0, -1);
    }
    std::memset(masked.data(), 0, masked.size());
    const int enabled = cluster->Enable();
    if (enabled != 0) {
        std::fprintf(stderr, "the cluster did not come up: Enable returned %d\n", enabled);
        return nullptr;
    }
    cluster->StateTransition(CVqCluster::DISABLED, CVqCluster::ACTIVE);
    return cluster;
}

/* One raw connection: connect, handshake, then framed encrypted requests
   exactly as a pooled connection carries them. */
class RawConnection {
public:
    explicit RawConnection(unsigned short port)
        : m_send(CVqTliBuffer::kMaxAllowedSize, CVqTliBuffer::kMinBlockSize),
          m_receive(CVqTliBuffer::kMaxAllowedSize, CVqTliBuffer::kMinBlockSize)
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        char newSecret[VQ_HANDSHAKE_SECRET_SIZE] = {};
        long newTime = 0;
        if (::connect(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            VqAgentTli_TCPClientHandshake(&m_socket, &m_cipher, kAesApiVersion, kAgent, kSecret,
                                          newSecret, &newTime) != VQ_HANDSHAKE_OK) {
            std::fprintf(stderr, "raw connection failed\n");
            std::abort();
        }
    }
    ~RawConnection() { ::close(m_socket); }

    bool Exchange(CVqTliBuffer& packet)
    {
        long sealed = 0;
        if (m_cipher.Encrypt(packet.GetDataLength(), packet.GetBuffer(), m_send, &sealed) !=
                CVqAgentTliCryptoProvider::CRYPT_OK ||
            sealed <= 0)
            return false;
        if (VqAgentTli_TCPSendMsg(&m_socket, m_send.GetBuffer(), static_cast<int>(sealed)) < 0)
            return false;
        const int received = VqAgentTli_TCPReceiveBuf(&m_socket, &m_receive, 5);
        if (received <= 0)
            return false;
        long plain = 0;
        if (m_cipher.Decrypt(received, m_receive.GetBuffer(), packet, &plain) !=
                CVqAgentTliCryptoProvider::CRYPT_OK ||
            plain <= 0)
            return false;
        packet.SetDataLength(plain);
        return true;
    }

private:
    int m_socket = -1;
    CVqAgentTliCryptoProvider m_cipher;
    CVqTliBuffer m_send;
    CVqTliBuffer m_receive;
};

int OpenConnections(CVqCluster& cluster)
{
    int connections = 0;
    for (CVqServerHandle* server : cluster.m_Servers)
        connections += server->GetOpenCount();
    return connections;
}

void BM_ClusterVsRawConnection(benchmark::State& state)
{
    PrepareProcess();
    const int threads = static_cast<int>(state.range(0));
    const int serverCount = static_cast<int>(state.range(1));
    const std::string payload(static_cast<size_t>(state.range(2)), 'p');
    InProcessServers servers(serverCount);
    const std::vector<unsigned short> ports = servers.Ports();
    const bool library = Runs("library"), pinned = Runs("pinned");
    /* With one server the spread yardstick is the pinned one. */
    const bool spread = serverCount > 1 && Runs("spread");
    /* The sides take turns in short slices, so a change in the machine's
       load between them cannot pass for a difference. */
    const int kRounds = 5;
    const double slice = Seconds() / kRounds;

    for (auto _ : state) {
        /* pinned: thread t on server t mod servers; spread: one connection
           per server for each thread, thread t starting at server t. */
        std::vector<std::unique_ptr<RawConnection>> pinnedRaw;
        std::vector<std::vector<std::unique_ptr<RawConnection>>> spreadRaw;
        std::vector<size_t> next(static_cast<size_t>(threads), 0);
        for (int t = 0; t < threads; ++t) {
            if (pinned)
                pinnedRaw.emplace_back(
                    new RawConnection(ports[static_cast<size_t>(t) % ports.size()]));
            if (spread) {
                spreadRaw.emplace_back();
                for (unsigned short port : ports)
                    spreadRaw.back().emplace_back(new RawConnection(port));
                next[static_cast<size_t>(t)] = static_cast<size_t>(t) % ports.size();
            }
        }
        std::unique_ptr<CVqCluster> cluster;
        if (library && !(cluster = MakeCluster(ports, threads, 1))) {
            state.SkipWithError("the cluster did not come up");
            break;
        }
        std::unique_ptr<CallerThreads> librarySide, pinnedSide, spreadSide;
        if (library)
            librarySide.reset(new CallerThreads(threads, payload, [&](int, CVqAgentTliPacket& p) {
                return cluster->ProcessRequest(p) == 0;
            }));
        if (pinned)
            pinnedSide.reset(new CallerThreads(threads, payload, [&](int t, CVqAgentTliPacket& p) {
                return pinnedRaw[static_cast<size_t>(t)]->Exchange(p);
            }));
        if (spread)
            spreadSide.reset(new CallerThreads(threads, payload, [&](int t, CVqAgentTliPacket& p) {
                size_t& i = next[static_cast<size_t>(t)];
                RawConnection& raw = *spreadRaw[static_cast<size_t>(t)][i];
                i = (i + 1) % ports.size();
                return raw.Exchange(p);
            }));

        /* Warm-up: the pools grow until a slice adds no connection. */
        if (pinnedSide)
            pinnedSide->Slice(0.1, nullptr);
        if (spreadSide)
            spreadSide->Slice(0.1, nullptr);
        if (librarySide) {
            int grown = -1;
            for (int i = 0; i < 20 && grown != OpenConnections(*cluster); ++i) {
                grown = OpenConnections(*cluster);
                librarySide->Slice(0.1, nullptr);
            }
        }
        const long handshakesBefore = servers.Handshakes();
        std::vector<long> reqBefore;
        for (size_t i = 0; i < servers.Count(); ++i)
            reqBefore.push_back(servers.RequestsAt(i));
        SideTotals lib, pin, spr;
        /* The order of the sides turns with each round, so that none of
           them always runs right after the same other one. */
        struct Turn {
            CallerThreads* side;
            SideTotals* totals;
        };
        const Turn turns[] = {{pinnedSide.get(), &pin}, {spreadSide.get(), &spr},
                              {librarySide.get(), &lib}};
        const int kSides = static_cast<int>(sizeof turns / sizeof turns[0]);
        for (int round = 0; round < kRounds; ++round)
            for (int i = 0; i < kSides; ++i) {
                const Turn& turn = turns[(round + i) % kSides];
                if (turn.side)
                    turn.side->Slice(slice, turn.totals);
            }
        /* Requests each server answered while measuring, all sides run
           together (VQ_BENCH_ONLY=library shows how the library spread them). */
        for (size_t i = 0; i < servers.Count(); ++i)
            state.counters["srv" + std::to_string(i)] =
                static_cast<double>(servers.RequestsAt(i) - reqBefore[i]);
        librarySide.reset();
        pinnedSide.reset();
        spreadSide.reset();
        int connections = 0;
        if (cluster) {
            connections = OpenConnections(*cluster);
            cluster->Disable();
        }
        const SideTotals& yard = spread ? spr : pin;

        state.counters["rps"] = lib.Rps();
        state.counters["p50_us"] = lib.Percentile(50);
        state.counters["p99_us"] = lib.Percentile(99);
        state.counters["pinned_rps"] = pin.Rps();
        state.counters["spread_rps"] = yard.Rps();
        state.counters["ratio_pinned"] = pin.Rps() > 0 ? lib.Rps() / pin.Rps() : 0;
        state.counters["ratio_spread"] = yard.Rps() > 0 ? lib.Rps() / yard.Rps() : 0;
        state.counters["caller_cpu_us"] = lib.PerRequest(lib.callerUser + lib.callerSystem);
        state.counters["caller_user_us"] = lib.PerRequest(lib.callerUser);
        state.counters["caller_sys_us"] = lib.PerRequest(lib.callerSystem);
        state.counters["spread_cpu_us"] = yard.PerRequest(yard.callerUser + yard.callerSystem);
        state.counters["spread_user_us"] = yard.PerRequest(yard.callerUser);
        state.counters["spread_sys_us"] = yard.PerRequest(yard.callerSystem);
        state.counters["cpu_ratio"] = yard.callerUser + yard.callerSystem > 0
                                          ? lib.PerRequest(lib.callerUser + lib.callerSystem) /
                                                yard.PerRequest(yard.callerUser + yard.callerSystem)
                                          : 0;
        /* CPU time of the whole process (servers included) per request. */
        state.counters["cpu_us"] = lib.PerRequest(lib.cpuSeconds);
        state.counters["failures"] =
            static_cast<double>(lib.failures + pin.failures + spr.failures);
        /* Connections the pools grew to, and handshakes while measuring. */
        state.counters["connections"] = connections;
        state.counters["handshakes"] = static_cast<double>(servers.Handshakes() - handshakesBefore);
    }
}

BENCHMARK(BM_ClusterVsRawConnection)
    ->ArgNames({"threads", "servers", "bytes"})
    ->ArgsProduct({{1, 4, 16}, {1, 3}, {200, 16384}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

/* Resident set size in bytes. */
long ResidentBytes()
{
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (!statm)
        return 0;
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(statm);
    return resident * sysconf(_SC_PAGESIZE);
}

/* A test policy server program in a process of its own, so that only the
   agent's memory is measured. */
class ServerProcess {
public:
    ServerProcess()
    {
        int out[2];
        if (pipe(out) != 0)
            std::abort();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string program = VQ_BENCH_SERVER_PROGRAM;
        std::vector<std::string> args = {program, "--port",   "0",     "--agent",
                                         kAgent,  "--secret", kSecret, "--quiet"};
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(&arg[0]);
        argv.push_back(nullptr);
        if (posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
            std::abort();
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        FILE* text = fdopen(out[0], "r");
        unsigned port = 0;
        if (!text || std::fscanf(text, "listening on %u", &port) != 1)
            std::abort();
        std::fclose(text);
        m_port = static_cast<unsigned short>(port);
    }
    ~ServerProcess()
    {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    unsigned short Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    unsigned short m_port = 0;
};

void BM_ResidentMemoryOf3x10Connections(benchmark::State& state)
{
    PrepareProcess();
    ServerProcess a, b, c;
    const std::vector<unsigned short> ports = {a.Port(), b.Port(), c.Port()};
    {
        // Loads the toolkit and warms the allocator outside the measurement.
        std::unique_ptr<CVqCluster> warm = MakeCluster({ports[0]}, 1, 1);
        if (!warm) {
            state.SkipWithError("the cluster did not come up");
            return;
        }
        warm->Disable();
    }
    for (auto _ : state) {
        /* Memory freed by earlier cases would otherwise be reused unseen. */
        malloc_trim(0);
        const long before = ResidentBytes();
        std::unique_ptr<CVqCluster> cluster = MakeCluster(ports, 10, 10);
        if (!cluster) {
            state.SkipWithError("the cluster did not come up");
            break;
        }
        int open = 0;
        for (CVqServerHandle* server : cluster->m_Servers)
            open += server->GetOpenCount();
        const long after = ResidentBytes();
        state.counters["connections"] = open;
        state.counters["rss_delta_kib"] = static_cast<double>(after - before) / 1024.0;
        state.counters["kib_per_connection"] =
            open > 0 ? static_cast<double>(after - before) / 1024.0 / open : 0;
        cluster->Disable();
    }
}

BENCHMARK(BM_ResidentMemoryOf3x10Connections)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
