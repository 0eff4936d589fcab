#ifndef VQ_MON_API_XML_H
#define VQ_MON_API_XML_H

#include <string>

/* The registry's XML texts. Nothing is escaped: the host supplies the path,
   the attributes and the data as XML. */

/* The namespace URI of every message. */
extern const char kVqMonApiNamespace[];

std::string VqMonApiRegistrationXml(const char* hostId, const char* path);
/* attributes: null counts as empty. */
std::string VqMonApiDataXml(const char* hostId, const char* path, const char* attributes,
                            const char* data);
std::string VqMonApiUnRegistrationXml(const char* hostId, const char* path);

#endif
