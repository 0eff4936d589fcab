#include "VqProcessLocks.h"

/* One translation unit, so their construction order is their order here. */
KivLock s_lock;
KivLock csINIT;
KivLock fipsModeLibLock;
KivLock lumiqInitLock;
