/*
 * Checks the monitoring registry from registration through polling to release, then the choice of
 * a local address and the collection of polled text into a fixed buffer. The builders below
 * compose the expected XML: the registration element, then a data element if there is data, then
 * the unregistration element if one is pending. The fixture clears the trace capture and two
 * environment variables before each of its cases. The poll after an unregistration also ends the
 * handle, so the order of calls decides what a further poll returns.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

#include "VqConApiTrace.h"
#include "VqConApiTraceCapture.h"
#include "VqMonApi.h"
#include "VqMonApiCollect.h"
#include "VqMonApiComponent.h"
#include "VqMonApiLocalAddress.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kNs = "urn:velomar:monitoring:1.0";

std::string Registered(const std::string& host, const std::string& path)
{
    return "<VQMON:ComponentRegistered xmlns:VQMON='" + kNs + "'><Host HostId='" + host +
           "'><VqComponent CompPath='" + path +
           "'></VqComponent></Host></VQMON:ComponentRegistered>";
}

// The blank between the path and the attributes is fixed, so it stays even when the attributes are
// empty. The data goes in as it is: markup handed over by the component is expected back
// unescaped.
std::string Data(const std::string& host, const std::string& path, const std::string& attributes,
                 const std::string& data)
{
    return "<VQMON:ComponentData xmlns:VQMON='" + kNs + "'><Host HostId='" + host +
           "'><VqComponent CompPath='" + path + "' " + attributes + ">" + data +
           "</VqComponent></Host></VQMON:ComponentData>";
}

std::string UnRegistered(const std::string& host, const std::string& path)
{
    return "<VQMON:ComponentUnRegistered xmlns:VQMON='" + kNs + "'><Host HostId='" + host +
           "'><VqComponent CompPath='" + path +
           "'></VqComponent></Host></VQMON:ComponentUnRegistered>";
}

/* Each test runs in a fresh process: the registry starts empty. */
class MonApi : public ::testing::Test {
protected:
    // The member root is already built when this runs. CONTAINER_LABEL would turn on marker
    // expansion, and DARV_WA_ROOT would give tracing a root in the test that needs its start to
    // fail, so neither may be inherited from the calling shell.
    void SetUp() override
    {
        ::unsetenv("CONTAINER_LABEL");
        ::unsetenv("DARV_WA_ROOT");
        VqConApiTraceCapture::Clear();
        host = VqLocalHostId();
    }
    /* Registry tracing through the callbacks at the given level. */
    void TraceAt(const char* level)
    {
        // The settings must be written before Vq_MonApi_Init, because tracing starts there and a
        // further Init does not start it again.
        root.WriteTraceSettings(std::string("darv.enableConsoleLog=1\n"
                                            "darv.mon.monitoringApiLogLevel=") +
                                level + "\n");
        Vq_MonApi_Init_s init = {0x100, VqConApiTraceCapture::Callbacks()};
        Vq_MonApi_Info_s info;
        ASSERT_TRUE(Vq_MonApi_Init(&init, &info));
        // Drops what starting up traced, so that a test's expected lines begin with its own first
        // call.
        VqConApiTraceCapture::Clear();
    }
    void* Register(const char* path, const char* attributes = nullptr)
    {
        void* handle = nullptr;
        const Vq_MonApi_Component_s component = VqTestComponent::Component(path, attributes);
        EXPECT_TRUE(Vq_MonApi_RegisterComponent(&handle, &component));
        return handle;
    }

    VqDarvRoot root;
    std::string host;
};

TEST_F(MonApi, PollAfterRegistrationAnnouncesTheComponentAndCarriesItsData)
{
    VqTestComponent::SetData("<Stats requests='7'/>");
    void* handle = Register("/agents/web1", "Version='12' Product=Velomar,");
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(Registered(host, "/agents/web1") + Data(host, "/agents/web1",
                                                      "Version='12' Product=Velomar,",
                                                      "<Stats requests='7'/>"),
              VqPoll(handle));
    /* The registration element begins every poll; the data is fresh each time. */
    VqTestComponent::SetData("<Stats requests='8'/>");
    EXPECT_EQ(Registered(host, "/agents/web1") + Data(host, "/agents/web1",
                                                      "Version='12' Product=Velomar,",
                                                      "<Stats requests='8'/>"),
              VqPoll(handle));
    EXPECT_EQ(2, VqTestComponent::Handed());
    EXPECT_EQ(2, VqTestComponent::Returned());
}

