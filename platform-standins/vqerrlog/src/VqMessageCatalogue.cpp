/*
 * Holds a fixed table of message ids with their severity and text, and looks entries up by id. The
 * table is constant, so a look-up needs no lock. The text handed out is a string literal and stays
 * valid for the whole process, so nobody frees it.
 */
#include "VqLoggerState.h"

namespace {

struct CatalogueEntry {
    // The look-up key. It must be unique, because the scan stops at the first match.
    unsigned id;
    int severity;
    // The number and order of the "%s" marks are a contract with whoever logs the id.
    const char* text;
};

/* Every message the agent library logs; "%s" takes the arguments in order. */
const CatalogueEntry kCatalogue[] = {
    {0x1004002, VQ_SEVERITY_WARNING,
     "%s Operation: %s, elapsed time: %s ms, threshold: %s ms, request context: %s"},
    {0x3004003, VQ_SEVERITY_INFO, "Agent API initialization finished."},
    {0x3004004, VQ_SEVERITY_INFO, "Agent API uninitialization finished."},
    {0x300c001, VQ_SEVERITY_ERROR, "Agent API initialization failed."},
    {0x300c002, VQ_SEVERITY_ERROR, "Failed to start a background thread."},
    {0x400c001, VQ_SEVERITY_ERROR,
     "No policy server could be used: no server was added, no cluster came up, or a cluster number "
     "is bad."},
    {0x400c002, VQ_SEVERITY_ERROR, "Failed to enable cluster %s."},
    {0x400c003, VQ_SEVERITY_ERROR, "Failed to initialize cluster %s."},
    {0x400c004, VQ_SEVERITY_ERROR, "Failed to add policy server %s:%s."},
    {0x4004005, VQ_SEVERITY_WARNING,
     "Failed over from cluster %s to the less preferred cluster %s."},
    {0x4004006, VQ_SEVERITY_INFO, "Failed back from cluster %s to the more preferred cluster %s."},
    {0x400c008, VQ_SEVERITY_ERROR,
     "A negative response time was measured; the server statistics are unchanged."},
    {0x400c009, VQ_SEVERITY_ERROR,
     "Failed to write the renewed shared secret to the host configuration file."},
    {0x400400a, VQ_SEVERITY_INFO,
     "The renewed shared secret was written to the host configuration file."},
};

} // namespace

bool lookUpMessage(unsigned id, const char*& text, int& severity)
{
    for (const CatalogueEntry& entry : kCatalogue) {
        if (entry.id == id) {
            text = entry.text;
            severity = entry.severity;
            return true;
        }
    }
    // For an unknown id, text and severity keep the caller's values.
    return false;
}
