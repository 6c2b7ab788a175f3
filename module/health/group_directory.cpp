// Groups stored in, and loaded from, the "zlkGroupMonitorData" attribute of a
// directory object. The directory is reached through its account-management
// library, bound as the request's own login, so the directory's rights apply.
#include <dlfcn.h>
#include <ldap.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "group_internal.h"
#include "health_internal.h"
#include "pagekit/audit_trail.h"
#include "pagekit/escaping.h"
#include "pagekit/login_user.h"
#include "pagekit/module_globals.h"
#include "pagekit/module_paths.h"
#include "pagekit/page_helpers.h"
#include "pagekit/page_pieces.h"

namespace zlk::health {
namespace {

constexpr char kLibrary[] = "/usr/lib/libkor_misc.so";
constexpr char kAttribute[] = "zlkGroupMonitorData";
constexpr char kHolderClass[] = "zlkGroupMonitorHolder";
constexpr size_t kObjectNameMost = 1024;
constexpr int kSearchSeconds = 10;

using GetHandle = int (*)(LDAP **, int);
using GetUserFDN = int (*)(const char *, char *, const char *);

struct Directory {
    GetHandle getHandle = nullptr;
    GetUserFDN getUserFDN = nullptr;
};

// The library's functions, loaded once; null members when it is missing.
const Directory &DirectoryLibrary() {
    static Directory directory;
    static std::once_flag once;
    std::call_once(once, [] {
        std::string path;
        if (!SystemPath(kLibrary, path)) return;
        void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) return;
        directory.getHandle = reinterpret_cast<GetHandle>(dlsym(handle, "korGetLDAPHandle"));
        directory.getUserFDN = reinterpret_cast<GetUserFDN>(dlsym(handle, "korGetUserFDN"));
    });
    return directory;
}

std::string Html(std::string_view text) {
    return HtmlEscape(text);
}

struct LdapCloser {
    void operator()(LDAP *ld) const { ldap_unbind_ext_s(ld, nullptr, nullptr); }
};
using Session = std::unique_ptr<LDAP, LdapCloser>;
struct MessageFree {
    void operator()(LDAPMessage *m) const { ldap_msgfree(m); }
};
using Message = std::unique_ptr<LDAPMessage, MessageFree>;

// Why a directory step failed, as the page tells it.
struct Failure {
    const char *what = nullptr;  // null: no failure
    int code = 0;
};

// A session bound as the request's login.
Failure BindAsLogin(HWORK work, Session &session) {
    // The library and its configuration are the system's own files: read
    // alike whichever login the worker serves.
    DaemonFileIdentity daemon;
    const Directory &directory = DirectoryLibrary();
    if (!directory.getHandle || !directory.getUserFDN)
        return {"ZLK Group Operations is unable to access YARL functionality.", 0};
    char *name = nullptr, *password = nullptr;
    if (GetZLKAuthenticatedUser(work, &name, &password) != 0) return {"Error during LDAP bind", 0};
    char dn[512] = "";
    int rc = directory.getUserFDN(name, dn, password);
    LDAP *ld = nullptr;
    if (rc == 0) rc = directory.getHandle(&ld, 0);
    if (rc == 0) {
        session.reset(ld);
        berval credentials{static_cast<ber_len_t>(std::strlen(password)), password};
        rc = ldap_sasl_bind_s(ld, dn, LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr);
    }
    explicit_bzero(password, std::strlen(password));
    std::free(name);
    std::free(password);
    if (rc != 0) return {"Error during LDAP bind", rc};
    return {};
}

// The object's DN: OBJECT_NAME itself when it is a DN, else the one object
// whose common name it is (the value escaped for the filter).
Failure ObjectDN(LDAP *ld, const std::string &objectName, std::string &dn) {
    if (objectName.empty() || objectName.size() > kObjectNameMost)
        return {"Unable to find specified object", LDAP_INVALID_DN_SYNTAX};
    LDAPDN parsed = nullptr;
    if (objectName.find('=') != std::string::npos &&
        ldap_str2dn(objectName.c_str(), &parsed, LDAP_DN_FORMAT_LDAPV3) == LDAP_SUCCESS && parsed) {
        ldap_dnfree(parsed);
        dn = objectName;
        return {};
    }
    berval value{static_cast<ber_len_t>(objectName.size()), const_cast<char *>(objectName.data())};
    berval escaped{};
    if (ldap_bv2escaped_filter_value(&value, &escaped) != 0)
        return {"Unable to find specified object", LDAP_NO_MEMORY};
    const std::string filter = "(cn=" + std::string(escaped.bv_val, escaped.bv_len) + ")";
    ber_memfree(escaped.bv_val);
    char *attrs[] = {const_cast<char *>(LDAP_NO_ATTRS), nullptr};
    timeval limit{kSearchSeconds, 0};
    LDAPMessage *raw = nullptr;
    const int rc = ldap_search_ext_s(ld, "", LDAP_SCOPE_SUBTREE, filter.c_str(), attrs, 0, nullptr,
                                     nullptr, &limit, 2, &raw);
    Message result(raw);
    if (rc != LDAP_SUCCESS || ldap_count_entries(ld, raw) != 1)
        return {"Unable to find specified object", rc};
    char *found = ldap_get_dn(ld, ldap_first_entry(ld, raw));
    if (!found) return {"Unable to find specified object", LDAP_NO_MEMORY};
    dn = found;
    ldap_memfree(found);
    return {};
}

int Modify(LDAP *ld, const std::string &dn, const std::string &data, bool addClass) {
    berval value{static_cast<ber_len_t>(data.size()), const_cast<char *>(data.data())};
    berval *values[] = {&value, nullptr};
    LDAPMod replace{};
    replace.mod_op = LDAP_MOD_REPLACE | LDAP_MOD_BVALUES;
    replace.mod_type = const_cast<char *>(kAttribute);
    replace.mod_bvalues = values;
    char *classes[] = {const_cast<char *>(kHolderClass), nullptr};
    LDAPMod holder{};
    holder.mod_op = LDAP_MOD_ADD;
    holder.mod_type = const_cast<char *>("objectClass");
    holder.mod_values = classes;
    LDAPMod *mods[] = {addClass ? &holder : &replace, addClass ? &replace : nullptr, nullptr};
    return ldap_modify_ext_s(ld, dn.c_str(), mods, nullptr, nullptr);
}

// The result window: closes itself after 3 seconds when a script opened it.
int ResultPage(HWORK work, const std::string &text, const Failure &failure) {
    if (StartPage(work, T("ZLK Group Operations")) != 0) return 500;
    std::string out = "<P>" + Html(text);
    if (failure.what) {
        out = "<P><FONT COLOR=red><B>" + Html(T(failure.what)) + "</B>";
        if (failure.code) out += " (" + Html(ldap_err2string(failure.code)) + ")";
        out += "</FONT></P>\n<P>" +
               Html(T("Cindrel may not be installed on this host or the Cindrel schema may not be "
                      "extended for use with ZLK Group operations.")) +
               " <A HREF=\"/" + Html(std::string(pzPortalConfiguration)) + "\">" +
               Html(T("Configuration")) + "</A>";
    }
    out += "</P>\n<SCRIPT>setTimeout(function () { window.close(); }, 3000);</SCRIPT>\n";
    SendRaw(work, out);
    EndPage(work);
    HttpEndDataResponse(work);
    return 200;
}

}  // namespace