TEST_F(MonApi, NullDataLeavesOnlyTheRegistrationElement)
{
    VqTestComponent::SetData(nullptr);
    void* handle = Register("/agents/quiet");
    EXPECT_EQ(Registered(host, "/agents/quiet"), VqPoll(handle));
    /* No attributes: the data element keeps its blank behind the path. */
    VqTestComponent::SetData("d");
    EXPECT_EQ(Registered(host, "/agents/quiet") + Data(host, "/agents/quiet", "", "d"),
              VqPoll(handle));
}

// Unregistering asks the component for its data at once and keeps the text for the next poll.
// Until that poll the handle is in a middle state: it exists and is still listed, but it is no
// longer valid.
TEST_F(MonApi, UnregistrationIsReportedByTheNextPollWhichReleasesTheHandle)
{
    VqTestComponent::SetData("<Last/>");
    void* handle = Register("/agents/web2", "A='1'");
    Vq_MonApi_UnRegisterComponent(handle);
    EXPECT_TRUE(Vq_MonApi_DoesHandleExist(handle));
    EXPECT_FALSE(Vq_MonApi_IsValidHandle(handle));

    void** handles = nullptr;
    int count = 0;
    EXPECT_EQ(1, Vq_MonApi_GetRegisteredComponents(&handles, &count));
    ASSERT_EQ(1, count);
    ASSERT_NE(nullptr, handles);
    EXPECT_EQ(handle, handles[0]);
    std::free(handles);

    // Set after the unregistration, this text must not appear. The stored one is used, and the
    // counts of 1 below show that the component was not asked a second time.
    VqTestComponent::SetData("<NotAsked/>");
    EXPECT_EQ(Registered(host, "/agents/web2") + Data(host, "/agents/web2", "A='1'", "<Last/>") +
                  UnRegistered(host, "/agents/web2"),
              VqPoll(handle));
    EXPECT_EQ(1, VqTestComponent::Handed());
    EXPECT_EQ(1, VqTestComponent::Returned());

    EXPECT_EQ("<failed>", VqPoll(handle));
    EXPECT_FALSE(Vq_MonApi_DoesHandleExist(handle));
    // With nothing registered the call still returns 1, so its result does not tell an empty
    // registry from a filled one. Both outputs keep their old values, here untouched and 7, so a
    // caller has to preset them.
    void* untouched[1] = {nullptr};
    handles = untouched;
    count = 7;
    EXPECT_EQ(1, Vq_MonApi_GetRegisteredComponents(&handles, &count));
    EXPECT_EQ(untouched, handles);
    EXPECT_EQ(7, count);
}

TEST_F(MonApi, UnregistrationWithoutDataQueuesOnlyTheUnregistration)
{
    VqTestComponent::SetData(nullptr);
    void* handle = Register("/agents/web3");
    Vq_MonApi_UnRegisterComponent(handle);
    EXPECT_EQ(Registered(host, "/agents/web3") + UnRegistered(host, "/agents/web3"),
              VqPoll(handle));
}

// The first unregistration succeeds silently; the second is refused because the handle, though it
// still exists, is no longer valid. With the null handle that makes two lines, then one for the
// unknown handle and two for the null record and the null path: five, in call order.
TEST_F(MonApi, RefusalsAreTracedAsErrors)
{
    TraceAt("1");
    VqTestComponent::SetData(nullptr);
    void* handle = Register("/agents/web4");
    Vq_MonApi_UnRegisterComponent(handle);
    Vq_MonApi_UnRegisterComponent(handle);
    Vq_MonApi_UnRegisterComponent(nullptr);
    int bogus = 0;
    char* text = nullptr;
    EXPECT_FALSE(Vq_MonApi_GetOperationalData(&bogus, &text));
    EXPECT_EQ(nullptr, text);
    void* none = nullptr;
    EXPECT_FALSE(Vq_MonApi_RegisterComponent(&none, nullptr));
    const Vq_MonApi_Component_s noPath = VqTestComponent::Component(nullptr);
    EXPECT_FALSE(Vq_MonApi_RegisterComponent(&none, &noPath));
    EXPECT_EQ(nullptr, none);
    EXPECT_EQ((Lines{"(MONAPI ) > Cannot unregister component, invalid handle.",
                     "(MONAPI ) > Cannot unregister component, invalid handle.",
                     "(MONAPI ) > Cannot get operational data, the handle is invalid.",
                     "(MONAPI ) > Cannot register component, invalid parameters.",
                     "(MONAPI ) > Cannot register component, invalid parameters."}),
              VqConApiTraceCapture::Errors());
    EXPECT_TRUE(VqConApiTraceCapture::Info().empty()); /* level 1: no information lines */
}

