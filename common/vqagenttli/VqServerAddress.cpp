/*
 * Turns the server's host and port into the address list that the connect code walks.
 * InitializeServerAddress() resolves once and then keeps the result, while DNSFlushServerAddress()
 * asks again each time. RotateAddrInfoList() moves the head of a list to its end; it takes no lock
 * itself, so a caller passing m_pAddrInfo has to hold m_Lock.
 */
#include <string.h>

#include "VqDecimalText.h"
#include "VqPortable.h"
#include "VqServerHandle.h"
#include "VqServerTrace.h"

/* Resolves host and port into a fresh list; with refresh a failure keeps
   the old list, a success replaces it. Under m_Lock. */
int CVqServerHandle::ResolveAddress(const char* routine, bool refresh)
{
    KivAutoLock hold(m_Lock);
    if (!refresh && m_bAddressResolved)
        return VQ_SERVER_OK;
    if (!m_pHost)
        return VQ_SERVER_FAILURE;

    vqaddrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    VqDecimalText service(m_Port);
    vqaddrinfo* list = nullptr;
    if (VqGetAddrInfo(m_pHost, service.c_str(), &hints, &list) != 0 || list == nullptr) {
        if (list)
            VqFreeAddrInfo(list);
        VQ_SERVER_TRACE(routine, "getaddrinfo() failed");
        VQ_SERVER_TRACE(routine, "Hostname presented is %s", m_pHost);
        return VQ_SERVER_FAILURE;
    }
    if (m_pAddrInfo)
        VqFreeAddrInfo(m_pAddrInfo);
    m_pAddrInfo = list;
    m_bAddressResolved = true;
    return VQ_SERVER_OK;
}

int CVqServerHandle::InitializeServerAddress()
{
    return ResolveAddress("InitializeServerAddress", false);
}

int CVqServerHandle::DNSFlushServerAddress()
{
    return ResolveAddress("DNSFlushServerAddress", true);
}

void CVqServerHandle::RotateAddrInfoList(vqaddrinfo** list)
{
    if (!list || !*list || !(*list)->ai_next)
        return;
    vqaddrinfo* first = *list;
    vqaddrinfo* last = first;
    while (last->ai_next)
        last = last->ai_next;
    *list = first->ai_next;
    // A list A, B, C becomes B, C, A. Without this cut the old head would still point at B and a
    // walk would never end.
    first->ai_next = nullptr;
    last->ai_next = first;
}