int SaveDirObjectGroup(const GroupRequest &request) {
    const Group group = RequestDraft(request);
    const std::string data = GroupFileText(PairsFromGroup(group));
    Session session;
    Failure failure = BindAsLogin(request.call.work, session);
    std::string dn;
    if (!failure.what) failure = ObjectDN(session.get(), request.Field("OBJECT_NAME"), dn);
    if (!failure.what) {
        int rc = Modify(session.get(), dn, data, false);
        // An object without the holder class gets it with the data.
        if (rc == LDAP_OBJECT_CLASS_VIOLATION) rc = Modify(session.get(), dn, data, true);
        if (rc != LDAP_SUCCESS) failure = {"Error during LDAP modify", rc};
    }
    AuditActionResult(request.call.work, "group.directory.store",
                      dn.empty() ? request.Field("OBJECT_NAME") : dn,
                      failure.what ? std::string("failed: ") + failure.what : std::string("ok"));
    char text[1400] = "";
    if (!failure.what)
        std::snprintf(text, sizeof text,
                      T("Object group configuration stored in Cindrel (%s), data size : %d"),
                      dn.c_str(), static_cast<int>(data.size()));
    return ResultPage(request.call.work, text, failure);
}

int LoadDirObjectGroup(const GroupRequest &request) {
    Session session;
    Failure failure = BindAsLogin(request.call.work, session);
    std::string dn;
    if (!failure.what) failure = ObjectDN(session.get(), request.Field("OBJECT_NAME"), dn);
    std::string data;
    if (!failure.what) {
        char *attrs[] = {const_cast<char *>(kAttribute), nullptr};
        timeval limit{kSearchSeconds, 0};
        LDAPMessage *raw = nullptr;
        const int rc =
            ldap_search_ext_s(session.get(), dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", attrs,
                              0, nullptr, nullptr, &limit, 1, &raw);
        Message result(raw);
        LDAPMessage *entry = rc == LDAP_SUCCESS ? ldap_first_entry(session.get(), raw) : nullptr;
        berval **values = entry ? ldap_get_values_len(session.get(), entry, kAttribute) : nullptr;
        if (rc != LDAP_SUCCESS)
            failure = {"Unable to find specified object", rc};
        else if (!entry)
            failure = {"Error during ldap_first_entry.", 0};
        else if (!values || !values[0] || values[0]->bv_len > kGroupFileMost)
            failure = {"Error during ldap_get_values.", 0};
        else
            data.assign(values[0]->bv_val, values[0]->bv_len);
        if (values) ldap_value_free_len(values);
    }
    FormPairs pairs;
    if (!failure.what && !ParseFormPairs(GroupFileToForm(data), pairs))
        failure = {"Error during ldap_get_values.", 0};
    if (failure.what) return ResultPage(request.call.work, "", failure);
    const Group group = GroupFromPairs(pairs);
    return SendGroupPage(request, group, group.settings.fullScreen);
}