// Arguments are checked first: a live handle with a text gets the not-implemented line, while a
// null text, an unknown handle or a null handle gets the invalid line. The result is 0 each time,
// so only the trace tells the reasons apart.
TEST_F(MonApi, SendingIsNotImplementedAndOnlyTraced)
{
    TraceAt("1");
    void* handle = Register("/agents/web5");
    int bogus = 0;
    struct Case {
        void* handle;
        const char* text;
        const char* eventLine;
        const char* dataLine;
    };
    const Case cases[] = {
        {handle, "x", "Cannot send event, the method is no implemented.",
         "Cannot send operational data, the method is no implemented."},
        {handle, nullptr, "Cannot send event, the handle or the event is invalid.",
         "Cannot send operational data, the handle or the data is invalid."},
        {&bogus, "x", "Cannot send event, the handle or the event is invalid.",
         "Cannot send operational data, the handle or the data is invalid."},
        {nullptr, "x", "Cannot send event, the handle or the event is invalid.",
         "Cannot send operational data, the handle or the data is invalid."},
    };
    for (const Case& c : cases) {
        VqConApiTraceCapture::Clear();
        EXPECT_EQ(0, Vq_MonApi_SendEvent(c.handle, c.text));
        EXPECT_EQ(0, Vq_MonApi_SendOperationalData(c.handle, c.text));
        EXPECT_EQ((Lines{std::string("(MONAPI ) > ") + c.eventLine,
                         std::string("(MONAPI ) > ") + c.dataLine}),
                  VqConApiTraceCapture::Errors());
    }
}

// Level 2 adds the information lines, nine here: one for registering, three for each of the two
// polls, one for the listing and one for unregistering. What the component returned goes to the
// error callback instead, one line per poll; the null data at unregistration adds none.
TEST_F(MonApi, ARegistrationCycleTracesItsSteps)
{
    TraceAt("2");
    VqTestComponent::SetData("D");
    void* handle = Register("/p");
    const std::string poll = VqPoll(handle);
    VqTestComponent::SetData(nullptr);
    VqPoll(handle);
    void** handles = nullptr;
    int count = 0;
    Vq_MonApi_GetRegisteredComponents(&handles, &count);
    std::free(handles);
    Vq_MonApi_UnRegisterComponent(handle);
    EXPECT_EQ(
        (Lines{"(MONAPI ) > Registering component /p...",
               "(MONAPI ) > Getting operational data from /p...",
               "(MONAPI ) > Returning operational data, " + poll, "(MONAPI ) > Freeing buffer...",
               "(MONAPI ) > Getting operational data from /p...",
               "(MONAPI ) > Returning operational data, " + Registered(host, "/p"),
               "(MONAPI ) > Freeing buffer...", "(MONAPI ) > Getting registered components...",
               "(MONAPI ) > UnRegistering component..."}),
        VqConApiTraceCapture::Info());
    EXPECT_EQ((Lines{"(MONAPI ) > Returned data, D", "(MONAPI ) > NULL operation data returned."}),
              VqConApiTraceCapture::Errors());
}

// The registry holds one component at a time. The second registration drops the first record
// together with its queued unregistration, so the first handle can no longer be polled and the
// listing has a count of 1.
TEST_F(MonApi, ANewRegistrationReplacesAndReleasesTheEarlierOne)
{
    VqTestComponent::SetData("x");
    void* first = Register("/first");
    Vq_MonApi_UnRegisterComponent(first); /* its pending text goes with it */
    void* second = Register("/second");
    ASSERT_NE(first, second);
    EXPECT_FALSE(Vq_MonApi_DoesHandleExist(first));
    EXPECT_EQ("<failed>", VqPoll(first));
    EXPECT_TRUE(Vq_MonApi_IsValidHandle(second));
    EXPECT_EQ(Registered(host, "/second") + Data(host, "/second", "", "x"), VqPoll(second));
    void** handles = nullptr;
    int count = 0;
    Vq_MonApi_GetRegisteredComponents(&handles, &count);
    ASSERT_EQ(1, count);
    EXPECT_EQ(second, handles[0]);
    std::free(handles);
    /* Every text handed out was handed back, also the replaced record's. */
    EXPECT_EQ(VqTestComponent::Handed(), VqTestComponent::Returned());
}

