#ifndef VQI18N_TESTING_H
#define VQI18N_TESTING_H

/* Test control of the portability library's name look-ups: a host name
   that VqGetHostName answers and the addresses that VqGetAddrInfo answers
   for that name, in the order given (IPv4 and IPv6 texts, duplicates
   kept), or a failure. Other names are resolved as always. All functions
   are thread-safe. */

#include <string>
#include <vector>

#include "vqi18n_export.h"

namespace vqi18n_testing {

/* VqGetHostName answers name; VqGetAddrInfo(name) answers addresses, or
   EAI_FAIL when fail is set. */
VQI18N_API void SetHostLookup(const std::string& name, const std::vector<std::string>& addresses,
                              bool fail = false);
/* VqGetHostName fails. */
VQI18N_API void FailHostName();
/* Back to the system's answers. */
VQI18N_API void ResetHostLookup();

} // namespace vqi18n_testing

#endif
