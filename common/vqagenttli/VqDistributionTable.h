#ifndef VQ_DISTRIBUTION_TABLE_H
#define VQ_DISTRIBUTION_TABLE_H

#include <vector>

class VqTracing;

/* What the distribution reads of a cluster's servers. Read under the
   cluster's mutex, which also guards every server state change. */
class VqDistributionSource {
public:
    virtual int ServerCount() const = 0;
    virtual bool IsActive(int index) const = 0;
    /* The server's smoothed response time in ticks. */
    virtual long long AverageResponseTicks(int index) const = 0;
    virtual const char* ServerName(int index) const = 0;
    /* The data fields every trace record of the owner carries. */
    virtual void SetTraceFields(VqTracing& record) const = 0;

protected:
    ~VqDistributionSource() = default;
};

/* Spreads requests over the ACTIVE servers in proportion to their measured
   throughput: each round gives every ACTIVE server a capacity of 100, a
   pick charges the picked server a cost inversely proportional to its
   throughput, and the server with the most capacity left is picked next.
   Works on the owner's two tables (one entry per server, in server order)
   and is not synchronised: the owner's mutex guards them. */
class CVqDistributionTable {
public:
    CVqDistributionTable(std::vector<double>& capacity, std::vector<double>& cost)
        : m_Capacity(capacity), m_Cost(cost)
    {
    }

    /* One 0.0 per server in both tables. */
    void Reset(int count, const VqDistributionSource& source);
    /* Refills both tables from the ACTIVE servers' response times. */
    void Recalibrate(const VqDistributionSource& source);
    /* 0 with best set and charged; 1 when no server can take the request. */
    int GetBest(const VqDistributionSource& source, int& best);

    /* Empties both tables, and appends one entry to each. */
    void Clear();
    void Append(double capacity, double cost);

private:
    void Scan(const VqDistributionSource& source, int& best, bool& recalibrated);
    void Dump(const VqDistributionSource& source) const;

    std::vector<double>& m_Capacity; /* what each server has left in the round */
    std::vector<double>& m_Cost;     /* what one pick charges it */
};

#endif
