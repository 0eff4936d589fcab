// The FIPS mode with a companion library "fipsmode" on the search path. The
// fixture's GetFIPSMode answers FIPSMODE_FIXTURE_ANSWER, read at each call;
// its SetFIPSMode records what it was told.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <stdlib.h>

#include <string>

#include "LumiqPrep.h"
#include "VqFips140Mode.h"
#include "lumiqex_ops.h"

namespace {

const char kAnswerVar[] = "FIPSMODE_FIXTURE_ANSWER";

// Overwrites the previous answer, so a test can change the companion's mind between two calls.
void Answer(int mode)
{
    setenv(kAnswerVar, std::to_string(mode).c_str(), 1);
}

// Reads one of the fixture's counters from the copy the library opened.
int FixtureValue(const char* entry)
{
    // RTLD_NOLOAD finds the library only if it is already loaded, so this lookup cannot itself
    // bring in a copy with fresh counters. The results -100 and -200 separate "not loaded" from
    // "no such entry". A successful dlopen adds a reference, which dlclose gives back.
    void* handle = dlopen("libfipsmode.so", RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr)
        return -100;
    auto fn = reinterpret_cast<int (*)()>(dlsym(handle, entry));
    const int value = fn ? fn() : -200;
    dlclose(handle);
    return value;
}

}  // namespace

TEST(FipsCompanion, AnswerDecidesTheModeBeforeTheEnvironment)
{
    // Answers 1 to 3 are taken as they are, and 4 settles as 2, even against ONLY in the
    // environment. Other answers (0, 5, -1) leave the choice to the variable, and without it the
    // mode becomes 1.
    const struct { int answer; const char* env; int mode; } cases[] = {
        {1, "ONLY", 1},    {2, "ONLY", 2},  {3, nullptr, 3}, {4, "ONLY", 2},
        {0, "ONLY", 3},    {0, nullptr, 1}, {5, "MIGRATE", 2}, {-1, nullptr, 1},
        {3, "COMPAT", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "answer " << c.answer << " env "
                                        << (c.env ? c.env : "unset"));
        // A settled mode is not asked for again, so without this reset the first row would decide
        // the rest.
        CVqFips140Mode::c_fips140Mode = FIPS140_UNSET;
        Answer(c.answer);
        if (c.env)
            setenv("ZX_VQ_PS_FIPS140", c.env, 1);
        else
            unsetenv("ZX_VQ_PS_FIPS140");
        CVqFips140Mode::resolveSetting();
        EXPECT_EQ(CVqFips140Mode::c_fips140Mode, c.mode);
    }
}

TEST(FipsCompanion, SettledModeIsNotAskedAgain)
{
    // Nothing resolves the mode beforehand: the first IsFipsOnly call does it. The test must start
    // with the mode unset and the fixture's counter at zero, or the final count of 1 would not
    // hold.
    Answer(3);
    EXPECT_TRUE(CVqFips140Mode::IsFipsOnly());
    Answer(1);
    EXPECT_TRUE(CVqFips140Mode::IsFipsOnly());
    CVqFips140Mode::resolveSetting();
    EXPECT_EQ(CVqFips140Mode::c_fips140Mode, FIPS140_ONLY);
    EXPECT_EQ(FixtureValue("FipsModeFixture_GetCalls"), 1);
}

