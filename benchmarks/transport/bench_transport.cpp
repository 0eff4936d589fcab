// The policy-server transport under load: one cluster against test policy
// servers on loopback with the AES session cipher, beside a baseline of the
// same framed, encrypted request and reply on one raw connection per thread
// (no pool, no cluster, no statistics), and the resident memory of an agent
// holding 3 servers x 10 pooled connections.
//
// Counters of each throughput case: rps, p50_us and p99_us of the library,
// base_rps, base_p50_us and base_p99_us of the baseline, and ratio
// (rps / base_rps). VQ_BENCH_SECONDS sets the measured time of each phase
// (default 1).

#include <arpa/inet.h>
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
#include "VqHandshake.h"
#include "VqSecretMask.h"
#include "VqServerHandle.h"
#include "VqTestPolicyServer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

const char* const kAgent = "benchagent";
const char* const kSecret = "bench-shared-secret";
const long kAesApiVersion = 0x606; // asks for the AES handshake and cipher
const int kPacketVersion = 1280;
const int kPayloadAttribute = 200;

void PrepareProcess()
{
    setenv("ZXPKIHOME", VQ_BENCH_TOOLKIT_HOME, 0);
    signal(SIGPIPE, SIG_IGN);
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

/* Per-thread latencies in microseconds, merged at the end. */
struct Latencies {
    std::vector<double> samples;
    void Percentiles(double& p50, double& p99)
    {
        p50 = p99 = 0;
        if (samples.empty())
            return;
        std::sort(samples.begin(), samples.end());
        p50 = samples[samples.size() / 2];
        p99 = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    }
};

/* Runs body(thread, packet) on threads threads: a warm-up, then the
   measured phase; requests per second and the latency percentiles. */
template <typename Body>
void RunPhase(int threads, size_t payloadSize, Body body, double& rps, double& p50, double& p99,
              long& failures)
{
    const std::string payload(payloadSize, 'p');
    std::atomic<int> phase{0}; // 0 warm-up, 1 measure, 2 stop
    std::vector<Latencies> latencies(static_cast<size_t>(threads));
    std::vector<long> counts(static_cast<size_t>(threads), 0);
    std::atomic<long> failed{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] {
            CVqAgentTliPacket packet(kPacketVersion);
            latencies[t].samples.reserve(1 << 16);
            for (;;) {
                const int now = phase.load(std::memory_order_relaxed);
                if (now == 2)
                    break;
                BuildRequest(packet, payload);
                const Clock::time_point start = Clock::now();
                const bool ok = body(t, packet);
                const double us =
                    std::chrono::duration<double, std::micro>(Clock::now() - start).count();
                if (!ok)
                    failed.fetch_add(1);
                if (now == 1 && ok) {
                    latencies[t].samples.push_back(us);
                    ++counts[t];
                }
            }
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Clock::time_point start = Clock::now();
    phase = 1;
    std::this_thread::sleep_for(std::chrono::duration<double>(Seconds()));
    phase = 2;
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    for (std::thread& worker : workers)
        worker.join();
    Latencies all;
    long total = 0;
    for (int t = 0; t < threads; ++t) {
        total += counts[t];
        all.samples.insert(all.samples.end(), latencies[t].samples.begin(),
                           latencies[t].samples.end());
    }
    all.Percentiles(p50, p99);
    rps = total / elapsed;
    failures = failed.load();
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
    if (cluster->Enable() != 0) {
        std::fprintf(stderr, "the cluster did not come up\n");
        std::abort();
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
    const size_t payload = static_cast<size_t>(state.range(2));
    InProcessServers servers(serverCount);
    const std::vector<unsigned short> ports = servers.Ports();

    for (auto _ : state) {
        double rps = 0, p50 = 0, p99 = 0, baseRps = 0, baseP50 = 0, baseP99 = 0;
        long failures = 0, baseFailures = 0;
        {
            std::vector<std::unique_ptr<RawConnection>> raw;
            for (int t = 0; t < threads; ++t)
                raw.emplace_back(new RawConnection(ports[static_cast<size_t>(t) % ports.size()]));
            RunPhase(
                threads, payload,
                [&](int t, CVqAgentTliPacket& packet) { return raw[t]->Exchange(packet); },
                baseRps, baseP50, baseP99, baseFailures);
        }
        {
            std::unique_ptr<CVqCluster> cluster = MakeCluster(ports, threads, 1);
            RunPhase(
                threads, payload,
                [&](int, CVqAgentTliPacket& packet) {
                    return cluster->ProcessRequest(packet) == 0;
                },
                rps, p50, p99, failures);
            cluster->Disable();
        }
        state.counters["rps"] = rps;
        state.counters["p50_us"] = p50;
        state.counters["p99_us"] = p99;
        state.counters["base_rps"] = baseRps;
        state.counters["base_p50_us"] = baseP50;
        state.counters["base_p99_us"] = baseP99;
        state.counters["ratio"] = baseRps > 0 ? rps / baseRps : 0;
        state.counters["failures"] = static_cast<double>(failures + baseFailures);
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
        warm->Disable();
    }
    for (auto _ : state) {
        const long before = ResidentBytes();
        std::unique_ptr<CVqCluster> cluster = MakeCluster(ports, 10, 10);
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