// Path, attributes and callback table are altered after registering, yet the poll must still show
// /copied, K='v' and d. A record that kept the caller's pointers would show the changed texts and
// have no getData to call.
TEST_F(MonApi, TheRegistrationCopiesTheComponent)
{
    VqTestComponent::SetData("d");
    std::string path = "/copied";
    std::string attributes = "K='v'";
    Vq_MonApi_Callbacks_s callbacks = *VqTestComponent::Callbacks();
    const Vq_MonApi_Component_s component = {path.c_str(), attributes.c_str(), &callbacks};
    void* handle = nullptr;
    ASSERT_TRUE(Vq_MonApi_RegisterComponent(&handle, &component));
    path.assign("/changed");
    attributes.assign("K='changed'");
    callbacks.getData = nullptr;
    EXPECT_EQ(Registered(host, "/copied") + Data(host, "/copied", "K='v'", "d"), VqPoll(handle));
}

// A marker is expanded only together with its comma: the first two gain the host name in brackets,
// while the third, followed by a blank, stays. This applies to the component's data only, as the
// same marker in the attributes comes out unchanged.
TEST_F(MonApi, ContainerModeExpandsEveryMarkerWithTheComma)
{
    ::setenv("CONTAINER_LABEL", "", 1);
    char name[256] = "";
    ASSERT_EQ(0, ::gethostname(name, sizeof name));
    VqTestComponent::SetData("a Product=Velomar, b Product=Velomar,Product=Velomar c");
    void* handle = Register("/c", "Product=Velomar,");
    const std::string expanded = std::string("Product=Velomar [") + name + "],";
    EXPECT_EQ(Registered(host, "/c") +
                  Data(host, "/c", "Product=Velomar,",
                       "a " + expanded + " b " + expanded + "Product=Velomar c"),
              VqPoll(handle));
}

TEST_F(MonApi, WithoutTheContainerLabelMarkersStayAsTheyAre)
{
    VqTestComponent::SetData("Product=Velomar,");
    void* handle = Register("/c");
    EXPECT_EQ(Registered(host, "/c") + Data(host, "/c", "", "Product=Velomar,"), VqPoll(handle));
}

// Only the registration element is limited. With a path of 2000 characters the cut at 1023 falls
// inside the path, so the closing quote and end tags are lost, whereas the data element after it
// carries the path whole.
TEST_F(MonApi, TheRegistrationElementIsCutAt1023Characters)
{
    VqTestComponent::SetData("d");
    const std::string path(2000, 'p');
    void* handle = Register(path.c_str());
    const std::string full = Registered(host, path);
    EXPECT_EQ(full.substr(0, 1023) + Data(host, path, "", "d"), VqPoll(handle));
}

// While a poll is inside getData, registering another component and polling again both return
// false, and unregistering has no effect. The calls return instead of blocking, so the callback
// can finish and its text "refused" arrives as the data; "changed" would mean that one of them got
// through.
TEST_F(MonApi, CallbacksCannotChangeTheRegistryUnderneathAPoll)
{
    struct Reentrant {
        // A local class cannot have static data members, so the handle lives in a function static.
        // Registering writes straight into it, and the callback reads it from there.
        static void*& Handle()
        {
            static void* handle = nullptr;
            return handle;
        }
        static char* GetData(int)
        {
            void* other = nullptr;
            const Vq_MonApi_Component_s component = VqTestComponent::Component("/other");
            const bool registered = Vq_MonApi_RegisterComponent(&other, &component);
            Vq_MonApi_UnRegisterComponent(Handle());
            char* text = nullptr;
            const bool polled = Vq_MonApi_GetOperationalData(Handle(), &text);
            return strdup(registered || polled ? "changed" : "refused");
        }
        static void FreeData(char* text) { std::free(text); }
    };
    const Vq_MonApi_Callbacks_s callbacks = {nullptr, &Reentrant::GetData, &Reentrant::FreeData};
    const Vq_MonApi_Component_s component = {"/self", nullptr, &callbacks};
    ASSERT_TRUE(Vq_MonApi_RegisterComponent(&Reentrant::Handle(), &component));
    EXPECT_EQ(Registered(host, "/self") + Data(host, "/self", "", "refused"),
              VqPoll(Reentrant::Handle()));
    // The unregistration inside the callback is not checked where it is called; its refusal shows
    // here, in the handle still being valid.
    EXPECT_TRUE(Vq_MonApi_IsValidHandle(Reentrant::Handle()));
}

