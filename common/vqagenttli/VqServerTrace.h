#ifndef VQ_SERVER_TRACE_H
#define VQ_SERVER_TRACE_H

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

/* Inside a member of CVqServerHandle; numbers go in as decimal texts. */
#define VQ_SERVER_TRACE(name, ...) VqServerTraceAt(*this, name, __FILE__, __LINE__, __VA_ARGS__)

template <typename... Texts>
void VqServerTraceAt(CVqServerHandle& server, const char* name, const char* file, int line,
                     const char* format, const Texts&... texts)
{
    CVqServerTrace::Write(server, name, file, line, format, {static_cast<const char*>(texts)...});
}

#endif
