#ifndef VQ_CLUSTER_TRACE_H
#define VQ_CLUSTER_TRACE_H

#include <cstdio>
#include <string>

#include "VqTraceComponents.h"
#include "VqTraceRecord.h"

/* One argument of a cluster trace message, turned into text only once the
   record is wanted, so a closed gate costs no formatting on the request
   path. Numbers print as the formats say: integers in decimal, table values
   as "%3.4g" does. */
class VqClusterTraceText {
public:
    VqClusterTraceText(const char* text) : m_text(text) {}
    VqClusterTraceText(int value) : m_number(std::to_string(value)) {}
    VqClusterTraceText(unsigned value) : m_number(std::to_string(value)) {}
    VqClusterTraceText(long value) : m_number(std::to_string(value)) {}
    VqClusterTraceText(long long value) : m_number(std::to_string(value)) {}
    VqClusterTraceText(double value)
    {
        char text[32];
        /* The format's width is applied by the trace formatter. */
        std::snprintf(text, sizeof text, "%.4g", value);
        m_number = text;
    }
    const char* c_str() const { return m_text ? m_text : m_number.c_str(); }

private:
    const char* m_text = nullptr;
    std::string m_number;
};

/* Writes a record under component with format filled from args; setFields
   (VqTracing&) adds the owner's data fields. Arguments are converted only
   when the gate is open. */
template <typename SetFields, typename... Args>
void VqClusterTraceAt(unsigned component, const char* name, const char* file, int line,
                      SetFields&& setFields, const char* format, const Args&... args)
{
    VqTraceGated(component, name, file, line, [&](VqTracing& t) {
        const VqClusterTraceText texts[] = {VqClusterTraceText(args)..., VqClusterTraceText("")};
        const char* list[sizeof...(Args) + 1];
        for (size_t i = 0; i <= sizeof...(Args); ++i)
            list[i] = texts[i].c_str();
        t.SetMsgVA(format, static_cast<int>(sizeof...(Args)), list);
        setFields(t);
    });
}

/* Whether a record of component under name would be written now. Callers
   on the request path test it before arguments that cost more than the
   test: a server's name is a read of that server, whose lines the pool
   writes with every request. */
inline bool VqClusterTraceOpen(unsigned component, const char* name)
{
    VqTracing probe;
    return probe.BeginEx() && probe.LastComp(component, name);
}

#define VQ_CLUSTER_TRACE_AT(component, name, setFields, ...) \
    VqClusterTraceAt((component), (name), __FILE__, __LINE__, setFields, __VA_ARGS__)

#endif
