/*
 * Packs items into the attribute array a store call takes and holds the list it hands back.
 * StoreItems copies the given items and points its records into that copy, so it must outlive the
 * call. ReturnedList starts with marker values, which tells a call that wrote nothing from one
 * that returned an empty list, and frees what it holds when it goes out of scope.
 */
#ifndef VQ_STORE_TESTING_H
#define VQ_STORE_TESTING_H

#include <string.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VqAgentAPI.h"
#include "VqRequestTesting.h"

/* An item of a store request, owning its value. */
struct StoreItem {
    std::string name;
    bool nullValue = false;
    std::string value; /* may hold NUL bytes */
    int64_t number3 = 0;
};

/* An item that only names what it asks for. */
inline StoreItem Named(const std::string& name)
{
    StoreItem item;
    item.name = name;
    return item;
}

/* The caller's item array of a store request. */
class StoreItems {
public:
    explicit StoreItems(const std::vector<StoreItem>& items) : m_items(items)
    {
        m_records.resize(m_items.size());
        for (size_t i = 0; i < m_items.size(); ++i) {
            Vq_AgentApi_Attribute_s& record = m_records[i];
            memset(&record, 0, sizeof record);
            /* The cleared record and the byte held back keep text terminated; a longer name is
               cut. */
            strncpy(record.text, m_items[i].name.c_str(), sizeof record.text - 1);
            record.number3 = m_items[i].number3;
            record.valueLength = static_cast<int64_t>(m_items[i].value.size());
            /* An empty value that is not null points at its terminating NUL, so null and empty
               stay different inputs. */
            record.value = m_items[i].nullValue ? nullptr : &m_items[i].value[0];
        }
    }
    /* A copy's records would still point at the strings of the object copied from. */
    StoreItems(const StoreItems&) = delete;
    StoreItems& operator=(const StoreItems&) = delete;

    long Count() const { return static_cast<long>(m_records.size()); }
    Vq_AgentApi_Attribute_s* Get() { return m_records.empty() ? nullptr : m_records.data(); }

private:
    std::vector<StoreItem> m_items;
    std::vector<Vq_AgentApi_Attribute_s> m_records;
};

/* A returned attribute list, released at the end. */
struct ReturnedList {
    long count = -7;
    Vq_AgentApi_Attribute_s* list = reinterpret_cast<Vq_AgentApi_Attribute_s*>(0x1);

    ReturnedList() = default;
    ~ReturnedList() { Release(); }
    ReturnedList(const ReturnedList&) = delete;
    ReturnedList& operator=(const ReturnedList&) = delete;

    void Release()
    {
        /* The marker is no allocation, so a list that no call has written is not freed. */
        if (list != reinterpret_cast<Vq_AgentApi_Attribute_s*>(0x1))
            Vq_AgentApi_FreeAttributes(count, list);
        count = -7;
        list = reinterpret_cast<Vq_AgentApi_Attribute_s*>(0x1);
    }
    /* The values in order. */
    std::vector<std::string> Values() const
    {
        std::vector<std::string> out;
        for (long i = 0; i < count; ++i)
            out.emplace_back(list[i].value, static_cast<size_t>(list[i].valueLength));
        return out;
    }
    bool Empty() const { return count == 0 && list == nullptr; }
};

inline Vq_AgentApi_ResourceContext_s AgentContext(const char* agent)
{
    Vq_AgentApi_ResourceContext_s context;
    memset(&context, 0, sizeof context);
    strncpy(context.agentName, agent, sizeof context.agentName - 1);
    /* These three must stay out of the request bytes, yet the trace test expects them among the
       recorded inputs. */
    strcpy(context.server, "not-sent");
    strcpy(context.resource, "/not-sent");
    strcpy(context.action, "NOT-SENT");
    return context;
}

#endif
