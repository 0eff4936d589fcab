/*
 * Checks the socket handle set against real AF_UNIX socket pairs. Each test registers one end of a
 * pair, writes to the other end where it needs a readable socket, and lets VqAgentTli_IOMux wait.
 * The call returns the number of ready handles and leaves its results in the set, where IsSet and
 * the iterator read them. Until a set has been polled or assigned from a polled one, it reports
 * nothing as ready.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <set>

#include "VqAgentTliHandleSet.h"

namespace {

struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM, 0, fd); }
    ~SocketPair()
    {
        ::close(fd[0]);
        ::close(fd[1]);
    }
};

// The remainder is scaled to microseconds and so stays below one second: 50 gives {0, 50000} and
// 1000 gives {1, 0}.
timeval Ms(long ms) { return timeval{ms / 1000, (ms % 1000) * 1000}; }

// Collecting into a std::set lets tests compare without relying on table order. Reset picks the
// flags to walk, and Next ends with -1.
std::set<int> Walk(const CVqAgentTliHandleSet& set, int flags)
{
    CVqAgentTliHandleSetIterator it(set);
    it.Reset(flags);
    std::set<int> seen;
    for (int h = it.Next(); h != -1; h = it.Next())
        seen.insert(h);
    return seen;
}

} // namespace

TEST(HandleSet, IOMuxReportsTheReadableSockets)
{
    SocketPair a, b, c;
    auto set = std::make_unique<CVqAgentTliHandleSet>();
    set->Set(a.fd[0], VQ_TLI_HANDLE_READ);
    set->Set(b.fd[0], VQ_TLI_HANDLE_READ);
    set->Set(c.fd[0], VQ_TLI_HANDLE_READ);
    ASSERT_EQ(::write(a.fd[1], "x", 1), 1);
    ASSERT_EQ(::write(c.fd[1], "y", 1), 1);

    timeval t = Ms(1000);
    EXPECT_EQ(VqAgentTli_IOMux(*set, &t), 2);
    EXPECT_TRUE(set->IsSet(a.fd[0], VQ_TLI_HANDLE_READ));
    EXPECT_FALSE(set->IsSet(b.fd[0], VQ_TLI_HANDLE_READ));
    EXPECT_TRUE(set->IsSet(c.fd[0], VQ_TLI_HANDLE_READ));
    EXPECT_FALSE(set->IsSet(a.fd[1], VQ_TLI_HANDLE_READ)) << "not in the set";
    EXPECT_EQ(Walk(*set, VQ_TLI_HANDLE_READ), (std::set<int>{a.fd[0], c.fd[0]}));
    // The sockets could be written to, but nobody asked, so the write walk stays empty.
    EXPECT_TRUE(Walk(*set, VQ_TLI_HANDLE_WRITE).empty());
}

TEST(HandleSet, IOMuxTimesOutWithNothingReady)
{
    SocketPair a;
    auto set = std::make_unique<CVqAgentTliHandleSet>();
    set->Set(a.fd[0], VQ_TLI_HANDLE_READ);
    timeval t = Ms(50);
    EXPECT_EQ(VqAgentTli_IOMux(*set, &t), 0);
    EXPECT_FALSE(set->IsSet(a.fd[0], VQ_TLI_HANDLE_READ));
}

TEST(HandleSet, WriteFlagReplacesRead)
{
    SocketPair a;
    auto set = std::make_unique<CVqAgentTliHandleSet>();
    set->Set(a.fd[0], VQ_TLI_HANDLE_READ | VQ_TLI_HANDLE_WRITE);
    ASSERT_EQ(::write(a.fd[1], "x", 1), 1);
    timeval t = Ms(1000);
    // The socket is both readable and writable here, yet it counts once.
    EXPECT_EQ(VqAgentTli_IOMux(*set, &t), 1);
    EXPECT_TRUE(set->IsSet(a.fd[0], VQ_TLI_HANDLE_WRITE));
    EXPECT_FALSE(set->IsSet(a.fd[0], VQ_TLI_HANDLE_READ)) << "only writability was asked for";
}

TEST(HandleSet, ClearFreesEntriesThatSetReuses)
{
    SocketPair a, b;
    auto set = std::make_unique<CVqAgentTliHandleSet>();
    set->Set(a.fd[0], VQ_TLI_HANDLE_READ);
    set->Set(b.fd[0], VQ_TLI_HANDLE_READ);
    set->Clear(a.fd[0], VQ_TLI_HANDLE_READ);
    ASSERT_EQ(::write(a.fd[1], "x", 1), 1);
    ASSERT_EQ(::write(b.fd[1], "x", 1), 1);
    timeval t = Ms(1000);
    EXPECT_EQ(VqAgentTli_IOMux(*set, &t), 1);
    EXPECT_FALSE(set->IsSet(a.fd[0], VQ_TLI_HANDLE_READ));

    set->Set(a.fd[0], VQ_TLI_HANDLE_READ);
    // Nobody reads the bytes, so both sockets are still ready. The entry for b was not set again:
    // a poll must keep what was asked for.
    EXPECT_EQ(VqAgentTli_IOMux(*set, &t), 2);
    EXPECT_EQ(Walk(*set, VQ_TLI_HANDLE_READ), (std::set<int>{a.fd[0], b.fd[0]}));
}

TEST(HandleSet, CopyAndClearAll)
{
    SocketPair a;
    auto set = std::make_unique<CVqAgentTliHandleSet>();
    set->Set(a.fd[0], VQ_TLI_HANDLE_READ);
    ASSERT_EQ(::write(a.fd[1], "x", 1), 1);
    auto copy = std::make_unique<CVqAgentTliHandleSet>(*set);
    timeval t = Ms(1000);
    EXPECT_EQ(VqAgentTli_IOMux(*copy, &t), 1);
    EXPECT_TRUE(copy->IsSet(a.fd[0], VQ_TLI_HANDLE_READ));
    EXPECT_FALSE(set->IsSet(a.fd[0], VQ_TLI_HANDLE_READ)) << "the original was not polled";

    *set = *copy;
    // Assignment carries the poll results along, as set itself was never polled.
    EXPECT_TRUE(set->IsSet(a.fd[0], VQ_TLI_HANDLE_READ));
    set->ClearAll();
    EXPECT_EQ(set->GetNumSet(), 0);
    EXPECT_FALSE(set->IsSet(a.fd[0], VQ_TLI_HANDLE_READ));
    // A zero time-out keeps the call on an empty set from waiting.
    t = Ms(0);
    EXPECT_EQ(VqAgentTli_IOMux(*set, &t), 0);
    EXPECT_EQ(set->GetMaxSet(0), 0);
}

TEST(HandleSet, FullSetTakesNoMoreHandles)
{
    // The table is the object's last member: a Set past its end would write
    // beyond the allocation (caught under AddressSanitizer).
    SocketPair a;
    auto set = std::make_unique<CVqAgentTliHandleSet>();
    for (int i = 0; i < CVqAgentTliHandleSet::MaxEntries + 10; ++i)
        set->Set(a.fd[0], VQ_TLI_HANDLE_WRITE);
    auto copy = std::make_unique<CVqAgentTliHandleSet>(*set);
    copy->Clear(a.fd[0], 0);
    copy->Set(a.fd[1], VQ_TLI_HANDLE_READ); // reuses the first freed entry
    // No poll has run on copy, so its new read entry has no result to report.
    EXPECT_TRUE(Walk(*copy, VQ_TLI_HANDLE_READ).empty());
    set->ClearAll();
    set->Set(a.fd[0], VQ_TLI_HANDLE_WRITE);
    timeval t = Ms(1000);
    // One entry after ClearAll must count as one, whatever the surplus Set calls did before.
    EXPECT_EQ(VqAgentTli_IOMux(*set, &t), 1);
    EXPECT_TRUE(set->IsSet(a.fd[0], VQ_TLI_HANDLE_WRITE));
}