// A null callback table is accepted and acts like null data: neither the poll nor the
// unregistration adds a data element.
TEST_F(MonApi, ComponentsWithoutCallbacksReportOnlyTheirRegistration)
{
    const Vq_MonApi_Component_s component = {"/bare", nullptr, nullptr};
    void* handle = nullptr;
    ASSERT_TRUE(Vq_MonApi_RegisterComponent(&handle, &component));
    EXPECT_EQ(Registered(host, "/bare"), VqPoll(handle));
    Vq_MonApi_UnRegisterComponent(handle);
    EXPECT_EQ(Registered(host, "/bare") + UnRegistered(host, "/bare"), VqPoll(handle));
}

// A null record, version 0xFF and a null info are each refused, leaving info at zero and starting
// no tracing. The version becomes 0x100 before the null info is tried, so that only the missing
// info can cause that refusal.
TEST_F(MonApi, InitChecksItsRecordAndStartsTracingOnce)
{
    Vq_MonApi_Info_s info = {0, 0};
    Vq_MonApi_Init_s init = {0xFF, VqConApiTraceCapture::Callbacks()};
    EXPECT_FALSE(Vq_MonApi_Init(nullptr, &info));
    EXPECT_FALSE(Vq_MonApi_Init(&init, &info));
    init.version = 0x100;
    EXPECT_FALSE(Vq_MonApi_Init(&init, nullptr));
    EXPECT_EQ(0u, info.apiVersion);
    EXPECT_TRUE(VqConApiTraceCapture::Errors().empty());

    /* No trace settings to load: initialised all the same. */
    ::unsetenv("DARV_PS_ROOT");
    // A failed trace start does not fail Init: it returns true and fills in both versions, and the
    // failure shows only as three error lines. SetUp removed DARV_WA_ROOT, so with DARV_PS_ROOT
    // gone no root is left.
    EXPECT_TRUE(Vq_MonApi_Init(&init, &info));
    EXPECT_EQ(0x100u, info.apiVersion);
    EXPECT_EQ(0x100u, info.spiVersion);
    EXPECT_EQ(
        (Lines{"Trace: at least one of DARV_PS_ROOT or DARV_WA_ROOT has to be defined.",
               "Trace: failed to load trace settings.", "MonAPI: couldn't initialize tracing."}),
        VqConApiTraceCapture::Errors());

    /* Initialised: tracing is not started again. */
    VqConApiTraceCapture::Clear();
    EXPECT_TRUE(Vq_MonApi_Init(&init, &info));
    EXPECT_TRUE(VqConApiTraceCapture::Errors().empty());

    /* Released: the next start runs again. */
    Vq_MonApi_Release();
    EXPECT_TRUE(Vq_MonApi_Init(&init, &info));
    EXPECT_EQ(3u, VqConApiTraceCapture::Errors().size());
}

TEST_F(MonApi, RegistrationAndPollingDoNotNeedInit)
{
    VqTestComponent::SetData("d");
    Vq_MonApi_Release();
    void* handle = Register("/no-init");
    EXPECT_EQ(Registered(host, "/no-init") + Data(host, "/no-init", "", "d"), VqPoll(handle));
}

/* An address list for the selection. */
class AddressList {
public:
    AddressList& Add(const char* text)
    {
        Entry entry;
        std::memset(&entry, 0, sizeof entry);
        if (std::strchr(text, ':')) {
            entry.in6.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, text, &entry.in6.sin6_addr);
            entry.info.ai_addrlen = sizeof entry.in6;
        } else {
            entry.in4.sin_family = AF_INET;
            ::inet_pton(AF_INET, text, &entry.in4.sin_addr);
            entry.info.ai_addrlen = sizeof entry.in4;
        }
        m_entries.push_back(entry);
        return *this;
    }
    /* An entry whose address cannot be converted. */
    AddressList& AddBroken()
    {
        Entry entry;
        std::memset(&entry, 0, sizeof entry);
        entry.in4.sin_family = AF_UNIX;
        entry.info.ai_addrlen = 1;
        m_entries.push_back(entry);
        return *this;
    }
    // The links are set here and not while adding, because a growing vector moves its entries and
    // would leave earlier pointers dangling. For the same reason the returned list holds only
    // until the next addition. An empty list gives null.
    const vqaddrinfo* Head()
    {
        for (size_t i = 0; i < m_entries.size(); ++i) {
            m_entries[i].info.ai_addr = &m_entries[i].any;
            m_entries[i].info.ai_next = i + 1 < m_entries.size() ? &m_entries[i + 1].info : nullptr;
        }
        return m_entries.empty() ? nullptr : &m_entries[0].info;
    }

