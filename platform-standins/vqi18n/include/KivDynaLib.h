#ifndef KIV_DYNA_LIB_H
#define KIV_DYNA_LIB_H

#include "vqi18n_export.h"

/* A companion shared object opened by base name: "fipsmode" opens
   "libfipsmode.so" through the normal search (LD_LIBRARY_PATH included).
   m_handle is non-null while the object is loaded; the destructor closes it. */
class VQI18N_API KivDynaLib {
public:
    explicit KivDynaLib(const char* baseName, int flags = 0);
    ~KivDynaLib();
    KivDynaLib(const KivDynaLib&) = delete;
    KivDynaLib& operator=(const KivDynaLib&) = delete;

    /* The entry point named symbol, or null (also when not loaded). */
    void* GetFunctionAddress(const char* symbol) const;
    bool IsLoaded() const { return m_handle != nullptr; }

    void* m_handle; /* first member: the dlopen handle */
};

#endif
