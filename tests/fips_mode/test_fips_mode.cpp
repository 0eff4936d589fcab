// The FIPS mode and the toolkit initialisation with no companion library
// on the search path, the normal case. Every test runs in its own process,
// so each starts with the mode unset and the toolkit not initialised.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "KivDynaLib.h"
#include "LumiqPrep.h"
#include "lumiqex_loader.h"
#include "VqFips140Mode.h"
#include "lumiqex_ops.h"

namespace {

const char kEnvVar[] = "ZX_VQ_PS_FIPS140";

// Puts the process back to an unsettled mode between rows of a table.
void ResetMode()
{
    // Only the mode and the commit flag are put back. The state kept by Vq_LumiqPrep and the
    // companion library pointer stay as they are, so this suffices for tests that do not prepare
    // the toolkit.
    CVqFips140Mode::c_fips140Mode = FIPS140_UNSET;
    CVqFips140Mode::c_cryptoLibIsCommitted = false;
}

std::string MakeEmptyDir()
{
    // mkdtemp replaces the X characters in place, so this must be a writable array. The return
    // copies it into a string before the array goes out of scope; the caller removes the
    // directory.
    char path[] = "/tmp/fips_mode_empty_home_XXXXXX";
    EXPECT_NE(mkdtemp(path), nullptr);
    return path;
}

}  // namespace

TEST(FipsMode, StartsUnsetWithTheDocumentedNames)
{
    EXPECT_EQ(CVqFips140Mode::c_fips140Mode, FIPS140_UNSET);
    EXPECT_FALSE(CVqFips140Mode::c_cryptoLibIsCommitted);
    EXPECT_EQ(CVqFips140Mode::c_fips140SharedLib, nullptr);
    EXPECT_STREQ(CVqFips140Mode::FIPS140_EnvVarName, "ZX_VQ_PS_FIPS140");
    EXPECT_STREQ(CVqFips140Mode::FIPS140_EnvCOMPAT, "COMPAT");
    EXPECT_STREQ(CVqFips140Mode::FIPS140_EnvMIGRATE, "MIGRATE");
    EXPECT_STREQ(CVqFips140Mode::FIPS140_EnvONLY, "ONLY");
}

TEST(FipsMode, SetModeAcceptsOneToFourOnly)
{
    const struct { int mode; bool accepted; } cases[] = {
        {0, false}, {5, false}, {-1, false}, {1, true}, {2, true}, {3, true}, {4, true},
    };
    for (const auto& c : cases) {
        ResetMode();
        // Starting from MIGRATE makes a refusal visible: after 0, 5 or -1 the stored mode must
        // still be 2.
        CVqFips140Mode::c_fips140Mode = FIPS140_MIGRATE;
        EXPECT_EQ(CVqFips140Mode::SetMode(c.mode), c.accepted) << c.mode;
        EXPECT_EQ(CVqFips140Mode::c_fips140Mode, c.accepted ? c.mode : FIPS140_MIGRATE) << c.mode;
    }
}

TEST(FipsMode, OnlyIsFrozenOnceTheToolkitIsCommitted)
{
    // After the commit a change is refused when exactly one side is ONLY (3). Staying at 3 is no
    // change and passes, and moves among 1, 2 and 4 remain free.
    const struct { int from; int to; bool accepted; } cases[] = {
        {1, 3, false}, {2, 3, false}, {4, 3, false}, {3, 1, false}, {3, 2, false}, {3, 4, false},
        {3, 3, true},  {1, 2, true},  {2, 1, true},  {1, 4, true},  {4, 2, true},
    };
    for (const auto& c : cases) {
        ResetMode();
        // The starting mode is stored directly, so the SetMode call under test is the first one to
        // meet the commit flag.
        CVqFips140Mode::c_fips140Mode = c.from;
        CVqFips140Mode::committedCryptoLib();
        EXPECT_EQ(CVqFips140Mode::SetMode(c.to), c.accepted) << c.from << " -> " << c.to;
        EXPECT_EQ(CVqFips140Mode::c_fips140Mode, c.accepted ? c.to : c.from);
    }
    ResetMode();
    CVqFips140Mode::c_fips140Mode = FIPS140_COMPAT;
    EXPECT_TRUE(CVqFips140Mode::SetMode(FIPS140_ONLY)) << "before the commit ONLY may be entered";
}

