/*
 * Runs several threads that call TR_Log while another keeps calling TR_Init with settings that
 * alternate between two trace files. The tracers are joined before the re-applying thread is
 * stopped, so the settings keep changing for as long as lines are written. Both files are read
 * after that, and their lines are checked and counted.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VqConApiTrace.h"
#include "VqConApiTraceCapture.h"
#include "VqTempDir.h"

namespace {

/* Tracing threads beside a thread that re-applies the settings, switching
   the trace file back and forth: every line lands whole in one of the two
   files or in a callback. */
TEST(ConApiTraceConcurrent, LinesStayWholeWhileSettingsAreReapplied)
{
    ::unsetenv("DARV_WA_ROOT");
    VqDarvRoot root;
    const std::string files[2] = {root.dir().file("a.log"), root.dir().file("b.log")};
    auto settingsFor = [&](int which) {
        return "darv.enableFileLog=1\ndarv.logFile=" + files[which] + "\ndarv.conapi.logLevel=2\n";
    };
    root.WriteTraceSettings(settingsFor(0));
    const TR_Init_s callbacks = VqConApiTraceCapture::Callbacks();
    ASSERT_TRUE(TR_Init(&callbacks));

    enum { THREADS = 4, LINES = 400 };
    std::atomic<bool> stop{false};
    std::thread reinit([&] {
        for (int i = 1; !stop.load(); ++i) {
            /* Replaced whole, so every load sees one complete file. */
            const std::string next = root.dir().file("config/next.conf");
            std::ofstream(next) << settingsFor(i % 2);
            ::rename(next.c_str(), root.dir().file("config/trace.conf").c_str());
            TR_Init(&callbacks);
        }
    });
    std::vector<std::thread> tracers;
    for (int t = 0; t < THREADS; ++t)
        tracers.emplace_back([t] {
            const std::string text = "thread " + std::to_string(t) + " " + std::string(200, 'x');
            for (int i = 0; i < LINES; ++i)
                TR_Log(0x23000004, text.c_str());
        });
    for (std::thread& tracer : tracers)
        tracer.join();
    stop = true;
    reinit.join();

    size_t whole = 0;
    // Thread numbers run from 0 to 3, one digit each, so all lines have the same length: 21 + 200
    // = 221.
    const size_t length = std::string("(CONAPI ) > thread 0 ").size() + 200;
    for (const std::string& file : files) {
        std::istringstream in(VqTempDir::read(file));
        for (std::string line; std::getline(in, line); ++whole)
            ASSERT_TRUE(line.size() == length && line.rfind("(CONAPI ) > thread ", 0) == 0) << line;
    }
    // 4 * 400 = 1600 lines; one lost during a switch of files would lower the count.
    EXPECT_EQ(size_t(THREADS * LINES), whole);
    EXPECT_TRUE(VqConApiTraceCapture::Info().empty());
}

} // namespace
