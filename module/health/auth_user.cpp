// The login of the request that asks the engine for an item, so that items of
// this console's own kind can reuse it (single sign-on).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine_rules.h"
#include "lantern/lantern.h"

extern "C" int GetZLKAuthenticatedUser(HWORK work, char **name, char **password) {
    if (!name || !password) return 22;
    *name = static_cast<char *>(std::calloc(1024, 1));
    *password = static_cast<char *>(std::calloc(256, 1));
    if (!*name || !*password) {
        std::free(*name);
        std::free(*password);
        *name = *password = nullptr;
        return 105;
    }
    uint32_t nameSize = 1024, passwordSize = 256, codePage = 0;
    if (serviceGetUserLoginInfo(work, *name, &nameSize, *password, &passwordSize, &codePage) != 0) {
        explicit_bzero(*password, 256);
        std::free(*name);
        std::free(*password);
        *name = *password = nullptr;
        return 1;
    }
    const std::string leaf = zlk::health::LeafUserName(*name);
    std::snprintf(*name, 1024, "%s", leaf.c_str());
    return 0;
}
