#ifndef VQ_SERVER_TRACE_H
#define VQ_SERVER_TRACE_H

#include <stdio.h>

#include <initializer_list>

class CVqServerHandle;

/* The trace records of a server handle: under the server component, with
   the server's state name (41), host (26), port (27) and open-connection
   count (43) beside the message. */
class CVqServerTrace {
public:
    static void Write(CVqServerHandle& server, const char* name, const char* file, int line,
                      const char* format, std::initializer_list<const char*> texts);
    /* Whether a record under name would be written now. */
    static bool Open(const char* name);
};

/* A slot's address as text, for the traces that name it ("0x%p"). */
class SlotText {
public:
    explicit SlotText(const void* slot) : m_slot(slot) {}
    /* Formatted when first read: every request makes one, few trace it. */
    operator const char*() const
    {
        if (!m_text[0])
            snprintf(m_text, sizeof m_text, "%p", m_slot);
        return m_text;
    }

private:
    const void* m_slot;
    mutable char m_text[32] = {};
};

/* Inside a member of CVqServerHandle; numbers go in as decimal texts. */
#define VQ_SERVER_TRACE(name, ...) VqServerTraceAt(*this, name, __FILE__, __LINE__, __VA_ARGS__)

template <typename... Texts>
void VqServerTraceAt(CVqServerHandle& server, const char* name, const char* file, int line,
                     const char* format, const Texts&... texts)
{
    /* The texts are made only for a record that is written. */
    if (!CVqServerTrace::Open(name))
        return;
    CVqServerTrace::Write(server, name, file, line, format, {static_cast<const char*>(texts)...});
}

#endif