TEST(FipsMode, QueriesTestTheStoredModeExactly)
{
    // Mode 4, the unresolved MIGRATE, wants FIPS yet answers false to all three named queries.
    // Code that tests only IsMigrationMode and IsFipsOnly therefore misses it.
    const struct { int mode; bool wants, compat, migrate, only; } cases[] = {
        {1, false, true, false, false},
        {2, true, false, true, false},
        {3, true, false, false, true},
        {4, true, false, false, false},
    };
    for (const auto& c : cases) {
        CVqFips140Mode::c_fips140Mode = c.mode;
        EXPECT_EQ(CVqFips140Mode::WantsFips(), c.wants) << c.mode;
        EXPECT_EQ(CVqFips140Mode::IsCompatMode(), c.compat) << c.mode;
        EXPECT_EQ(CVqFips140Mode::IsMigrationMode(), c.migrate) << c.mode;
        EXPECT_EQ(CVqFips140Mode::IsFipsOnly(), c.only) << c.mode;
        EXPECT_EQ(CVqFips140Mode::c_fips140Mode, c.mode) << "a settled mode is not re-resolved";
    }
    // The range is probed beyond both ends: -1, 0, 1 and 5 give false, 2 to 4 give true.
    for (int m = -1; m <= 5; ++m)
        EXPECT_EQ(CVqFips140Mode::WantsFips(m), m >= 2 && m <= 4) << m;
}

TEST(FipsMode, EnvironmentValuesMustMatchExactly)
{
    // The match is case-sensitive and covers the whole string, so "ONLY " and "ONLYX" fail. A
    // value that does not match, an empty one and a missing variable all settle on COMPAT (1), and
    // so does the digit "4", because numbers are not parsed.
    const struct { const char* value; int mode; } cases[] = {
        {nullptr, 1},  {"COMPAT", 1}, {"MIGRATE", 2}, {"ONLY", 3},   {"only", 1},  {"ONLY ", 1},
        {" ONLY", 1},  {"Migrate", 1}, {"", 1},       {"4", 1},      {"FIPS", 1},  {"ONLYX", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : std::string("unset"));
        // Without this reset the second row would keep the first row's mode, since resolveSetting
        // leaves a settled mode alone.
        ResetMode();
        if (c.value)
            setenv(kEnvVar, c.value, 1);
        else
            unsetenv(kEnvVar);
        CVqFips140Mode::resolveSetting();
        EXPECT_EQ(CVqFips140Mode::c_fips140Mode, c.mode);
    }
}

TEST(FipsMode, FirstQuerySettlesTheModeAndItIsNeverReRead)
{
    setenv(kEnvVar, "ONLY", 1);
    // No explicit resolve comes first: the query itself reads the environment and stores the
    // result. After that neither another query nor resolveSetting looks at the changed variable.
    EXPECT_TRUE(CVqFips140Mode::IsFipsOnly());
    EXPECT_EQ(CVqFips140Mode::c_fips140Mode, FIPS140_ONLY);
    setenv(kEnvVar, "COMPAT", 1);
    EXPECT_FALSE(CVqFips140Mode::IsCompatMode());
    CVqFips140Mode::resolveSetting();
    EXPECT_EQ(CVqFips140Mode::c_fips140Mode, FIPS140_ONLY);
}

TEST(FipsMode, ResolveTurnsAnUnresolvedMigrateIntoMigrate)
{
    // ONLY is in the environment to show that it is not consulted: a stored mode 4 becomes MIGRATE
    // (2), not 3.
    setenv(kEnvVar, "ONLY", 1);
    ASSERT_TRUE(CVqFips140Mode::SetMode(FIPS140_MIGRATE_UNRESOLVED));
    CVqFips140Mode::resolveSetting();
    EXPECT_EQ(CVqFips140Mode::c_fips140Mode, FIPS140_MIGRATE);
}

