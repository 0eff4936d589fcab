/*
 * Holds the process-wide FIPS 140 mode and settles it when it is first asked for. The query
 * methods call resolveSetting while the mode is unset; it tries the companion library, then an
 * environment variable, then falls back to compatibility mode. SetMode guards later changes, more
 * strictly once committedCryptoLib has been called. The mode and the commit flag are atomics,
 * while the library object is shared under fipsModeLibLock.
 */
#include "VqFips140Mode.h"

#include <cstring>

#include "KivDynaLib.h"
#include "KivLock.h"
#include "VqPortable.h"
#include "VqProcessLocks.h"

FIPS140MODE CVqFips140Mode::c_fips140Mode = FIPS140_UNSET;
bool CVqFips140Mode::c_cryptoLibIsCommitted = false;
KivDynaLib* CVqFips140Mode::c_fips140SharedLib = nullptr;

const char* const CVqFips140Mode::FIPS140_EnvVarName = "ZX_VQ_PS_FIPS140";
const char* const CVqFips140Mode::FIPS140_EnvCOMPAT = "COMPAT";
const char* const CVqFips140Mode::FIPS140_EnvMIGRATE = "MIGRATE";
const char* const CVqFips140Mode::FIPS140_EnvONLY = "ONLY";

namespace {

const char kSharedLibName[] = "fipsmode";
const char kGetModeEntry[] = "GetFIPSMode";
const char kSetModeEntry[] = "SetFIPSMode";

typedef int (*GetFipsModeFn)();
typedef int (*SetFipsModeFn)(int);

// The mode and the commit flag are read on every crypto call from any
// thread without a lock; atomic accesses keep those reads well defined.
void storeMode(FIPS140MODE m)
{
    // Stores without any of SetMode's checks, so callers must have validated m themselves.
    __atomic_store_n(&CVqFips140Mode::c_fips140Mode, m, __ATOMIC_RELEASE);
}

FIPS140MODE currentMode()
{
    return __atomic_load_n(&CVqFips140Mode::c_fips140Mode, __ATOMIC_ACQUIRE);
}

bool isCommitted()
{
    return __atomic_load_n(&CVqFips140Mode::c_cryptoLibIsCommitted, __ATOMIC_ACQUIRE);
}

void settleIfUnset()
{
    if (currentMode() == FIPS140_UNSET)
        CVqFips140Mode::resolveSetting();
}

// Opens the companion library once; the object is kept even when the
// library is absent, so the attempt is not repeated. Call under the lock.
KivDynaLib* openSharedLib()
{
    if (CVqFips140Mode::c_fips140SharedLib == nullptr)
        CVqFips140Mode::c_fips140SharedLib = new KivDynaLib(kSharedLibName);
    return CVqFips140Mode::c_fips140SharedLib;
}

// The companion's entry named entry (null when missing); *loaded tells
// whether the library could be opened at all. Call under the lock.
void* companionEntry(const char* entry, bool* loaded)
{
    KivDynaLib* lib = openSharedLib();
    *loaded = lib->m_handle != nullptr;
    // A null entry with *loaded true means the library is there but lacks the function;
    // PublishToSharedLib reports the two cases differently.
    return *loaded ? lib->GetFunctionAddress(entry) : nullptr;
}

}  // namespace

bool CVqFips140Mode::SetMode(FIPS140MODE m)
{
    if (m < FIPS140_COMPAT || m > FIPS140_MIGRATE_UNRESOLVED)
        return false;
    const FIPS140MODE current = currentMode();
    // Asking for the mode already in force succeeds even after the commit, so a repeated request
    // for FIPS140_ONLY is not refused.
    if (m == current)
        return true;
    // The commit freezes only the border of FIPS140_ONLY: entering or leaving it is refused, while
    // a switch from FIPS140_COMPAT to FIPS140_MIGRATE still goes through.
    if (isCommitted() && (m == FIPS140_ONLY || current == FIPS140_ONLY))
        return false;
    storeMode(m);
    return true;
}

// The range test leans on the order of the enumerators: a new one placed between these two would
// count as wanting FIPS.
bool CVqFips140Mode::WantsFips(int m)
{
    return m >= FIPS140_MIGRATE && m <= FIPS140_MIGRATE_UNRESOLVED;
}

bool CVqFips140Mode::WantsFips()
{
    settleIfUnset();
    return WantsFips(currentMode());
}

bool CVqFips140Mode::IsCompatMode()
{
    settleIfUnset();
    return currentMode() == FIPS140_COMPAT;
}

bool CVqFips140Mode::IsMigrationMode()
{
    settleIfUnset();
    return currentMode() == FIPS140_MIGRATE;
}

bool CVqFips140Mode::IsFipsOnly()
{
    settleIfUnset();
    return currentMode() == FIPS140_ONLY;
}

// Each source is consulted only while the mode is still unset, so the earlier one wins and a mode
// chosen through SetMode beforehand is not overridden.
void CVqFips140Mode::resolveSetting()
{
    if (currentMode() == FIPS140_UNSET)
        SetMode(AskSharedLib());

    if (currentMode() == FIPS140_UNSET) {
        CVqGetEnv env(FIPS140_EnvVarName);
        const char* value = env.c_str();
        if (value != nullptr) {
            // The match is exact and case-sensitive; any other text leaves the mode unset for the
            // fallback below.
            if (std::strcmp(value, FIPS140_EnvCOMPAT) == 0)
                SetMode(FIPS140_COMPAT);
            else if (std::strcmp(value, FIPS140_EnvMIGRATE) == 0)
                SetMode(FIPS140_MIGRATE);
            else if (std::strcmp(value, FIPS140_EnvONLY) == 0)
                SetMode(FIPS140_ONLY);
        }
    }

    if (currentMode() == FIPS140_UNSET)
        SetMode(FIPS140_COMPAT);

    // settleIfUnset does not come here for a mode that is already set, so an unresolved mode
    // stored through SetMode stays until resolveSetting is called directly.
    if (currentMode() == FIPS140_MIGRATE_UNRESOLVED)
        storeMode(FIPS140_MIGRATE);
}

void CVqFips140Mode::committedCryptoLib()
{
    __atomic_store_n(&c_cryptoLibIsCommitted, true, __ATOMIC_RELEASE);
}

// Returns 1 when the mode was handed over, 0 when there is no library, -4 when it lacks the entry
// and -3 on an exception. The mode is passed as it stands, without being settled first.
int CVqFips140Mode::PublishToSharedLib()
{
    try {
        KivAutoLock guard(fipsModeLibLock);
        bool loaded = false;
        SetFipsModeFn setMode = reinterpret_cast<SetFipsModeFn>(companionEntry(kSetModeEntry, &loaded));
        if (!loaded)
            return 0;
        if (setMode == nullptr)
            return -4;
        setMode(currentMode());
        return 1;
    } catch (...) {
        return -3;
    }
}

int CVqFips140Mode::AskSharedLib()
{
    try {
        KivAutoLock guard(fipsModeLibLock);
        bool loaded = false;
        GetFipsModeFn getMode = reinterpret_cast<GetFipsModeFn>(companionEntry(kGetModeEntry, &loaded));
        // The call is made with the lock held, so ReleaseSharedLib cannot delete the library
        // object in the middle of it.
        return getMode != nullptr ? getMode() : 0;
    } catch (...) {
        return 0;
    }
}

void CVqFips140Mode::ReleaseSharedLib()
{
    KivAutoLock guard(fipsModeLibLock);
    delete c_fips140SharedLib;
    // The null pointer makes the next question or publication open the library afresh.
    c_fips140SharedLib = nullptr;
}
