/*
 * Runs tests against a local service through the C connection API and records what its callbacks
 * deliver. The fixture starts the service, writes the trace settings and initialises the API, then
 * releases the API before the service goes down. Callbacks come in on receiving threads: each
 * copies its record, frees it through the API and hands the copy to one process-wide recorder,
 * where the test thread waits for it under a lock. Requests go the other way through static
 * helpers that turn the API's structs into plain strings and codes.
 */
#ifndef VQ_CHANNEL_TESTING_H
#define VQ_CHANNEL_TESTING_H

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VqConApi.h"
#include "VqConApiServiceFixture.h"
#include "VqConApiTraceCapture.h"

/* What the C callbacks of every channel of the process were given. The
   records are copied and released with the Vq_ConApi_Free* functions. */
class VqChannelEvents {
public:
    /* Which fields count depends on kind: transactionId and timeoutMs are 0 except for a
       Transaction, reason is 0 except for Closed, and a Closed event has nullData set. */
    struct Event {
        void* handle;
        enum { Message, Transaction, Closed } kind;
        std::string payload;
        unsigned transactionId;
        int timeoutMs;
        int reason;
        bool nullData;
    };

    static VqChannelEvents& Get()
    {
        /* Never destroyed: a receiving thread that ended on its own is
           joined by no one, so exit must not tear this down under it. */
        static VqChannelEvents* events = new VqChannelEvents;
        return *events;
    }
    static Vq_ConApi_MessageReceiver_s Callbacks()
    {
        return Vq_ConApi_MessageReceiver_s{&OnMessage, &OnTransaction, &OnClosed};
    }

    std::vector<Event> All()
    {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_events;
    }
    bool WaitFor(std::size_t count, int timeoutMs = 3000)
    {
        /* count is the total since the process began, as the list is never emptied, and events
           recorded before the call count too. Returns false when the time runs out first. */
        std::unique_lock<std::mutex> hold(m_lock);
        return m_changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_events.size() >= count; });
    }
    /* Runs inside the next callback, on the receiving thread. */
    void OnNext(std::function<void(const Event&)> hook)
    {
        /* There is one slot: a second hook set before the next event replaces the first. */
        std::lock_guard<std::mutex> hold(m_lock);
        m_hook = std::move(hook);
    }

private:
    static std::string Text(const Vq_ConApi_Message_s* m)
    {
        /* Null data and a zero length both give "", so the callers note null separately in
           nullData. */
        return m->data ? std::string(m->data, m->length) : std::string();
    }
    void Record(Event event)
    {
        std::function<void(const Event&)> hook;
        {
            /* Swapping the hook out makes it run once, and running it after the lock is let go
               lets it call back into this class or wait on the API without a deadlock. */
            std::lock_guard<std::mutex> hold(m_lock);
            hook.swap(m_hook);
        }
        if (hook)
            hook(event);
        {
            /* Added only after the hook has returned. A test whose WaitFor sees this event can
               therefore read whatever the hook wrote. */
            std::lock_guard<std::mutex> hold(m_lock);
            m_events.push_back(std::move(event));
        }
        m_changed.notify_all();
    }
    static void OnMessage(void* handle, Vq_ConApi_Message_s* message)
    {
        /* The payload must be copied before the free below, which ends the message's life. */
        Event e{handle, Event::Message, Text(message), 0, 0, 0, message->data == nullptr};
        Vq_ConApi_FreeMessage(handle, message);
        Get().Record(std::move(e));
    }
    static void OnTransaction(void* handle, unsigned id, Vq_ConApi_Transaction_s* transaction)
    {
        Event e{handle,
                Event::Transaction,
                Text(transaction->message),
                id,
                transaction->timeoutMs,
                0,
                transaction->message->data == nullptr};
        Vq_ConApi_FreeTransaction(handle, transaction);
        Get().Record(std::move(e));
    }
    static void OnClosed(void* handle, int reason)
    {
        Get().Record(Event{handle, Event::Closed, "", 0, 0, reason, true});
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Event> m_events;
    std::function<void(const Event&)> m_hook;
};

