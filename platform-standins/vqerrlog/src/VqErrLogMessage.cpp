/*
 * Turns a numbered message and its argument list into text, and keeps that text with the severity
 * and source position for the logger to read. FormatMessage looks the id up in the catalogue and
 * fills its template, or falls back to the id and the bare arguments. FormatMessageForTrace
 * formats on demand, so a message that reaches the logger unformatted still gets a text.
 */
#include <cstdio>
#include <vector>

#include "VqFormatTexts.h"
#include "VqLoggerState.h"

namespace {

/* An id outside the catalogue: its class nibble tells the severity. */
int severityOfId(unsigned id)
{
    // Bits 12 to 15 decide: 0x1c005 shifted right by 12 is 0x1c, masked to 0xc, hence an error.
    switch ((id >> 12) & 0xf) {
    case 0xc:
        return VQ_SEVERITY_ERROR;
    case 0x8:
        return VQ_SEVERITY_WARNING;
    default:
        return VQ_SEVERITY_INFO;
    }
}

} // namespace

CVqErrLogMessage::CVqErrLogMessage()
    : m_line(0), m_code(0), m_id(0), m_severity(VQ_SEVERITY_INFO), m_formatted(false)
{
}

CVqErrLogMessage::~CVqErrLogMessage() = default;

void CVqErrLogMessage::FormatLogProlog(const char* source, int line, unsigned code)
{
    m_source = source ? source : "";
    m_line = line;
    m_code = code;
}

int CVqErrLogMessage::FormatMessage(unsigned id)
{
    m_id = id;
    m_formatted = true;
    std::vector<const char*> texts;
    for (uint64_t i = 0; i < m_ArgList.count; ++i)
        texts.push_back(m_ArgList.at(i));
    const char* format = nullptr;
    if (lookUpMessage(id, format, m_severity)) {
        m_buffer = VqFormatTextsToString(format, static_cast<int>(texts.size()), texts.data());
        return 0;
    }
    m_severity = severityOfId(id);
    char head[32];
    std::snprintf(head, sizeof head, "Message 0x%x", id);
    m_buffer = head;
    // With the arguments a and b, id 0x8001 becomes "Message 0x8001: a, b".
    for (size_t i = 0; i < texts.size(); ++i)
        m_buffer += std::string(i == 0 ? ": " : ", ") + texts[i];
    return -1;
}

const char* CVqErrLogMessage::FormatMessageForTrace(int)
{
    if (!m_formatted)
        FormatMessage(m_id);
    return m_buffer.c_str();
}

const char* CVqErrLogMessage::GetBuffer() const
{
    // Null means not yet formatted, which keeps that case apart from an empty text.
    return m_formatted ? m_buffer.c_str() : nullptr;
}

const char* CVqErrLogMessage::GetMsgSeverity() const
{
    return m_formatted ? severityName(m_severity) : nullptr;
}

int CVqErrLogMessage::GetSeverity() const
{
    return m_severity;
}
unsigned CVqErrLogMessage::GetMessageId() const
{
    return m_id;
}
const char* CVqErrLogMessage::GetPrologSource() const
{
    return m_source.c_str();
}
int CVqErrLogMessage::GetPrologLine() const
{
    return m_line;
}
unsigned CVqErrLogMessage::GetPrologCode() const
{
    return m_code;
}
