#ifndef VQ_TEST_POLICY_FILE_TESTING_H
#define VQ_TEST_POLICY_FILE_TESTING_H

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "VqTestPolicyModel.h"

/* A policy file's text and the message (after the path) its load fails
   with. */
struct VqMalformedPolicy {
    const char* text;
    std::string message;
};

inline void VqWritePolicyFile(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
}

/* Each text written to path fails to load with path and its message, the
   message never repeats a value ("hidden-value"), and nothing of the file
   is taken. */
inline void VqExpectMalformedPolicies(const std::string& path,
                                      const std::vector<VqMalformedPolicy>& cases)
{
    for (const VqMalformedPolicy& c : cases) {
        SCOPED_TRACE(c.text);
        VqWritePolicyFile(path, c.text);
        CVqTestPolicyModel model;
        std::string error;
        EXPECT_FALSE(model.LoadFile(path, error));
        EXPECT_EQ(error, path + c.message);
        EXPECT_EQ(error.find("hidden-value"), std::string::npos);
        EXPECT_TRUE(model.Empty()) << "nothing of a malformed file is taken";
    }
}

#endif
