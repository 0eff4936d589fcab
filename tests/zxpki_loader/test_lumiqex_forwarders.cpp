// The exported lumiqex_ entry points, called through libvqagentapi.so: each
// reaches its own slot with every argument intact, gives its fixed result
// while the slot is empty, and the initialisers and the terminator load and
// unload the table.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "lumiqex_loader.h"
#include "lumiqex_slots.h"
#include "toolkit_probe.h"

using namespace toolkit_probe;

// Every entry point, declared without a prototype: the tests call them all
// through one generic signature, which the forwarders pass on unchanged.
extern "C" {
// The table file is expanded twice, here for declarations and again to fill kEntries, so it must
// stay includable more than once. C++ reads the empty parentheses as taking no arguments, so the
// address has to be cast to another function type before a call can pass anything.
#define LUMIQEX_ENTRY(name, slot, kind, u16, special) void lumiqex_##name();
#include "lumiqex_entry_table.inc"
#undef LUMIQEX_ENTRY
}

namespace {

// The suffixes must match the table's kind column, because KIND_##kind pastes them together. The
// values also index counts[4] in TableMatchesTheSlotNumbering, so a fifth kind needs a larger
// array there.
enum Kind { KIND_int, KIND_i64, KIND_null, KIND_void };

struct Entry {
  const char* name;
  int slot;
  Kind kind;
  // One-based position of the argument that arrives cut to 16 bits. A value outside 1 to 6 matches
  // no register, so all six are then expected whole.
  int u16_argument;
  // Marks entries that the generic loops skip, since some of them load the table themselves and so
  // have no fixed empty-slot result to compare.
  bool hand_written;
  void (*function)();
};

const Entry kEntries[] = {
#define LUMIQEX_ENTRY(name, slot, kind, u16, special) \
  {#name, slot, KIND_##kind, u16, special != 0, &lumiqex_##name},
#include "lumiqex_entry_table.inc"
#undef LUMIQEX_ENTRY
};

// Called with six register arguments, a double (xmm0) and two stack
// arguments; a variadic call also sets %al, the vector-register count that
// a variadic toolkit function needs.
using Generic = uint64_t (*)(uint64_t, ...);

struct Arguments {
  uint64_t reg[6];
  double real;
  uint64_t stack[2];
};

// Distinct values per slot and position, with high bits set so a narrowed
// register would show.
Arguments ArgumentsFor(int slot) {
  Arguments a;
  // For slot 185 (0xB9) the first register gets 0xA1B2C3D4001000B9 and the second
  // 0xA1B2C3D4002000B9. Slots stay below 2^20, so slot and position do not overlap, and the low 16
  // bits hold just the slot number.
  for (int i = 0; i < 6; ++i)
    a.reg[i] = 0xA1B2C3D400000000ull + (uint64_t(i + 1) << 20) + uint64_t(slot);
  // An eighth is exact in binary, so the value can be compared bit for bit after its trip through
  // xmm0.
  a.real = slot + 0.125;
  a.stack[0] = 0x5171000000000000ull + uint64_t(slot);
  a.stack[1] = 0x5272000000000000ull + uint64_t(slot);
  return a;
}

uint64_t CallGeneric(const Entry& e, const Arguments& a) {
  // The call goes through the variadic type whatever the entry's real return type is. For a void
  // entry the returned value is just what was left in the result register.
  auto f = reinterpret_cast<Generic>(e.function);
  return f(a.reg[0], a.reg[1], a.reg[2], a.reg[3], a.reg[4], a.reg[5], a.real, a.stack[0],
           a.stack[1]);
}

uint64_t Bits(double d) {
  uint64_t bits;
  // Copies the representation instead of converting the number, because the probe's xmm0 record is
  // compared as an integer.
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

class Forwarders : public ::testing::Test {
 protected:
  void SetUp() override { ClearToolkitEnvironment(); }
  // Each successful call adds one to the loader's count, so a test needs a matching unload or
  // lib_term for every LoadProbe, or the table stays loaded for the tests after it.
  void LoadProbe() { ASSERT_EQ(0, lumiqex_load_functions(kVersion, kProbeFile.c_str())); }
};

TEST_F(Forwarders, TableMatchesTheSlotNumbering) {
  EXPECT_EQ(LUMIQEX_ENTRY_POINTS, int(std::size(kEntries)));
  EXPECT_EQ(656, LUMIQEX_ENTRY_POINTS);
  EXPECT_EQ(666, LUMIQEX_TABLE_SLOTS);
  int counts[4] = {};
  for (const Entry& e : kEntries) {
    ++counts[e.kind];
    // The ranges hold 601 + 33 + 21 = 655 slots, one fewer than the 656 entry points, which fits
    // the two error_push names sharing slot 211. Slots 642 to 644 lie in a gap because they hold
    // the sub-library loaders, which have no entry point.
    EXPECT_TRUE((e.slot >= 6 && e.slot <= 606) || (e.slot >= 609 && e.slot <= 641) ||
                (e.slot >= 645 && e.slot <= 665))
        << e.name << " " << e.slot;
  }
  // The four counts add up to the 656 entry points: 555 + 10 + 9 + 82. A new table row has to
  // change one of them as well as the total.
  EXPECT_EQ(555, counts[KIND_int]);
  EXPECT_EQ(10, counts[KIND_i64]);
  EXPECT_EQ(9, counts[KIND_null]);
  EXPECT_EQ(82, counts[KIND_void]);
  EXPECT_EQ(185, LUMIQEX_SLOT_digest_init);
  EXPECT_EQ(211, LUMIQEX_SLOT_error_push_fmt);
  EXPECT_EQ(211, LUMIQEX_SLOT_error_push_fmt2);
  EXPECT_EQ(300, LUMIQEX_SLOT_lib_init);
  EXPECT_EQ(301, LUMIQEX_SLOT_lib_init_2);
  EXPECT_EQ(302, LUMIQEX_SLOT_lib_term);
  EXPECT_EQ(303, LUMIQEX_SLOT_log_set_path);
  EXPECT_EQ(307, LUMIQEX_SLOT_mem_set_funcs);
  EXPECT_EQ(588, LUMIQEX_SLOT_verifyres_set);
  EXPECT_EQ(589, LUMIQEX_SLOT_thread_data_set);
  EXPECT_EQ(641, LUMIQEX_SLOT_lib_init_3);
  EXPECT_EQ(665, LUMIQEX_SLOT_RSAkey_to_pem_buf);
}

TEST_F(Forwarders, OnlyTheEntryPointsAndTheLoaderAreExported) {
  // RTLD_NOLOAD returns a handle only if the library is already in the process, so this inspects
  // the copy the tests are linked with. It still takes a reference, which the dlclose at the end
  // gives back.
  void* library = dlopen("libvqagentapi.so", RTLD_NOW | RTLD_NOLOAD);
  ASSERT_NE(nullptr, library);
  for (const Entry& e : kEntries)
    EXPECT_NE(nullptr, dlsym(library, (std::string("lumiqex_") + e.name).c_str())) << e.name;
  for (const char* name :
       {"lumiqex_load_functions", "lumiqex_load_functions_ext", "lumiqex_unload_functions"})
    EXPECT_NE(nullptr, dlsym(library, name)) << name;
  // These names must stay hidden: an exported symbol could be bound to a definition of the same
  // name elsewhere in the process.
  for (const char* name :
       {"lumiq_method_tbl", "handle_zxpki", "lumiq2_lib_initialized", "stub_load_functions_lock"})
    EXPECT_EQ(nullptr, dlsym(library, name)) << name;
  dlclose(library);
}

TEST_F(Forwarders, EmptySlotsGiveTheirFixedResultsBeforeALoad) {
  for (const Entry& e : kEntries) {
    if (e.hand_written) continue;
    uint64_t result = CallGeneric(e, ArgumentsFor(e.slot));
    switch (e.kind) {
      case KIND_int:
        // Only the low 32 bits are compared, because a function returning int may leave anything
        // in the upper half of the register. The 64-bit kind below is compared whole.
        EXPECT_EQ(-1, int32_t(result)) << e.name;
        break;
      case KIND_i64:
        EXPECT_EQ(~0ull, result) << e.name;
        break;
      case KIND_null:
        EXPECT_EQ(0u, result) << e.name;
        break;
      case KIND_void:
        break;  // returns and does nothing
    }
  }
  // The hand-written members that do not load: nothing happens, or -1.
  EXPECT_EQ(-1, reinterpret_cast<int (*)(int, ...)>(&lumiqex_lib_term)(kVersion));
  reinterpret_cast<void (*)(long, long, const char*, ...)> (&lumiqex_error_push_fmt)(1, 2, "%d", 3);
}

TEST_F(Forwarders, EveryEntryPointReachesItsSlotWithItsArgumentsIntact) {
  LoadProbe();
  probe_call* calls = ProbeCalls();
  ASSERT_NE(nullptr, calls);
  for (const Entry& e : kEntries) {
    // The slot test also drops error_push_fmt2, which shares slot 211. Its last argument is an
    // argument list, and the made-up register values cannot stand for one.
    if (e.hand_written || e.slot == LUMIQEX_SLOT_error_push_fmt) continue;
    SCOPED_TRACE(e.name);
    const Arguments a = ArgumentsFor(e.slot);
    // A copy, while seen below is a reference into the live records. The hit count can thus be
    // checked as a difference across this one call.
    const probe_call before = calls[e.slot];
    const uint64_t result = CallGeneric(e, a);
    const probe_call& seen = calls[e.slot];
    ASSERT_EQ(before.hits + 1, seen.hits);
    // The whole 64-bit value is compared for every kind, void included, so a forwarder must leave
    // the toolkit's result register untouched.
    EXPECT_EQ(PROBE_RESULT_TAG + seen.sequence, result);
    const uint64_t regs[6] = {seen.rdi, seen.rsi, seen.rdx, seen.rcx, seen.r8, seen.r9};
    for (int i = 0; i < 6; ++i) {
      // With u16_argument 3 and slot 185, the third register is sent as 0xA1B2C3D4003000B9 and
      // must arrive as 0xB9, while the other five arrive unchanged.
      uint64_t expected = e.u16_argument == i + 1 ? a.reg[i] & 0xffff : a.reg[i];
      EXPECT_EQ(expected, regs[i]) << "argument " << i + 1;
    }
    EXPECT_EQ(Bits(a.real), seen.xmm0);
    EXPECT_EQ(a.stack[0], seen.stack1);
    EXPECT_EQ(a.stack[1], seen.stack2);
    // One vector register is in use, for the double. A forwarder that used %al as scratch on its
    // way to the slot would show here.
    EXPECT_EQ(1u, seen.al);
  }
  lumiqex_unload_functions(kVersion);
}

TEST_F(Forwarders, SlotsTheLoadedToolkitLacksGiveTheirFixedResults) {
  // Has to be set before the load, since the table is filled then. The number must equal
  // LUMIQEX_SLOT_digest_init.
  setenv("PROBE_OMIT_SLOT", "185", 1);  // digest_init
  LoadProbe();
  EXPECT_EQ(-1,
            reinterpret_cast<int (*)(int, int, void*)>(&lumiqex_digest_init)(kVersion, 1, nullptr));
  EXPECT_EQ(0u, ProbeCalls()[LUMIQEX_SLOT_digest_init].hits);
  // A neighbouring entry still gets through, so one empty slot does not disable the rest of the
  // table.
  reinterpret_cast<int (*)(int)> (&lumiqex_digest_update)(kVersion);
  EXPECT_EQ(1u, ProbeCalls()[LUMIQEX_SLOT_digest_update].hits);
  lumiqex_unload_functions(kVersion);
}

TEST_F(Forwarders, ErrorPushTurnsItsVariableArgumentsIntoAnArgumentList) {
  LoadProbe();
  probe_error_push* pushes = ProbeSymbol<probe_error_push>("probe_error_pushes");
  ASSERT_NE(nullptr, pushes);
  // The integer, the string and the double travel in different register classes, so the text comes
  // out right only if the forwarder saves both kinds when it builds the list.
  reinterpret_cast<void (*)(long, long, const char*, ...)> (&lumiqex_error_push_fmt)(
      kVersion, -7, "code %d in %s at %.2f", 42, "digest", 1.5);
  EXPECT_EQ(1, pushes->calls);
  EXPECT_EQ(kVersion, pushes->a);
  EXPECT_EQ(-7, pushes->b);
  EXPECT_STREQ("code 42 in digest at 1.50", pushes->text);

  // The second form hands its argument list on as it is.
  auto push2 = [](const char* format, ...) {
    va_list list;
    va_start(list, format);
    // The receiver consumes the list, so it must not be read again here; va_end still belongs to
    // the function that called va_start.
    reinterpret_cast<void (*)(long, long, const char*, va_list)> (&lumiqex_error_push_fmt2)(
        5, 6, format, list);
    va_end(list);
  };
  push2("%s=%d", "bits", 128);
  EXPECT_EQ(2, pushes->calls);
  EXPECT_EQ(5, pushes->a);
  EXPECT_EQ(6, pushes->b);
  EXPECT_STREQ("bits=128", pushes->text);
  lumiqex_unload_functions(kVersion);
}

// The hand-written members, typed as hosts call them.
const auto lib_init = reinterpret_cast<int (*)(int)>(&lumiqex_lib_init);
const auto lib_init_2 = reinterpret_cast<int (*)(int, int, const char*)>(&lumiqex_lib_init_2);
const auto lib_init_3 =
    reinterpret_cast<int (*)(int, int, const char*, lumiqex_name_callback_t)>(&lumiqex_lib_init_3);
const auto log_set_path = reinterpret_cast<int (*)(int, const char*)>(&lumiqex_log_set_path);
const auto mem_set_funcs = reinterpret_cast<int (*)(int, void*)>(&lumiqex_mem_set_funcs);
// Variadic so that tests can pass the version alone or all six arguments.
const auto lib_term = reinterpret_cast<int (*)(int, ...)>(&lumiqex_lib_term);

// Whether calls reach the probe: the table is loaded.
bool TableLoaded() {
  // An empty slot gives -1, while the probe answers with its tag plus a sequence number. The check
  // is itself a call, so it adds a hit to the digest_update record.
  return reinterpret_cast<int (*)(int)>(&lumiqex_digest_update)(kVersion) != -1;
}

// Rebuilds the value the probe returned from the slot's latest sequence number, cut to int as the
// caller sees it. Use it before the slot is called again and while the probe is mapped, because
// ProbeCalls gives null otherwise.
int ResultOf(int slot) { return int32_t(PROBE_RESULT_TAG + ProbeCalls()[slot].sequence); }

TEST_F(Forwarders, LibInitLoadsThenCallsItsSlotAndLibTermUnloads) {
  setenv("ZXPKIHOME", kProbeHome.c_str(), 1);
  const int result = lib_init(kVersion);
  ASSERT_NE(-1, result);
  EXPECT_EQ(ResultOf(LUMIQEX_SLOT_lib_init), result);
  // An int argument defines only the low half of its register, so the upper half is left out of
  // the comparison.
  EXPECT_EQ(uint32_t(kVersion), uint32_t(ProbeCalls()[LUMIQEX_SLOT_lib_init].rdi));

  EXPECT_NE(-1, lib_term(kVersion));
  EXPECT_FALSE(IsMapped(kProbeFile));
  EXPECT_FALSE(TableLoaded());
}

TEST_F(Forwarders, LibTermPassesAllSixArgumentsAndUnloadsOnce) {
  ProbePin pin;
  ASSERT_TRUE(pin.ok());
  LoadProbe();
  LoadProbe();
  // The version takes the first register, leaving five. The odd positions carry high bits that a
  // forwarder passing int arguments would lose.
  const uint64_t a[5] = {0x1111000000000001ull, 2, 0x3333000000000003ull, 4, 0x5555000000000005ull};
  const int terminated = lib_term(kVersion, a[0], a[1], a[2], a[3], a[4]);
  const probe_call& seen = ProbeCalls()[LUMIQEX_SLOT_lib_term];
  EXPECT_EQ(ResultOf(LUMIQEX_SLOT_lib_term), terminated);
  EXPECT_EQ(uint32_t(kVersion), uint32_t(seen.rdi));
  const uint64_t regs[5] = {seen.rsi, seen.rdx, seen.rcx, seen.r8, seen.r9};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], regs[i]) << "argument " << i + 2;
  EXPECT_TRUE(TableLoaded());  // one of the two loads is left
  lib_term(kVersion);
  EXPECT_FALSE(TableLoaded());
}

TEST_F(Forwarders, LibTermKeepsTheTableWhenTheToolkitFails) {
  // 302 is the lib_term slot. Its failure must leave the load count alone, which is why one
  // explicit unload is still due below.
  setenv("PROBE_FAIL_SLOT", "302", 1);
  LoadProbe();
  EXPECT_EQ(-1, lib_term(kVersion));
  EXPECT_TRUE(TableLoaded());
  lumiqex_unload_functions(kVersion);
  EXPECT_FALSE(TableLoaded());
}

TEST_F(Forwarders, LibInit2LoadsFromItsPathAndEachCallCounts) {
  const std::string path = kProbeDir + "libzxcrypto2.so";
  ASSERT_NE(-1, lib_init_2(kVersion, 1, path.c_str()));
  const probe_call& seen = ProbeCalls()[LUMIQEX_SLOT_lib_init_2];
  EXPECT_EQ(1u, uint32_t(seen.rsi));
  // Compares addresses, not text: the slot must receive the caller's own pointer.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(path.c_str()), seen.rdx);
  EXPECT_STREQ(kProbeFile.c_str(), ProbeSubCalls()[1].path);  // the crypto sub-library loader's

  ASSERT_NE(-1, lib_init_2(kVersion, 1, path.c_str()));
  // The second call finds the table loaded and does not ask for the interface again, yet it
  // reaches the slot again and raises the count to two. Two lib_term calls are therefore needed.
  EXPECT_EQ(1, *ProbeSymbol<int>("probe_interface_calls"));
  EXPECT_EQ(2u, ProbeCalls()[LUMIQEX_SLOT_lib_init_2].hits);
  lib_term(kVersion);
  EXPECT_TRUE(TableLoaded());
  lib_term(kVersion);
  EXPECT_FALSE(IsMapped(kProbeFile));
}

const char* RenamedToolkit(unsigned long) { return nullptr; }  // the default name

TEST_F(Forwarders, LibInit3LoadsWithItsNameCallbackAndPassesAllFour) {
  const std::string path = kProbeDir + "libzxcrypto2.so";
  ASSERT_NE(-1, lib_init_3(kVersion, 0, path.c_str(), &RenamedToolkit));
  const probe_call& seen = ProbeCalls()[LUMIQEX_SLOT_lib_init_3];
  EXPECT_EQ(0u, uint32_t(seen.rsi));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(path.c_str()), seen.rdx);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&RenamedToolkit), seen.rcx);
  EXPECT_EQ(reinterpret_cast<const void*>(&RenamedToolkit), ProbeSubCalls()[0].name_callback);
  lib_term(kVersion);
}

