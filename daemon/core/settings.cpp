#include "core/settings.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config_file.h"
#include "lantern/lantern.h"

extern "C" {
int CipherLevel = 255;
int SSLNOTLSv1_1 = 0;
int SSLNOTLSv1_2 = 0;
int HttpOnlyEnabledFlag = 1;
int InventoryResolveNonYarlOwnerNameFlag = 1;
int SupervisorOnlyFlag = 0;

int HttpOnlyFlag(void) {
    return HttpOnlyEnabledFlag;
}
int InventoryResolveNonYarlOwnerName(void) {
    return InventoryResolveNonYarlOwnerNameFlag;
}
}

namespace lantern {
namespace {

bool IsOneOfNoCase(const std::string &value, std::initializer_list<const char *> words) {
    for (const char *w : words)
        if (strcasecmp(value.c_str(), w) == 0) return true;
    return false;
}

// Only the all-lower and all-upper spellings count.
bool IsExactly(const std::string &value, const char *lower, const char *upper) {
    return value == lower || value == upper;
}

}  // namespace

int ReadCipherLevel() {
    std::string last;
    bool found = false;
    ForEachConfigValue("cipher", [&](const std::string &value, int) {
        last = value;
        found = true;
        return true;
    });
    struct Level {
        const char *lower, *upper;
        int level;
        const char *text;
    };
    static const Level kLevels[] = {{"low", "LOW", 0, "Cipher level 0, low"},
                                    {"medium", "MEDIUM", 1, "Cipher level 1, medium"},
                                    {"high", "HIGH", 2, "Cipher level 2, high"}};
    CipherLevel = 255;
    const char *text = "Cipher level 255, all";
    if (found) {
        for (const Level &l : kLevels)
            if (IsExactly(last, l.lower, l.upper)) {
                CipherLevel = l.level;
                text = l.text;
            }
    }
    printf("%s\n", text);
    fflush(stdout);
    return 0;
}

int SSLAllowTLSv1_1 = 0;

int SetSSLProtocolVersions() {
    SSLNOTLSv1_1 = 0;
    SSLNOTLSv1_2 = 0;
    SSLAllowTLSv1_1 = 0;
    if (auto v = ConfigValue("SSLNOTLSv1_1")) {
        if (IsExactly(*v, "true", "TRUE")) SSLNOTLSv1_1 = 1;
        if (IsExactly(*v, "false", "FALSE")) SSLAllowTLSv1_1 = 1;
    }
    if (auto v = ConfigValue("SSLNOTLSv1_2"); v && IsExactly(*v, "true", "TRUE")) SSLNOTLSv1_2 = 1;
    return 0;
}

void SetHttpOnlyFlagValue() {
    HttpOnlyEnabledFlag = 1;
    if (auto v = ConfigValue("HttpOnly"); v && IsOneOfNoCase(*v, {"false", "disable", "off"}))
        HttpOnlyEnabledFlag = 0;
}

void InitDebugDaemonFlag() {
    DebugDaemonFlag = 0;
    auto value = ConfigValue("DaemonDebugFlags");
    if (!value) return;
    printf("Found DaemonDebugFlags in conf file\n");
    const std::string &v = *value;
    auto has = [&](const char *word) { return v.find(word) != std::string::npos; };
    if (has("all")) {
        for (int *flag : {&DebugDaemonFlag, &mailDBGFlag, &listenDBGFlag, &PAMFlag, &ReqDbgFlag,
                          &MethodDebug, &WorkerDebug, &PostDebug, &PutDebug, &ReplyDebug})
            *flag = 1;
    } else {
        printf("Parsing individual debug flags\n");
        struct Word {
            const char *word;
            int *flag;
            int mask;
        };
        static const Word kWords[] = {
            {"mail", &mailDBGFlag, 0},   {"listen", &listenDBGFlag, 0},
            {"pam", &PAMFlag, 0},        {"request", &ReqDbgFlag, 0},
            {"method", &MethodDebug, 0}, {"worker", &WorkerDebug, 0},
            {"post", &PostDebug, 0},     {"put", &PutDebug, 0},
            {"reply", &ReplyDebug, 0},   {"hcpu", nullptr, 0x1},
            {"hmem", nullptr, 0x2},      {"hswap", nullptr, 0x4},
            {"hproc", nullptr, 0x8},     {"hlan", nullptr, 0x10},
            {"hvm", nullptr, 0x20},      {"hservices", nullptr, 0x40},
        };
        for (const Word &w : kWords) {
            if (!has(w.word)) continue;
            DebugDaemonFlag = 1;
            if (w.flag) *w.flag = 1;
            sfcbDBGFlag |= w.mask;
        }
    }
    if (has("hlthoff")) {
        DebugDaemonFlag = 1;
        sfcbDBGFlag = 0xFFFF;
    }
    printf("health debug flag value is %0x \n", static_cast<unsigned>(sfcbDBGFlag));
    fflush(stdout);
    if (DebugDaemonFlag) lanterndDebug = 1;
}

int RequestHeaderTimeout = 60;
int RequestBodyTimeout = 60;
int SendTimeout = 60;
int KeepAliveTimeout = 75;
int RequestBodyMinRate = 256;
int WorkerIdleTimeout = 60;

void ReadTimeoutSettings() {
    struct Setting {
        const char *key;
        int *value;
        int fallback;
    };
    const Setting settings[] = {{"RequestHeaderTimeout", &RequestHeaderTimeout, 60},
                                {"RequestBodyTimeout", &RequestBodyTimeout, 60},
                                {"SendTimeout", &SendTimeout, 60},
                                {"KeepAliveTimeout", &KeepAliveTimeout, 75},
                                {"WorkerIdleTimeout", &WorkerIdleTimeout, 60}};
    for (const Setting &s : settings) {
        *s.value = s.fallback;
        auto v = ConfigValue(s.key);
        if (!v) continue;
        char *end = nullptr;
        long seconds = strtol(v->c_str(), &end, 10);
        if (end != v->c_str() && *end == '\0' && seconds > 0 && seconds <= 86400)
            *s.value = static_cast<int>(seconds);
        else
            Eprintf("Ignoring %s %s: not a number of seconds from 1 to 86400", s.key, v->c_str());
    }
    RequestBodyMinRate = 256;
    if (auto v = ConfigValue("RequestBodyMinRate")) {
        char *end = nullptr;
        long rate = strtol(v->c_str(), &end, 10);
        if (end != v->c_str() && *end == '\0' && rate > 0 && rate <= 0x40000000L)
            RequestBodyMinRate = static_cast<int>(rate);
        else
            Eprintf(
                "Ignoring RequestBodyMinRate %s: not a number of bytes per second from 1 to "
                "1073741824",
                v->c_str());
    }
}

void ResetSettingsForTests() {
    CipherLevel = 255;
    SSLNOTLSv1_1 = SSLNOTLSv1_2 = 0;
    SSLAllowTLSv1_1 = 0;
    HttpOnlyEnabledFlag = 1;
    InventoryResolveNonYarlOwnerNameFlag = 1;
    SupervisorOnlyFlag = 0;
    allowSSLV2Certs = 1;
    for (int *flag :
         {&DebugDaemonFlag, &lanterndDebug, &mailDBGFlag, &listenDBGFlag, &PAMFlag, &ReqDbgFlag,
          &MethodDebug, &WorkerDebug, &PostDebug, &PutDebug, &ReplyDebug, &sfcbDBGFlag})
        *flag = 0;
}

int RequestBodyLimit = 64 << 20;
int LoginBodyLimit = 16 << 10;

void ReadBodyLimitSettings() {
    const struct {
        const char *key;
        int *value;
        int fallback;
    } settings[] = {{"RequestBodyLimit", &RequestBodyLimit, 64 << 20},
                    {"LoginBodyLimit", &LoginBodyLimit, 16 << 10}};
    for (const auto &s : settings) {
        *s.value = s.fallback;
        auto v = ConfigValue(s.key);
        if (!v) continue;
        char *end = nullptr;
        long bytes = strtol(v->c_str(), &end, 10);
        if (end != v->c_str() && *end == '\0' && bytes > 0 && bytes <= 0x40000000L)
            *s.value = static_cast<int>(bytes);
        else
            Eprintf("Ignoring %s %s: not a number of bytes from 1 to 1073741824", s.key,
                    v->c_str());
    }
}

}  // namespace lantern

extern "C" void InitInventoryResolveNonYarlOwnerNameValue(void) {
    printf("[conf]InventoryResolveNonYarlOwnerNameValue()\n");
    InventoryResolveNonYarlOwnerNameFlag = 1;
    if (auto v = lantern::ConfigValue("InventoryResolveNonYarlOwnerName")) {
        printf("[conf]InventoryResolveNonYarlOwnerName=%s\n", v->c_str());
        if (lantern::IsOneOfNoCase(*v, {"false", "disable", "off"}))
            InventoryResolveNonYarlOwnerNameFlag = 0;
    }
    fflush(stdout);
}
