#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "VqConApiTraceCapture.h"
#include "VqMonApi.h"
#include "VqMonApiCollect.h"
#include "VqMonApiComponent.h"

namespace {

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

/* The host registers, unregisters and re-registers while management
   requests poll from other threads: every poll text is whole, stale handles
   are refused and every data text goes back to the component. */
TEST(MonApiConcurrent, PollsBesideRegistrationsSeeWholeTexts)
{
    ::unsetenv("DARV_WA_ROOT");
    VqDarvRoot root;
    root.WriteTraceSettings("darv.enableConsoleLog=1\ndarv.mon.monitoringApiLogLevel=1\n");
    Vq_MonApi_Init_s init = {0x100, VqConApiTraceCapture::Callbacks()};
    Vq_MonApi_Info_s info;
    ASSERT_TRUE(Vq_MonApi_Init(&init, &info));
    VqTestComponent::SetData("<Load value='1'/>");

    enum { CYCLES = 300, POLLERS = 3 };
    std::atomic<bool> done{false};
    std::atomic<int> texts{0};
    std::thread host([&] {
        /* Until the pollers have seen enough texts to overlap with it. */
        for (int i = 0; i < CYCLES || (texts.load() < 300 && i < 100000); ++i) {
            const std::string path = "/component/" + std::to_string(i);
            const Vq_MonApi_Component_s component = VqTestComponent::Component(path.c_str());
            void* handle = nullptr;
            ASSERT_TRUE(Vq_MonApi_RegisterComponent(&handle, &component));
            if (i % 3 != 0) /* else replaced by the next registration */
                Vq_MonApi_UnRegisterComponent(handle);
        }
        done = true;
    });
    std::vector<std::thread> pollers;
    for (int p = 0; p < POLLERS; ++p)
        pollers.emplace_back([&] {
            void* seen = nullptr;
            while (!done.load()) {
                char buffer[4096];
                VqMonApiCollectOperationalData(buffer, sizeof buffer);
                const std::string text = buffer;
                if (!text.empty()) {
                    ++texts;
                    ASSERT_EQ(0u, text.rfind("<VQMON:ComponentRegistered ", 0)) << text;
                    ASSERT_TRUE(EndsWith(text, "</VQMON:ComponentData>") ||
                                EndsWith(text, "</VQMON:ComponentUnRegistered>") ||
                                EndsWith(text, "</VQMON:ComponentRegistered>"))
                        << text;
                }
                /* An old handle is only compared, never followed. */
                Vq_MonApi_IsValidHandle(seen);
                void** handles = nullptr;
                int count = 0;
                Vq_MonApi_GetRegisteredComponents(&handles, &count);
                if (handles) {
                    seen = handles[0];
                    std::free(handles);
                }
            }
        });
    host.join();
    for (std::thread& poller : pollers)
        poller.join();

    /* Release whatever is still registered. */
    void** handles = nullptr;
    int count = 0;
    Vq_MonApi_GetRegisteredComponents(&handles, &count);
    if (handles) {
        if (Vq_MonApi_IsValidHandle(handles[0]))
            Vq_MonApi_UnRegisterComponent(handles[0]);
        VqPoll(handles[0]);
        std::free(handles);
    }
    EXPECT_EQ(VqTestComponent::Handed(), VqTestComponent::Returned());
    EXPECT_GT(VqTestComponent::Handed(), 0);
    /* A handle handed out may be replaced before its poll: refused, traced. */
    for (const std::string& line : VqConApiTraceCapture::Errors())
        ASSERT_TRUE(line == "(MONAPI ) > Returned data, <Load value='1'/>" ||
                    line == "(MONAPI ) > Cannot get operational data, the handle is invalid.")
            << line;
}

} // namespace
