/*
 * Joins and leaves a reference-counted environment whose pointer is reached through entry points
 * looked up by name in a loaded library. Initialize either raises the count of the environment it
 * finds or publishes a new one with count 1; Finalize lowers the count, and whoever brings it to 0
 * wipes and frees it. Both work between AcquirePtr, which opens the set sequence, and one
 * ReleasePtr or SetAndReleasePtr, which closes it.
 */
#include "CryptoFactory.h"

#include <cstdlib>
#include <new>

#include "KivDynaLib.h"
#include "VqSecureZero.h"

CCryptoGlobal* CCryptoGlobal::s_pGlobal = nullptr;

namespace {

const char kGetEntry[] = "VqGdapGet";
const char kBeginSetEntry[] = "VqGdapBeginSet";
const char kEndSetEntry[] = "VqGdapEndSet";

template <typename Fn>
Fn entry(const KivDynaLib* library, const char* name)
{
    return library != nullptr ? reinterpret_cast<Fn>(library->GetFunctionAddress(name)) : nullptr;
}

}  // namespace

// The entries are resolved through m_library, so the class must declare it before them.
CCryptoGlobal::CCryptoGlobal(const char* libraryName)
    : m_library(new KivDynaLib(libraryName)),
      m_get(entry<GetFn>(m_library, kGetEntry)),
      m_beginSet(entry<BeginSetFn>(m_library, kBeginSetEntry)),
      m_endSet(entry<EndSetFn>(m_library, kEndSetEntry)),
      m_env(nullptr)
{
}

CCryptoGlobal::~CCryptoGlobal()
{
    // Leave the environment this object joined, so the last library out
    // frees it.
    if (HasEntries()) {
        try {
            Finalize();
        } catch (const CCryptoExc&) {
        }
    }
    delete m_library;
}

bool CCryptoGlobal::HasEntries() const
{
    return m_get != nullptr && m_beginSet != nullptr && m_endSet != nullptr;
}

void CCryptoGlobal::ForgetEntries()
{
    m_get = nullptr;
    m_beginSet = nullptr;
    m_endSet = nullptr;
    m_env = nullptr;
}

bool CCryptoGlobal::Initialize()
{
    if (!HasEntries())
        throw CCryptoExc(CRYPTO_ERR_NO_ENVIRONMENT);
    CryptoEnv_t* env = AcquirePtr();
    if (env != nullptr) {
        ++env->refCount;
        ReleasePtr();
        return true;
    }
    // The environment outlives this library when others still share it, so
    // it comes from the C heap that every library of the process shares.
    CryptoEnv_t* made = static_cast<CryptoEnv_t*>(std::calloc(1, sizeof(CryptoEnv_t)));
    if (made == nullptr) {
        ReleasePtr();
        throw CCryptoExc(CRYPTO_ERR_CREATE);
    }
    made->refCount = 1;
    SetAndReleasePtr(made);
    return true;
}

void CCryptoGlobal::Finalize()
{
    if (!HasEntries())
        throw CCryptoExc(CRYPTO_ERR_NOT_INITIALISED);
    CryptoEnv_t* env = AcquirePtr();
    // A count already at 0 or below would step past the == 0 test below, so it is refused before
    // the decrement.
    if (env == nullptr || env->refCount <= 0) {
        ReleasePtr();
        throw CCryptoExc(CRYPTO_ERR_NO_ENVIRONMENT);
    }
    if (--env->refCount == 0) {
        VqSecureZero(env, sizeof *env);
        std::free(env);
        SetAndReleasePtr(nullptr);
    } else {
        ReleasePtr();
    }
    // With the entries gone HasEntries is false, so the destructor does not lower the count a
    // second time and a later Initialize throws.
    ForgetEntries();
}

CryptoEnv_t* CCryptoGlobal::AcquirePtr()
{
    if (!HasEntries())
        throw CCryptoExc(CRYPTO_ERR_NOT_INITIALISED);
    m_env = static_cast<CryptoEnv_t*>(m_beginSet());
    return m_env;
}

void CCryptoGlobal::ReleasePtr()
{
    if (!HasEntries())
        throw CCryptoExc(CRYPTO_ERR_NOT_INITIALISED);
    // m_env is still what AcquirePtr read, so the shared pointer is handed back unchanged.
    m_endSet(m_env);
}

void CCryptoGlobal::SetAndReleasePtr(CryptoEnv_t* env)
{
    if (!HasEntries())
        throw CCryptoExc(CRYPTO_ERR_NOT_INITIALISED);
    m_env = env;
    m_endSet(env);
}
