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
};

/* A slot's address as text, for the traces that name it ("0x%p"). */
class SlotText {
public:
    explicit SlotText(const void* slot) { snprintf(m_text, sizeof m_text, "%p", slot); }
    operator const char*() const { return m_text; }

private:
    char m_text[32];
};

/* Inside a member of CVqServerHandle; numbers go in as decimal texts. */
#define VQ_SERVER_TRACE(name, ...) VqServerTraceAt(*this, name, __FILE__, __LINE__, __VA_ARGS__)

template <typename... Texts>
void VqServerTraceAt(CVqServerHandle& server, const char* name, const char* file, int line,
                     const char* format, const Texts&... texts)
{
    CVqServerTrace::Write(server, name, file, line, format, {static_cast<const char*>(texts)...});
}

#endif