TEST(FipsMode, WithoutACompanionLibraryNothingIsPublished)
{
    CVqFips140Mode::resolveSetting();
    EXPECT_EQ(CVqFips140Mode::AskSharedLib(), 0);
    EXPECT_EQ(CVqFips140Mode::PublishToSharedLib(), 0);
    // The object is kept although no library opened, and a second publish must reuse it. The
    // pointer goes back to null only through ReleaseSharedLib.
    KivDynaLib* kept = CVqFips140Mode::c_fips140SharedLib;
    EXPECT_NE(kept, nullptr) << "the attempt is remembered";
    EXPECT_EQ(CVqFips140Mode::PublishToSharedLib(), 0);
    EXPECT_EQ(CVqFips140Mode::c_fips140SharedLib, kept);
    CVqFips140Mode::ReleaseSharedLib();
    EXPECT_EQ(CVqFips140Mode::c_fips140SharedLib, nullptr);
    // Asking and releasing once more after a release must still work.
    EXPECT_EQ(CVqFips140Mode::AskSharedLib(), 0);
    CVqFips140Mode::ReleaseSharedLib();
}

TEST(LumiqPrep, WaitsForASettledModeWithoutChangingState)
{
    // Unlike a failed initialisation, -2 is not remembered: it repeats while the mode is unset,
    // and the call after resolveSetting succeeds.
    EXPECT_EQ(Vq_LumiqPrep(), -2);
    EXPECT_EQ(Vq_LumiqPrep(), -2);
    EXPECT_EQ(CVqFips140Mode::c_fips140Mode, FIPS140_UNSET) << "preparing never settles the mode";
    EXPECT_FALSE(CVqFips140Mode::c_cryptoLibIsCommitted);

    CVqFips140Mode::resolveSetting();
    EXPECT_EQ(Vq_LumiqPrep(), 0) << "the unset mode left the state untouched";
    EXPECT_TRUE(CVqFips140Mode::c_cryptoLibIsCommitted);
    EXPECT_EQ(Vq_LumiqPrep(), 0);
}

// Pairs a mode of this program with the mode the toolkit must report once it has been prepared
// under it.
struct ToolkitModeCase {
    int mode;
    int toolkitMode;
};

// The fixture resets nothing, so each row relies on a fresh process. In a shared one, the commit
// made by the COMPAT row would make the later SetMode to ONLY fail.
class LumiqPrepInMode : public ::testing::TestWithParam<ToolkitModeCase> {};

TEST_P(LumiqPrepInMode, InitialisesTheToolkitInTheModesFipsState)
{
    ASSERT_TRUE(CVqFips140Mode::SetMode(GetParam().mode));
    ASSERT_EQ(Vq_LumiqPrep(), 0);
    EXPECT_EQ(lumiqex_lib_get_mode(LUMIQEX_INTERFACE_VERSION), GetParam().toolkitMode);
    // Preparing does not rewrite the mode: 4 stays 4 here, whereas resolveSetting would turn it
    // into 2.
    EXPECT_EQ(CVqFips140Mode::c_fips140Mode, GetParam().mode);

    // Committed: ONLY can be neither entered nor left any more.
    if (GetParam().mode == FIPS140_ONLY) {
        EXPECT_FALSE(CVqFips140Mode::SetMode(FIPS140_COMPAT));
    } else {
        EXPECT_FALSE(CVqFips140Mode::SetMode(FIPS140_ONLY));
        EXPECT_TRUE(CVqFips140Mode::SetMode(FIPS140_MIGRATE));
    }
}

// Only ONLY puts the toolkit into its FIPS-only state. MIGRATE and its unresolved form leave it
// normal, even though WantsFips is true for both.
INSTANTIATE_TEST_SUITE_P(Modes, LumiqPrepInMode,
                         ::testing::Values(ToolkitModeCase{FIPS140_COMPAT, LUMIQEX_LIB_NORMAL},
                                           ToolkitModeCase{FIPS140_MIGRATE, LUMIQEX_LIB_NORMAL},
                                           ToolkitModeCase{FIPS140_MIGRATE_UNRESOLVED, LUMIQEX_LIB_NORMAL},
                                           ToolkitModeCase{FIPS140_ONLY, LUMIQEX_LIB_FIPS_ONLY}),
                         [](const ::testing::TestParamInfo<ToolkitModeCase>& info) {
                             // Test names must be unique and alphanumeric; the number gives Mode1
                             // to Mode4.
                             return "Mode" + std::to_string(info.param.mode);
                         });