private:
    struct Entry {
        vqaddrinfo info;
        union {
            sockaddr any;
            sockaddr_in in4;
            sockaddr_in6 in6;
        };
    };
    std::vector<Entry> m_entries;
};

TEST(MonApiLocalAddress, TheFirstAddressBeyondLoopbackAndLinkLocalIsTaken)
{
    struct Case {
        std::vector<const char*> addresses; /* "!" an entry that does not convert */
        const char* expected;
    };
    const Case cases[] = {
        {{"127.0.0.1", "10.1.2.3", "192.168.0.1"}, "10.1.2.3"},
        {{"::1", "fe80::1", "2001:db8::5"}, "2001:db8::5"},
        {{"127.0.0.1", "::1", "169.254.7.7", "fe80::2"}, "fe80::2"}, /* none fits: the last */
        {{"169.254.1.1", "!"}, "169.254.1.1"},                       /* a failed one is skipped */
        {{"!", "192.0.2.9", "10.0.0.1"}, "192.0.2.9"},
        {{"127.0.1.1"}, "127.0.1.1"}, /* only 127.0.0.1 itself counts as loop-back */
        {{}, "unchanged"},
        {{"!"}, "unchanged"},
    };
    for (const Case& c : cases) {
        AddressList list;
        for (const char* address : c.addresses) {
            if (std::strcmp(address, "!") == 0)
                list.AddBroken();
            else
                list.Add(address);
        }
        char out[VQ_MONAPI_ADDRESS_SIZE] = "unchanged";
        VqMonApiPickLocalAddress(list.Head(), out);
        EXPECT_STREQ(c.expected, out) << (c.addresses.empty() ? "(empty)" : c.addresses[0]);
    }
}

TEST(MonApiLocalAddress, TheHostNameResolves)
{
    char out[VQ_MONAPI_ADDRESS_SIZE] = "";
    EXPECT_TRUE(Vq_MonApi_GetLocalIpAddress(out));
    EXPECT_NE('\0', out[0]);
    EXPECT_FALSE(Vq_MonApi_GetLocalIpAddress(nullptr));
}

/* The management request's view: the polled texts, at most 4,095 characters. */
TEST_F(MonApi, CollectedDataIsSentWholeUpTo4095Characters)
{
    void* handle = Register("/m");
    // The length of both elements with empty data. Adding total - frame characters of data makes
    // the whole text exactly 4095 or 4096 characters long.
    const size_t frame = Registered(host, "/m").size() + Data(host, "/m", "", "").size();
    for (size_t total : {size_t(4095), size_t(4096)}) {
        const std::string data(total - frame, 'x');
        VqTestComponent::SetData(data.c_str());
        char buffer[4096];
        std::memset(buffer, '?', sizeof buffer);
        VqMonApiCollectOperationalData(buffer, sizeof buffer);
        // 4095 characters and the terminator just fill the 4096 bytes. One character more does not
        // fit, and the result is then an empty string, not a shortened text that would be broken
        // XML.
        if (total == 4095)
            EXPECT_TRUE(Registered(host, "/m") + Data(host, "/m", "", data) == buffer);
        else
            EXPECT_STREQ("", buffer);
    }
    EXPECT_EQ(VqTestComponent::Handed(), VqTestComponent::Returned());

    /* Unregistered: the last text is collected and the handle released. */
    VqTestComponent::SetData("bye");
    Vq_MonApi_UnRegisterComponent(handle);
    char buffer[4096];
    VqMonApiCollectOperationalData(buffer, sizeof buffer);
    EXPECT_EQ(Registered(host, "/m") + Data(host, "/m", "", "bye") + UnRegistered(host, "/m"),
              buffer);
    // The collection before this one released the handle, so nothing is registered any more and
    // the text still in the buffer is replaced by an empty one.
    VqMonApiCollectOperationalData(buffer, sizeof buffer);
    EXPECT_STREQ("", buffer);
}

} // namespace
