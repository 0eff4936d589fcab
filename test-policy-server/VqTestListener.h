#ifndef VQ_TEST_LISTENER_H
#define VQ_TEST_LISTENER_H

#include <string>

#include "VqAgentTliServerSocketProvider.h"

/* The test policy server's listening socket: bound to the loopback address
   only (a test server has no business on other interfaces), then listened on
   and accepted from through the library's server socket provider. */
class CVqTestListener {
public:
    /* Binds 127.0.0.1:port (0 picks a free port) and listens; false with a
       message. Re-opening after Close binds the same port again. */
    bool Open(unsigned short port, std::string& error);
    void Close();
    bool IsOpen() const { return m_provider.GetSocket() >= 0; }
    int Socket() const { return m_provider.GetSocket(); }
    unsigned short Port() const { return m_port; }

    /* One pending connection: its socket, or -1 with error = errno. */
    int Accept(int& error);

private:
    CVqAgentTliServerSocketProvider m_provider;
    unsigned short m_port = 0;
};

#endif
