// The policy-server transport under load: one cluster against test policy
// servers on loopback with the AES session cipher, beside a baseline of the
// same framed, encrypted request and reply on one raw connection per thread
// (no pool, no cluster, no statistics), and the resident memory of an agent
// holding 3 servers x 10 pooled connections.
//
// Counters of each throughput case: rps, p50_us and p99_us of the library,
// base_rps, base_p50_us and base_p99_us of the baseline, and ratio
// (rps / base_rps). VQ_BENCH_SECONDS sets the measured time of each phase
// (default 1); VQ_BENCH_ONLY=library or baseline runs one side alone (for a
// profiler).

#include <arpa/inet.h>
#include <malloc.h>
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
    double cpuSeconds = 0;
    std::vector<double> latencies; /* microseconds */

    double Rps() const { return seconds > 0 ? requests / seconds : 0; }
    double CpuPerRequest() const { return requests > 0 ? cpuSeconds * 1e6 / requests : 0; }
    double Percentile(int percent)
    {
        if (latencies.empty())
            return 0;
        std::sort(latencies.begin(), latencies.end());
        return latencies[std::min(latencies.size() - 1, latencies.size() * percent / 100)];
    }
};

/* Whether the side named runs (VQ_BENCH_ONLY unset runs both). */
bool Runs(const char* side)
{
    const char* only = getenv("VQ_BENCH_ONLY");
    return !only || !*only || std::strcmp(only, side) == 0;
}

double ProcessCpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

/* Runs body(thread, packet) on threads threads for seconds; with totals,
   the slice is measured into them, otherwise it only warms up. */
template <typename Body>
void RunSlice(int threads, const std::string& payload, Body body, double seconds,
              SideTotals* totals)
{
    std::atomic<bool> stop{false};
    std::vector<std::vector<double>> latencies(static_cast<size_t>(threads));
    std::vector<long> failures(static_cast<size_t>(threads), 0);
    std::vector<std::thread> workers;
    const Clock::time_point start = Clock::now();
    const double cpuStart = ProcessCpuSeconds();
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            CVqAgentTliPacket packet(VQ_PACKET_VERSION);
            latencies[t].reserve(1 << 15);
            while (!stop.load(std::memory_order_relaxed)) {
                BuildRequest(packet, payload);
                const Clock::time_point sent = Clock::now();
                const bool ok = body(t, packet);
                const double us =
                    std::chrono::duration<double, std::micro>(Clock::now() - sent).count();
                if (ok)
                    latencies[t].push_back(us);
                else
                    ++failures[t];
            }
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    for (std::thread& worker : workers)
        worker.join();
    if (!totals)
        return;
    totals->seconds += std::chrono::duration<double>(Clock::now() - start).count();
    totals->cpuSeconds += ProcessCpuSeconds() - cpuStart;
    for (int t = 0; t < threads; ++t) {
        totals->requests += static_cast<long>(latencies[t].size());
        totals->failures += failures[t];
        totals->latencies.insert(totals->latencies.end(), latencies[t].begin(),
                                 latencies[t].end());
    }
}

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

void BM_ClusterVsRawConnection(benchmark::State& state)
{
    PrepareProcess();
    const int threads = static_cast<int>(state.range(0));
    const int serverCount = static_cast<int>(state.range(1));
    const std::string payload(static_cast<size_t>(state.range(2)), 'p');
    InProcessServers servers(serverCount);
    const std::vector<unsigned short> ports = servers.Ports();
    const bool baseline = Runs("baseline"), library = Runs("library");
    /* The two sides take turns in short slices, so a change in the
       machine's load between them cannot pass for a difference. */
    const int kRounds = 5;
    const double slice = Seconds() / kRounds;

    for (auto _ : state) {
        std::vector<std::unique_ptr<RawConnection>> raw;
        if (baseline)
            for (int t = 0; t < threads; ++t)
                raw.emplace_back(new RawConnection(ports[static_cast<size_t>(t) % ports.size()]));
        std::unique_ptr<CVqCluster> cluster;
        if (library && !(cluster = MakeCluster(ports, threads, 1))) {
            state.SkipWithError("the cluster did not come up");
            break;
        }
        auto rawSide = [&](int t, CVqAgentTliPacket& packet) { return raw[t]->Exchange(packet); };
        auto librarySide = [&](int, CVqAgentTliPacket& packet) {
            return cluster->ProcessRequest(packet) == 0;
        };

        SideTotals base, lib;
        if (baseline)
            RunSlice(threads, payload, rawSide, 0.2, nullptr);
        if (library)
            RunSlice(threads, payload, librarySide, 0.2, nullptr); // grows the pools
        const long handshakesBefore = servers.Handshakes();
        for (int round = 0; round < kRounds; ++round) {
            if (baseline)
                RunSlice(threads, payload, rawSide, slice, &base);
            if (library)
                RunSlice(threads, payload, librarySide, slice, &lib);
        }
        int connections = 0;
        if (cluster) {
            for (CVqServerHandle* server : cluster->m_Servers)
                connections += server->GetOpenCount();
            cluster->Disable();
        }

        state.counters["rps"] = lib.Rps();
        state.counters["p50_us"] = lib.Percentile(50);
        state.counters["p99_us"] = lib.Percentile(99);
        state.counters["base_rps"] = base.Rps();
        state.counters["base_p50_us"] = base.Percentile(50);
        state.counters["base_p99_us"] = base.Percentile(99);
        state.counters["ratio"] = base.Rps() > 0 ? lib.Rps() / base.Rps() : 0;
        /* CPU time of the whole process (servers included) per request. */
        state.counters["cpu_us"] = lib.CpuPerRequest();
        state.counters["base_cpu_us"] = base.CpuPerRequest();
        state.counters["failures"] = static_cast<double>(lib.failures + base.failures);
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
        std::vector<std::string> args = {program, "--port", "0", "--agent", kAgent,
                                          "--secret", kSecret, "--quiet"};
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
