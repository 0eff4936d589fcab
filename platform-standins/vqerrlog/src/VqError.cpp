/*
 * Owns the message records handed to AddError until its destructor deletes them; LogMessages
 * passes them to the process logger but keeps them, so a second call logs them again.
 */
#include "VqErrLog.h"

CVqError::CVqError() = default;

CVqError::~CVqError()
{
    for (CVqErrData* record : m_records)
        delete record;
}

CVqErrData* CVqError::NewErrData()
{
    return new CVqErrData;
}

void CVqError::AddError(CVqErrData* record)
{
    if (record)
        m_records.push_back(record);
}

void CVqError::LogMessages()
{
    for (CVqErrData* record : m_records)
        theLogger().LogErrMsg(record->m_Message);
}

size_t CVqError::GetCount() const
{
    return m_records.size();
}

CVqErrData* CVqError::GetErrData(size_t index) const
{
    return index < m_records.size() ? m_records[index] : nullptr;
}
