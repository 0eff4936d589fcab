#ifndef VQ_TEST_CONAPI_CONF_H
#define VQ_TEST_CONAPI_CONF_H

#include <string>

/* The lines of "config/conapi.conf" that name one service at a port on
   127.0.0.1, under a service key (letters and digits). */
std::string VqTestConApiConfLines(const std::string& key, const std::string& name,
                                  unsigned short port);

/* Writes text as root/config/conapi.conf, making root/config when needed;
   false with a message. */
bool VqTestWriteConApiConf(const std::string& root, const std::string& text, std::string& error);

#endif
