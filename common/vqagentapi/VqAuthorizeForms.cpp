/*
 * Offers the eight exported authorization calls and reduces each of them to VqAuthorize. The calls
 * differ in three ways: the request code (plain or DLP), whether the caller receives the two texts
 * and the status flag, and whether service attributes can be given. An agent form passes its
 * arguments on to the service form of the same kind with null service attributes. From there the
 * Ex forms go straight to VqAuthorize, while the short forms go through AuthorizeWithoutTexts,
 * which owns the texts and may change the result. Nothing is kept between calls.
 */
#include <cstring>

#include "VqAgentApiAuthorize.h"
#include "VqAuthorize.h"
#include "VqProtocol.h"

namespace {

/* Returned texts whose first one asks for a form post count as refused. */
const char kPostMarker[] = "vtype=\"Post\"";

/* The forms without in/out texts: the full request with texts of their
   own, which never leave. */
int AuthorizeWithoutTexts(int code, Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                          const Vq_AgentApi_ResourceContext_s* context,
                          const Vq_AgentApi_Realm_s* realm, Vq_AgentApi_Session_s* session,
                          long* outCount, Vq_AgentApi_Attribute_s** outList,
                          Vq_ServiceApi_Attribute_s* const* serviceAttributes,
                          const char* extraText)
{
    // Both start as null because they are released below whatever VqAuthorize returned, and a
    // request that returns no texts must leave something delete[] accepts.
    char* text1 = nullptr;
    char* text2 = nullptr;
    // VqAuthorize needs a place for the flag. What it holds afterwards is dropped, since these
    // forms have no parameter to report it through.
    bool status = true;
    int result = VqAuthorize(code, handle, clientAddress, context, realm, session, outCount,
                             outList, serviceAttributes, extraText, &text1, &text2, &status);
    // A caller of a short form cannot see the texts, so a form post it would have to act on is
    // turned into a refusal. With VQ_RESULT_TEXTS_RETURNED and a first text containing
    // vtype="Post" the caller gets VQ_RESULT_REJECTED; without that marker
    // VQ_RESULT_TEXTS_RETURNED goes back unchanged. The search is case-sensitive and looks at the
    // first text only, and the null test must come before strstr.
    if (result == VQ_RESULT_TEXTS_RETURNED && text1 && std::strstr(text1, kPostMarker))
        result = VQ_RESULT_REJECTED;
    // The texts belong to this function and must be released after the marker search, which still
    // reads the first one.
    delete[] text1;
    delete[] text2;
    return result;
}

} // namespace

// The full plain form: the caller's own text pointers and flag go to VqAuthorize, so the result
// comes back as it is, without the form post rule of the short forms. The last argument is unnamed
// and has no effect.
int Vq_ServiceApi_AuthorizeEx(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                              const Vq_AgentApi_ResourceContext_s* resourceContext,
                              const Vq_AgentApi_Realm_s* realm, Vq_AgentApi_Session_s* session,
                              long* outCount, Vq_AgentApi_Attribute_s** outList,
                              Vq_ServiceApi_Attribute_s* const* serviceAttributes,
                              const char* extraText, char** inOutText1, char** inOutText2,
                              bool* statusFlag, void*)
{
    return VqAuthorize(VQ_REQ_AUTHORIZE, handle, clientAddress, resourceContext, realm, session,
                       outCount, outList, serviceAttributes, extraText, inOutText1, inOutText2,
                       statusFlag);
}

// Has no way to hand texts back, so it takes the route that releases them and may turn returned
// texts into a refusal. Its last argument is ignored.
int Vq_ServiceApi_Authorize(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                            const Vq_AgentApi_ResourceContext_s* resourceContext,
                            const Vq_AgentApi_Realm_s* realm, Vq_AgentApi_Session_s* session,
                            long* outCount, Vq_AgentApi_Attribute_s** outList,
                            Vq_ServiceApi_Attribute_s* const* serviceAttributes,
                            const char* extraText, void*)
{
    return AuthorizeWithoutTexts(VQ_REQ_AUTHORIZE, handle, clientAddress, resourceContext, realm,
                                 session, outCount, outList, serviceAttributes, extraText);
}

