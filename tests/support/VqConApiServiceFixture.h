#ifndef VQ_CONAPI_SERVICE_FIXTURE_H
#define VQ_CONAPI_SERVICE_FIXTURE_H

#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>

#include "VqTempDir.h"
#include "VqTestConApiConf.h"
#include "VqTestConApiService.h"

/* The name under which the fixture's "config/conapi.conf" lists the service. */
constexpr const char* kVqTestServiceName = "test service";

/* A fixture around the in-process local connection-API service: SetUp starts
   it on a free loopback port, writes a "config/conapi.conf" naming it under
   a fresh root and points DARV_PS_ROOT there (DARV_WA_ROOT unset), so a
   channel opened to kVqTestServiceName reaches it; TearDown stops it. The
   library reads that file once per process, and every test case runs in a
   process of its own. A fixture overrides ConApiConf for other services or
   sizes. Link the test with LIBS vqagentapi_internal vq_test_conapi_service
   (or vqagentapi for the shared object). */
class VqConApiServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(m_service.Start(error)) << error;
        ASSERT_FALSE(m_root.path().empty());
        ASSERT_TRUE(VqTestWriteConApiConf(m_root.path(), ConApiConf(), error)) << error;
        ::setenv("DARV_PS_ROOT", m_root.path().c_str(), 1);
        ::unsetenv("DARV_WA_ROOT");
    }

    void TearDown() override { m_service.Stop(); }

    /* The file's text; the default lists kVqTestServiceName at Port(). */
    virtual std::string ConApiConf()
    {
        return VqTestConApiConfLines("test", kVqTestServiceName, Port());
    }

    CVqTestConApiService& Service() { return m_service; }
    unsigned short Port() const { return m_service.Port(); }
    const std::string& Root() const { return m_root.path(); }

private:
    CVqTestConApiService m_service;
    VqTempDir m_root;
};

#endif