TEST(FipsCompanion, PublicationTellsTheCompanionTheMode)
{
    Answer(2);
    CVqFips140Mode::resolveSetting();
    EXPECT_EQ(CVqFips140Mode::AskSharedLib(), 2);
    EXPECT_EQ(CVqFips140Mode::PublishToSharedLib(), 1);
    EXPECT_EQ(FixtureValue("FipsModeFixture_LastSetMode"), FIPS140_MIGRATE);

    // The companion still answers 2, yet the publication sends the mode set here. SetMode itself
    // sends nothing, which is why two publications make exactly two calls.
    ASSERT_TRUE(CVqFips140Mode::SetMode(FIPS140_ONLY));
    EXPECT_EQ(CVqFips140Mode::PublishToSharedLib(), 1);
    EXPECT_EQ(FixtureValue("FipsModeFixture_LastSetMode"), FIPS140_ONLY);
    EXPECT_EQ(FixtureValue("FipsModeFixture_SetCalls"), 2);

    // Released, the library is opened afresh by the next publication.
    CVqFips140Mode::ReleaseSharedLib();
    EXPECT_EQ(CVqFips140Mode::c_fips140SharedLib, nullptr);
    EXPECT_EQ(CVqFips140Mode::PublishToSharedLib(), 1);
    EXPECT_NE(CVqFips140Mode::c_fips140SharedLib, nullptr);
    EXPECT_EQ(FixtureValue("FipsModeFixture_LastSetMode"), FIPS140_ONLY);
    CVqFips140Mode::ReleaseSharedLib();
}

// The toolkit initialisation asks once more, so the companion can replace
// a settled mode; an unresolved MIGRATE stays 4 until the next resolution.
TEST(FipsCompanion, PrepKeepsAnUnresolvedMigrateFromTheCompanion)
{
    Answer(0);
    CVqFips140Mode::resolveSetting();
    ASSERT_EQ(CVqFips140Mode::c_fips140Mode, FIPS140_COMPAT);

    Answer(4);
    ASSERT_EQ(Vq_LumiqPrep(), 0);
    EXPECT_EQ(CVqFips140Mode::c_fips140Mode, FIPS140_MIGRATE_UNRESOLVED);
    EXPECT_TRUE(CVqFips140Mode::WantsFips());
    EXPECT_FALSE(CVqFips140Mode::IsMigrationMode());
    EXPECT_FALSE(CVqFips140Mode::IsCompatMode());
    EXPECT_EQ(lumiqex_lib_get_mode(LUMIQEX_INTERFACE_VERSION), LUMIQEX_LIB_NORMAL);

    // Resolving again turns the 4 into 2, and only then does IsMigrationMode hold.
    CVqFips140Mode::resolveSetting();
    EXPECT_EQ(CVqFips140Mode::c_fips140Mode, FIPS140_MIGRATE);
    EXPECT_TRUE(CVqFips140Mode::IsMigrationMode());
}

TEST(FipsCompanion, PrepLetsTheCompanionEnterOnlyBeforeTheCommit)
{
    Answer(0);
    CVqFips140Mode::resolveSetting();
    // The settled COMPAT gives way because the toolkit is not yet initialised. Once Vq_LumiqPrep
    // has put it into FIPS-only mode, SetMode refuses to go back.
    Answer(3);
    ASSERT_EQ(Vq_LumiqPrep(), 0);
    EXPECT_TRUE(CVqFips140Mode::IsFipsOnly());
    EXPECT_EQ(lumiqex_lib_get_mode(LUMIQEX_INTERFACE_VERSION), LUMIQEX_LIB_FIPS_ONLY);
    EXPECT_FALSE(CVqFips140Mode::SetMode(FIPS140_COMPAT));
}

TEST(FipsCompanion, PrepTakesTheCompanionsAnswerForAnUnsetMode)
{
    Answer(2);
    ASSERT_EQ(Vq_LumiqPrep(), 0);
    EXPECT_EQ(CVqFips140Mode::c_fips140Mode, FIPS140_MIGRATE);
}

TEST(FipsCompanion, PrepWithARefusedAnswerStillNeedsAMode)
{
    // Neither 9 nor 0 names a mode, and Vq_LumiqPrep does not fall back to COMPAT as
    // resolveSetting does. It returns -2 and leaves the mode unset.
    Answer(9);
    EXPECT_EQ(Vq_LumiqPrep(), -2);
    Answer(0);
    EXPECT_EQ(Vq_LumiqPrep(), -2);
    EXPECT_EQ(CVqFips140Mode::c_fips140Mode, FIPS140_UNSET);
}
