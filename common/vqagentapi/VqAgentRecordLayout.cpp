/* The exported records are shared with callers built elsewhere: their
   layout must not move. */
#include <cstddef>

#include "VqAgentAPI.h"

// These are compile-time checks, so a moved field stops the build. The server record is a 256-byte
// block followed by eleven 8-byte steps: 256 + 88 = 344, with clusterNumber at 336 starting the
// last eight bytes.
static_assert(sizeof(Vq_AgentApi_Server_s) == 256 + 11 * 8, "server record size");
static_assert(offsetof(Vq_AgentApi_Server_s, minConnections) == 256, "server record layout");
static_assert(offsetof(Vq_AgentApi_Server_s, clusterNumber) == 256 + 10 * 8, "server record layout");

// agentName and sharedSecret span 256 bytes each, 8 to 264 and 264 to 520. The secret code copies
// 256 bytes from such a field without looking for a terminator, so a shorter field would make it
// read into the next one.
static_assert(offsetof(Vq_AgentApi_Init_s, version) == 0, "init record layout");
static_assert(offsetof(Vq_AgentApi_Init_s, agentName) == 8, "init record layout");
static_assert(offsetof(Vq_AgentApi_Init_s, sharedSecret) == 264, "init record layout");
static_assert(offsetof(Vq_AgentApi_Init_s, failOverThreshold) == 520, "init record layout");
static_assert(offsetof(Vq_AgentApi_Init_s, serverCount) == 528, "init record layout");
static_assert(offsetof(Vq_AgentApi_Init_s, roundRobin) == 536, "init record layout");
static_assert(offsetof(Vq_AgentApi_Init_s, dnsLookupInterval) == 544, "init record layout");
static_assert(offsetof(Vq_AgentApi_Init_s, servers) == 552, "init record layout");
static_assert(sizeof(Vq_AgentApi_Init_s) == 560, "init record size");

static_assert(offsetof(Vq_AgentApi_Handle_s, failOverThreshold) == 8, "handle layout");
static_assert(offsetof(Vq_AgentApi_Handle_s, headerVersion) == 16, "handle layout");
static_assert(offsetof(Vq_AgentApi_Handle_s, connectionApiStarted) == 24, "handle layout");
// The name follows the one-byte flag at 24 directly, without an alignment gap.
static_assert(offsetof(Vq_AgentApi_Handle_s, defaultAgentName) == 25, "handle layout");
static_assert(offsetof(Vq_AgentApi_Handle_s, manager) == 288, "handle layout");
static_assert(offsetof(Vq_AgentApi_Handle_s, keys) == 296, "handle layout");
static_assert(offsetof(Vq_AgentApi_Handle_s, profiling) == 304, "handle layout");
static_assert(offsetof(Vq_AgentApi_Handle_s, keyUpdate) == 312, "handle layout");
// 352 - 312 leaves 40 bytes for the keyUpdate mutex, the size of pthread_mutex_t on x86-64 Linux;
// a larger mutex would move guid and fail here.
static_assert(offsetof(Vq_AgentApi_Handle_s, guid) == 352, "handle layout");
static_assert(offsetof(Vq_AgentApi_Handle_s, agentIdFile) == 868, "handle layout");
static_assert(offsetof(Vq_AgentApi_Handle_s, addressList) == 3946, "handle layout");
static_assert(offsetof(Vq_AgentApi_Handle_s, heartbeatHours) == 4080, "handle layout");
static_assert(offsetof(Vq_AgentApi_Handle_s, heartbeat) == 4088, "handle layout");

static_assert(offsetof(Vq_AgentApi_ResourceContext_s, server) == 256, "context layout");
static_assert(offsetof(Vq_AgentApi_ResourceContext_s, action) == 512, "context layout");
static_assert(offsetof(Vq_AgentApi_ResourceContext_s, resource) == 768, "context layout");
// From resource to the end there are 8960 - 768 = 8192 bytes.
static_assert(sizeof(Vq_AgentApi_ResourceContext_s) == 8960, "context size");

static_assert(offsetof(Vq_AgentApi_Realm_s, realmId) == 64, "realm layout");
static_assert(offsetof(Vq_AgentApi_Realm_s, realmName) == 128, "realm layout");
static_assert(offsetof(Vq_AgentApi_Realm_s, realmFlags) == 384, "realm layout");
// sizeof does not evaluate its operand, so the null pointer is not dereferenced. The offsets 384
// and 392 alone would also fit a narrower field with padding behind it.
static_assert(sizeof(((Vq_AgentApi_Realm_s*)nullptr)->realmFlags) == 8, "realm flags are 64-bit");
static_assert(offsetof(Vq_AgentApi_Realm_s, realmText) == 392, "realm layout");
static_assert(sizeof(Vq_AgentApi_Realm_s) == 8584, "realm size");

static_assert(offsetof(Vq_AgentApi_UserCredentials_s, userName) == 4, "credentials layout");
static_assert(offsetof(Vq_AgentApi_UserCredentials_s, password) == 260, "credentials layout");
static_assert(offsetof(Vq_AgentApi_UserCredentials_s, credentialText1) == 4356, "credentials layout");
static_assert(offsetof(Vq_AgentApi_UserCredentials_s, credentialText2) == 5380, "credentials layout");
static_assert(offsetof(Vq_AgentApi_UserCredentials_s, blobLength) == 6404, "credentials layout");
static_assert(offsetof(Vq_AgentApi_UserCredentials_s, blob) == 6408, "credentials layout");
// blobLength at 6404 plus four bytes gives 6408, a multiple of eight, so blob needs no padding
// before it; 6408 + 8 = 6416.
static_assert(sizeof(Vq_AgentApi_UserCredentials_s) == 6416, "credentials size");

static_assert(offsetof(Vq_AgentApi_Session_s, idleTimeout) == 4, "session layout");
static_assert(offsetof(Vq_AgentApi_Session_s, lastAccessTime) == 20, "session layout");
static_assert(offsetof(Vq_AgentApi_Session_s, sessionId) == 24, "session layout");
static_assert(offsetof(Vq_AgentApi_Session_s, sessionSpec) == 88, "session layout");
// The audit and authorize calls zero sizeof(session) bytes in the caller's memory, so a larger
// struct here would write past the caller's record. 88 + 2048 = 2136.
static_assert(sizeof(Vq_AgentApi_Session_s) == 2136, "session size");

/* The manager's shared fields: the atomics are plain values in memory. */
static_assert(sizeof(std::atomic<bool>) == 1, "running is one byte");
// The standard lets std::atomic<T> be larger than T, so equal sizes have to be checked and not
// assumed.
static_assert(sizeof(std::atomic<int32_t>) == 4, "cluster indexes are 32-bit");