/* The local service with the connection API started on it, tracing every
   CONAPI line to the capture. */
class VqChannelTest : public VqConApiServiceTest {
protected:
    void SetUp() override
    {
        VqConApiServiceTest::SetUp();
        /* A fatal failure in the base SetUp only returns from that function, so it has to be asked
           for here. */
        if (HasFatalFailure())
            return;
        /* The stream is a temporary: it is flushed and closed at the end of this statement, so the
           file is complete before the API starts. */
        std::ofstream(Root() + "/config/trace.conf")
            << "darv.enableConsoleLog=1\ndarv.conapi.logLevel=2\n";
        Vq_ConApi_Init_s init = {};
        init.version = 0x100;
        init.trace = VqConApiTraceCapture::Callbacks();
        Vq_ConApi_Info_s info = {};
        /* Starts at a value other than 0, so the check below also proves that the call wrote it.
           The error structs in the helpers start at 1 for the same reason. */
        int error = 1;
        ASSERT_TRUE(Vq_ConApi_Init(&init, &info, &error));
        ASSERT_EQ(error, 0);
    }
    void TearDown() override
    {
        /* GoogleTest runs TearDown even after a fatal failure in SetUp, so this can be reached
           without a successful Vq_ConApi_Init. */
        Vq_ConApi_Release();
        VqConApiServiceTest::TearDown();
    }

    /* A channel to the service, with the recording callbacks or none. */
    void* Open(bool callbacks = true)
    {
        void* handle = nullptr;
        Vq_ConApi_Error_s error = {1};
        const Vq_ConApi_MessageReceiver_s receiver = VqChannelEvents::Callbacks();
        /* EXPECT and not ASSERT, which cannot be used in a function that returns a value. A caller
           that needs the channel checks the handle for null itself. */
        EXPECT_TRUE(Vq_ConApi_CreateChannel(&handle, kVqTestServiceName,
                                            callbacks ? &receiver : nullptr, &error));
        EXPECT_EQ(error.code, 0);
        return handle;
    }

    static bool Send(void* handle, const std::string& text, int* code = nullptr)
    {
        /* The struct takes a plain char pointer, hence the cast. The length goes along, so text
           may hold zero bytes. */
        Vq_ConApi_Message_s message = {const_cast<char*>(text.data()),
                                       static_cast<unsigned>(text.size())};
        Vq_ConApi_Error_s error = {1};
        const bool sent = Vq_ConApi_SendMessage(handle, &message, &error);
        if (code)
            *code = error.code;
        return sent;
    }

    /* Runs one transaction: the response's text ("" and code when none). */
    struct Outcome {
        bool answered;
        int code;
        std::string text;
        bool isError;
        bool nullData;
    };
    static Outcome Transact(void* handle, const std::string& text, int timeoutMs)
    {
        Vq_ConApi_Message_s message = {const_cast<char*>(text.data()),
                                       static_cast<unsigned>(text.size())};
        Vq_ConApi_Transaction_s transaction = {&message, timeoutMs};
        Vq_ConApi_Error_s error = {1};
        Vq_ConApi_TransactionResponse_s* response =
            Vq_ConApi_ExecuteTransaction(handle, &transaction, &error);
        /* nullData starts as true and stays so without a response: read it together with answered. */
        Outcome out{response != nullptr, error.code, "", false, true};
        if (response) {
            out.nullData = response->message->data == nullptr;
            if (response->message->data)
                out.text.assign(response->message->data, response->message->length);
            out.isError = response->isError;
            Vq_ConApi_FreeTransactionResponse(handle, response);
        }
        return out;
    }

    static bool Traced(const std::string& text)
    {
        /* Looks for a part of a line, among information and error lines alike. */
        for (const auto& lines : {VqConApiTraceCapture::Info(), VqConApiTraceCapture::Errors()})
            for (const std::string& line : lines)
                if (line.find(text) != std::string::npos)
                    return true;
        return false;
    }
};

#endif
