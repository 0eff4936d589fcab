#ifndef VQ_FIPS140_MODE_H
#define VQ_FIPS140_MODE_H

#include "vq_export.h"

class KivDynaLib;

/* The process FIPS mode. */
typedef int FIPS140MODE;

#define FIPS140_UNSET 0
#define FIPS140_COMPAT 1             /* legacy forms allowed */
#define FIPS140_MIGRATE 2            /* FIPS forms written, legacy forms still read */
#define FIPS140_ONLY 3               /* FIPS forms only */
#define FIPS140_MIGRATE_UNRESOLVED 4 /* wants FIPS; resolveSetting turns it into MIGRATE */

/* The process-wide FIPS mode: settled on first use from the companion
   library "fipsmode", the environment variable ZX_VQ_PS_FIPS140 or the
   default COMPAT. Once the PKI toolkit is initialised, ONLY can no longer
   be entered or left. */
class VQ_EXPORT CVqFips140Mode {
public:
    CVqFips140Mode() = delete;

    /* false for m outside 1..4, and, once the toolkit is committed, for a
       change into or out of ONLY; else stores m. */
    static bool SetMode(FIPS140MODE m);

    static bool WantsFips(int m);
    static bool WantsFips();
    static bool IsCompatMode();
    static bool IsMigrationMode();
    static bool IsFipsOnly();

    /* Settles an unset mode (companion library, environment, COMPAT) and
       turns a 4 into MIGRATE. */
    static void resolveSetting();
    static void committedCryptoLib();

    /* 1 the companion library was told the mode; 0 it cannot be opened;
       -4 it lacks "SetFIPSMode"; -3 an exception occurred. */
    static int PublishToSharedLib();
    /* The companion library's "GetFIPSMode" answer; 0 when it cannot be
       asked. */
    static int AskSharedLib();
    static void ReleaseSharedLib();

    static FIPS140MODE c_fips140Mode;
    static bool c_cryptoLibIsCommitted;
    static KivDynaLib* c_fips140SharedLib;

    static const char* const FIPS140_EnvVarName;
    static const char* const FIPS140_EnvCOMPAT;
    static const char* const FIPS140_EnvMIGRATE;
    static const char* const FIPS140_EnvONLY;
};

#endif