TEST_F(Forwarders, LogSetPathAndMemSetFuncsLoadFromTheEnvironmentFirst) {
  setenv("ZXPKIHOME", kProbeHome.c_str(), 1);
  const char* logPath = "/var/log/toolkit";
  // The string is the log path and plays no part in finding the toolkit, so ZXPKIHOME has to be
  // set. This call and mem_set_funcs each add a load, matched by the two unloads below.
  ASSERT_NE(-1, log_set_path(kVersion, logPath));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(logPath), ProbeCalls()[LUMIQEX_SLOT_log_set_path].rsi);
  int functions = 0;
  ASSERT_NE(-1, mem_set_funcs(kVersion, &functions));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&functions), ProbeCalls()[LUMIQEX_SLOT_mem_set_funcs].rsi);
  lumiqex_unload_functions(kVersion);
  EXPECT_TRUE(TableLoaded());
  lumiqex_unload_functions(kVersion);
  EXPECT_FALSE(TableLoaded());
}

struct Initialiser {
  const char* name;
  int slot;
  int (*call)();
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// Initialiser. Failures then show the name instead of raw bytes.
void PrintTo(const Initialiser& init, std::ostream* out) { *out << init.name; }

const Initialiser kInitialisers[] = {
    {"lib_init", LUMIQEX_SLOT_lib_init, [] { return lib_init(kVersion); }},
    {"lib_init_2", LUMIQEX_SLOT_lib_init_2, [] { return lib_init_2(kVersion, 0, nullptr); }},
    {"lib_init_3", LUMIQEX_SLOT_lib_init_3,
     [] { return lib_init_3(kVersion, 0, nullptr, nullptr); }},
    {"log_set_path", LUMIQEX_SLOT_log_set_path, [] { return log_set_path(kVersion, "/tmp/x"); }},
    {"mem_set_funcs", LUMIQEX_SLOT_mem_set_funcs, [] { return mem_set_funcs(kVersion, nullptr); }},
};

TEST_F(Forwarders, InitialisersGiveMinusOneWhenTheLoadFails) {
  for (const Initialiser& init : kInitialisers) {
    // The guidance appears afresh for each call, so a failed load is not remembered. It appears
    // for log_set_path too, whose "/tmp/x" is not taken as a toolkit directory.
    const std::string err = CaptureStderr([&] { EXPECT_EQ(-1, init.call()) << init.name; });
    EXPECT_EQ(kGuidance, err) << init.name;
  }
  EXPECT_FALSE(TableLoaded());
}

class EmptyInitialiserSlot : public Forwarders,
                             public ::testing::WithParamInterface<Initialiser> {};

TEST_P(EmptyInitialiserSlot, GivesMinusOneAfterLoading) {
  setenv("ZXPKIHOME", kProbeHome.c_str(), 1);
  setenv("PROBE_OMIT_SLOT", std::to_string(GetParam().slot).c_str(), 1);
  // This -1 comes from the empty slot, not from the load, so the result alone does not tell a host
  // whether it owes an unload.
  EXPECT_EQ(-1, GetParam().call());
  EXPECT_TRUE(TableLoaded());  // the load itself succeeded and counts
  lumiqex_unload_functions(kVersion);
}

INSTANTIATE_TEST_SUITE_P(Initialisers, EmptyInitialiserSlot, ::testing::ValuesIn(kInitialisers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