int SelectObjectPage(const GroupRequest &request) {
    Session session;
    Failure failure = BindAsLogin(request.call.work, session);
    std::vector<std::string> names;
    if (!failure.what) {
        char *attrs[] = {const_cast<char *>(LDAP_NO_ATTRS), nullptr};
        timeval limit{kSearchSeconds, 0};
        LDAPMessage *raw = nullptr;
        const int rc = ldap_search_ext_s(
            session.get(), "", LDAP_SCOPE_SUBTREE,
            "(|(objectClass=zlkGroupMonitorHolder)(objectClass=uamPosixWorkstation)"
            "(objectClass=hbxServer))",
            attrs, 0, nullptr, nullptr, &limit, 500, &raw);
        Message result(raw);
        if (rc == LDAP_SUCCESS || rc == LDAP_SIZELIMIT_EXCEEDED) {
            for (LDAPMessage *e = ldap_first_entry(session.get(), raw); e;
                 e = ldap_next_entry(session.get(), e)) {
                char *dn = ldap_get_dn(session.get(), e);
                if (dn) names.emplace_back(dn);
                ldap_memfree(dn);
            }
        } else {
            failure = {"Unable to find specified object", rc};
        }
    }
    if (failure.what) return ResultPage(request.call.work, "", failure);
    if (StartPage(request.call.work, T("Select Object")) != 0) return 500;
    std::string out = "<UL>\n";
    for (const std::string &dn : names)
        out +=
            "<LI><A HREF=\"#\" ONCLICK=\"if (window.opener) { "
            "window.opener.document.getElementsByName('OBJECT_NAME')[0].value = '" +
            ScriptInAttribute(dn) + "'; window.close(); } return false;\">" + Html(dn) +
            "</A></LI>\n";
    SendRaw(request.call.work, out + "</UL>\n");
    EndPage(request.call.work);
    HttpEndDataResponse(request.call.work);
    return 200;
}

}  // namespace zlk::health