// Here extraText is the third argument, but the service form expects it ninth, after the service
// attributes. Keep that reordering in mind when either signature changes.
int Vq_AgentApi_AuthorizeEx(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                            const char* extraText,
                            const Vq_AgentApi_ResourceContext_s* resourceContext,
                            const Vq_AgentApi_Realm_s* realm, Vq_AgentApi_Session_s* session,
                            long* outCount, Vq_AgentApi_Attribute_s** outList, char** inOutText1,
                            char** inOutText2, bool* statusFlag, void* reserved)
{
    // Null stands for no service attributes, which an agent caller has no parameter for. The
    // reserved pointer is passed on but ignored by the service form.
    return Vq_ServiceApi_AuthorizeEx(handle, clientAddress, resourceContext, realm, session,
                                     outCount, outList, nullptr, extraText, inOutText1, inOutText2,
                                     statusFlag, reserved);
}

// Goes through the short service form, so the form post rule applies here too.
int Vq_AgentApi_Authorize(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                          const char* extraText,
                          const Vq_AgentApi_ResourceContext_s* resourceContext,
                          const Vq_AgentApi_Realm_s* realm, Vq_AgentApi_Session_s* session,
                          long* outCount, Vq_AgentApi_Attribute_s** outList)
{
    return Vq_ServiceApi_Authorize(handle, clientAddress, resourceContext, realm, session, outCount,
                                   outList, nullptr, extraText, nullptr);
}

// Same as the plain Ex form except for the request code, which is all that tells VqAuthorize that
// this is a DLP request.
int Vq_ServiceApi_AuthorizeDLPEx(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                                 const Vq_AgentApi_ResourceContext_s* resourceContext,
                                 const Vq_AgentApi_Realm_s* realm, Vq_AgentApi_Session_s* session,
                                 long* outCount, Vq_AgentApi_Attribute_s** outList,
                                 Vq_ServiceApi_Attribute_s* const* serviceAttributes,
                                 const char* extraText, char** inOutText1, char** inOutText2,
                                 bool* statusFlag, void*)
{
    return VqAuthorize(VQ_REQ_AUTHORIZE_DLP, handle, clientAddress, resourceContext, realm, session,
                       outCount, outList, serviceAttributes, extraText, inOutText1, inOutText2,
                       statusFlag);
}

// The DLP request code goes through the same helper as the plain one, so both kinds treat returned
// texts alike.
int Vq_ServiceApi_AuthorizeDLP(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                               const Vq_AgentApi_ResourceContext_s* resourceContext,
                               const Vq_AgentApi_Realm_s* realm, Vq_AgentApi_Session_s* session,
                               long* outCount, Vq_AgentApi_Attribute_s** outList,
                               Vq_ServiceApi_Attribute_s* const* serviceAttributes,
                               const char* extraText, void*)
{
    return AuthorizeWithoutTexts(VQ_REQ_AUTHORIZE_DLP, handle, clientAddress, resourceContext,
                                 realm, session, outCount, outList, serviceAttributes, extraText);
}

// The DLP twin of the agent Ex form, with the same move of extraText and the same null service
// attributes.
int Vq_AgentApi_AuthorizeDLPEx(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                               const char* extraText,
                               const Vq_AgentApi_ResourceContext_s* resourceContext,
                               const Vq_AgentApi_Realm_s* realm, Vq_AgentApi_Session_s* session,
                               long* outCount, Vq_AgentApi_Attribute_s** outList, char** inOutText1,
                               char** inOutText2, bool* statusFlag, void* reserved)
{
    return Vq_ServiceApi_AuthorizeDLPEx(handle, clientAddress, resourceContext, realm, session,
                                        outCount, outList, nullptr, extraText, inOutText1,
                                        inOutText2, statusFlag, reserved);
}

// Ends in AuthorizeWithoutTexts by way of the short DLP service form; the final null fills the
// ignored argument.
int Vq_AgentApi_AuthorizeDLP(Vq_AgentApi_Handle_s* handle, const char* clientAddress,
                             const char* extraText,
                             const Vq_AgentApi_ResourceContext_s* resourceContext,
                             const Vq_AgentApi_Realm_s* realm, Vq_AgentApi_Session_s* session,
                             long* outCount, Vq_AgentApi_Attribute_s** outList)
{
    return Vq_ServiceApi_AuthorizeDLP(handle, clientAddress, resourceContext, realm, session,
                                      outCount, outList, nullptr, extraText, nullptr);
}
