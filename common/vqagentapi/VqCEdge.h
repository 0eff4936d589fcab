#ifndef VQ_C_EDGE_H
#define VQ_C_EDGE_H

#include <cxxabi.h>

/* Runs the body of an exported C function: an exception that would leave
   it (an allocation failure among them) becomes the function's failure
   result. A cancelled thread still unwinds. */
template <typename Result, typename Body>
Result VqAtCEdge(Result failure, Body&& body)
{
    try {
        return body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return failure;
    }
}

/* The same for a function without a result. */
template <typename Body>
void VqAtCEdge(Body&& body)
{
    try {
        body();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

#endif