TEST(LumiqPrep, AFailedInitialisationStaysFailed)
{
    const std::string emptyHome = MakeEmptyDir();
    const char* realHome = getenv("ZXPKIHOME");
    // The value is copied before setenv replaces it, because the pointer from getenv may not
    // survive that change.
    const std::string saved = realHome ? realHome : "";
    setenv("ZXPKIHOME", emptyHome.c_str(), 1);
    CVqFips140Mode::resolveSetting();

    // The call that fails reports -3 itself; the calls after it find the remembered failure and
    // report -1. A failed attempt does not commit the toolkit.
    EXPECT_EQ(Vq_LumiqPrep(), -3);
    EXPECT_FALSE(CVqFips140Mode::c_cryptoLibIsCommitted);
    // The usable home is put back first, so the -1 below can only come from the remembered failure
    // and not from a second failed attempt.
    setenv("ZXPKIHOME", saved.c_str(), 1);
    EXPECT_EQ(Vq_LumiqPrep(), -1) << "nothing retries a failed initialisation";
    EXPECT_EQ(Vq_LumiqPrep(), -1);
    // Forcing returns the state it replaces: 0 not initialised, 1 ready, 2 failed.
    EXPECT_EQ(Vq_ForceLumiqPrepFlag(0), 2);
    rmdir(emptyHome.c_str());
}

TEST(LumiqPrep, ForcedStateOverridesTheInitialisation)
{
    EXPECT_EQ(Vq_ForceLumiqPrepFlag(1), 0) << "previous state: not initialised";
    EXPECT_EQ(Vq_LumiqPrep(), 0) << "forced ready, even with the mode unset";
    // A zero flag means failed, not "not initialised": the next prepare gives -1, and the next
    // force reports 2 as the state it found.
    EXPECT_EQ(Vq_ForceLumiqPrepFlag(0), 1);
    EXPECT_EQ(Vq_LumiqPrep(), -1);
    EXPECT_EQ(Vq_ForceLumiqPrepFlag(7), 2);
    EXPECT_EQ(Vq_ForceLumiqPrepFlag(-1), 1) << "any non-zero flag means ready";
}

TEST(LumiqPrep, ForcingAReadyToolkitToFailedStopsEveryLaterCall)
{
    CVqFips140Mode::resolveSetting();
    ASSERT_EQ(Vq_LumiqPrep(), 0);
    EXPECT_EQ(Vq_ForceLumiqPrepFlag(0), 1);
    EXPECT_EQ(Vq_LumiqPrep(), -1);
    EXPECT_EQ(Vq_LumiqPrep(), -1);
}

TEST(LumiqPrep, ConcurrentFirstCallsInitialiseTheToolkitOnce)
{
    CVqFips140Mode::resolveSetting();
    constexpr int kThreads = 8;
    std::atomic<bool> go{false};
    // 99 is none of the results expected from Vq_LumiqPrep, so a thread that stored nothing would
    // show up. The vector has its full size before the threads start, and each thread writes its
    // own element, so no lock is needed.
    std::vector<int> results(kThreads, 99);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop changes it while earlier threads are
        // running.
        threads.emplace_back([&, i] {
            // The threads spin until all have been created, so that their first calls overlap as
            // much as possible.
            while (!go.load())
                std::this_thread::yield();
            results[i] = Vq_LumiqPrep();
        });
    }
    go = true;
    // The joins must come before the results are read; they make the threads' writes visible here.
    for (auto& t : threads)
        t.join();
    for (int r : results)
        EXPECT_EQ(r, 0);
    // Eight results of 0 would also appear if every thread had initialised the toolkit. The load
    // count is what proves that one did.
    EXPECT_EQ(lumiq2_lib_initialized, 1) << "every initialisation loads the toolkit once more";
}
