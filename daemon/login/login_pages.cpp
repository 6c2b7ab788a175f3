// The login page, the login form's target and the logout service.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "credential_token.h"
#include "http/request_parser.h"
#include "lantern/lantern.h"
#include "login/login.h"
#include "net/listeners.h"

namespace lantern {
namespace {

constexpr int kFieldSize = 128;
constexpr size_t kFormMax = 8192;
constexpr uintptr_t httpexpServiceMethodTag = 0x48545450;  // "HTTP": the daemon's own services
constexpr char kRememberName[] = "; path=/; expires=Friday, 01-Jan-2100 00:00:00 GMT";
constexpr char kForgetName[] = "; path=/; expires=Friday, 01-Jan-1999 00:00:00 GMT";

// Text for an HTML text node or a quoted attribute value.
std::string Html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string Msg(const char *text) {
    return Html(HttpLnxMSG(text));
}

// A form or cookie value: "+" is a blank, then percent escapes are decoded.
std::string FormDecode(std::string_view raw) {
    std::string plus(raw);
    for (char &c : plus)
        if (c == '+') c = ' ';
    std::string out(plus.size() + 1, '\0');
    int n = DecodePercent(plus.data(), static_cast<int>(plus.size()), out.data(),
                          static_cast<int>(out.size()));
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    return out;
}

// The value of a cookie of the request, raw; false when absent or too long.
bool RequestCookie(const WorkObject *work, const char *name, std::string &value) {
    const char *header = nullptr;
    int length = 0;
    if (!HeaderValue(work, HTTP_QUERY_COOKIE, &header, &length)) return false;
    const std::string cookies(header, static_cast<size_t>(length));
    char buffer[kDecodedPathSize];
    int size = sizeof buffer;
    if (HttpFindNameAndValue(cookies.c_str(), name, buffer, &size) != 0) return false;
    value.assign(buffer, static_cast<size_t>(size));
    return true;
}

// A form field, raw; "" when absent or longer than the field's buffer.
std::string FormField(const std::string &form, const char *name) {
    char buffer[kFieldSize];
    int size = sizeof buffer;
    if (HttpFindNameAndValue(form.c_str(), name, buffer, &size) != 0) return {};
    return std::string(buffer, static_cast<size_t>(size));
}

std::string ReadForm(WorkObject *work) {
    std::string form;
    char *piece = nullptr;
    uint32_t length = 0;
    while (HttpReturnPostDataBuffer(work, &piece, &length) == 0 && form.size() < kFormMax)
        form.append(piece, length < kFormMax - form.size() ? length : kFormMax - form.size());
    return form;
}

// A name the browser could misuse or that holds characters the page or the
// cookie must not carry is forgotten rather than remembered.
bool Rememberable(std::string_view raw, std::string_view decoded) {
    if (decoded.find_first_of("\"/<>") != std::string_view::npos) return false;
    for (unsigned char c : raw)
        if (c <= 0x20 || c >= 0x7f || c == '"' || c == ',' || c == ';' || c == '\\') return false;
    return true;
}

int AddUsernameCookie(WorkObject *work, const std::string &raw) {
    const bool remember = !raw.empty() && Rememberable(raw, FormDecode(raw));
    return AddCookie(work, std::string(kUsernameCookie) + "=" + (remember ? raw : "") +
                               (remember ? kRememberName : kForgetName));
}

// True when the browser came back from a failed login: the Referer's last
// path segment begins with "_LOGIN_SERVER".
bool CameFromLogin(const WorkObject *work) {
    const char *value = nullptr;
    int length = 0;
    if (!HeaderValue(work, HTTP_QUERY_REFERER, &value, &length)) return false;
    std::string_view referer(value, static_cast<size_t>(length));
    referer = referer.substr(0, referer.find_first_of("?#"));
    while (!referer.empty() && (referer.back() == ' ' || referer.back() == '\r'))
        referer.remove_suffix(1);
    size_t slash = referer.rfind('/');
    if (slash == std::string_view::npos) return false;
    std::string_view segment = referer.substr(slash + 1);
    constexpr std::string_view kPrefix = "_LOGIN_SERVER";
    return segment.size() >= kPrefix.size() &&
           strncasecmp(segment.data(), kPrefix.data(), kPrefix.size()) == 0;
}

std::string LoginPage(const WorkObject *work) {
    std::string name;
    if (std::string raw; RequestCookie(work, kUsernameCookie, raw)) name = FormDecode(raw);
    std::string page =
        "<!DOCTYPE html>\n<HTML><HEAD><TITLE>" + Msg("Login Page") +
        "</TITLE>\n<META http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">\n"
        "<STYLE type=\"text/css\">\n"
        "body { background-color: #cccccc; margin: 0; font-family: Arial, Helvetica, sans-serif; "
        "}\n"
        "#LoginPortal { width: 300px; height: 440px; margin: 80px auto 0 auto; padding: 0 20px;"
        " background-color: #01a9e7; color: #ffffff; border-radius: 12px; }\n"
        "#PortalTitle { padding: 48px 0 24px 0; font-size: 24px; text-align: center; }\n"
        "#Frame { width: 100%; height: 40px; font-size: 13px; }\n"
        "#InputField input { width: 240px; margin: 12px auto; padding: 8px 8px 8px 34px;"
        " border: 1px solid #ffffff; border-radius: 4px; background-color: transparent;"
        " background-repeat: no-repeat; background-position: 8px center; color: #ffffff;"
        " display: block; }\n"
        "input::placeholder { color: #ADFBFF; }\n"
        "#LoginButton { width: 284px; margin: 24px auto 0 auto; padding: 10px; display: block;"
        " background-color: #2C3D45; color: #ffffff; border: 0; border-radius: 4px;"
        " font-size: 15px; cursor: pointer; }\n"
        "#CopyRight { padding-top: 60px; font-size: 10px; text-align: center; }\n"
        "</STYLE></HEAD>\n<BODY>\n<DIV id=\"LoginPortal\">\n<DIV id=\"PortalTitle\">" +
        Msg("Zelkova Management Console") + "</DIV>\n<TABLE id=\"Frame\"><TR id=\"ErrorRow\">";
    if (CameFromLogin(work))
        page += "<TD><IMG src=\"/sys/login/login_error_icon.png?null\" alt=\"\"> " +
                Msg("Incorrect Username or Password.") + "</TD>";
    else
        page += "<TD></TD>";
    page += "</TR></TABLE>\n";
    char form[128];
    std::snprintf(form, sizeof form,
                  "<FORM align=\"center\" method=POST action=\"/%s\" name=\"authenticator\">\n",
                  kLoginService2Tag);
    page += form;
    page +=
        "<DIV id=\"InputField\">\n<INPUT type=\"text\" name=\"usr\" SIZE=40 MAXLENGTH=127 "
        "placeholder=\"" +
        Msg("Username") + "\" style=\"background-image: url(/sys/login/login_user.png)\" value=\"" +
        Html(name) +
        "\">\n"
        "<INPUT type=\"password\" name=\"pwd\" SIZE=40 MAXLENGTH=127 "
        "placeholder=\"" +
        Msg("Password") +
        "\" style=\"background-image: url(/sys/login/login_lock.png)\">\n</DIV>\n"
        "<INPUT id=\"LoginButton\" type=\"submit\" ALT=\"" +
        Msg("Login") +
        "\" NAME=\"Login\" "
        "VALUE=\"" +
        Msg("Login") +
        "\">\n</FORM>\n"
        "<DIV id=\"CopyRight\">&copy; " +
        Msg("Zelkova. All rights reserved.") +
        "</DIV>\n</DIV>\n<SCRIPT type=\"text/javascript\">\n";
    page += name.empty() ? "document.authenticator.usr.focus();\n"
                         : "document.authenticator.pwd.focus();\n";
    page += "</SCRIPT>\n</BODY></HTML>\n";
    return page;
}

int SendLoginPage(WorkObject *work) {
    const std::string page = LoginPage(work);
    int rc = HttpSendSuccessfulResponseNoCache(work, HttpReturnString(11));
    if (rc == 0) rc = HttpSendDataResponse(work, page.data(), static_cast<int>(page.size()));
    return rc == 0 ? 200 : 500;
}

// "Location: http(s)://host:port<target>" with the Host header's name or this
// end's address.
int AddLocation(WorkObject *work, const std::string &target) {
    uint32_t address = 0, port = 0;
    HttpExtractDestAddress(work, &address, &port, nullptr, nullptr);
    const char *scheme = (work->flags & kWorkTLS) ? "https" : "http";
    const std::string host = UseHostIDs ? RequestHostName(work) : std::string();
    const auto *b = reinterpret_cast<const unsigned char *>(&address);
    int n;
    if (!host.empty())
        n = std::snprintf(work->scratch, kScratchSize, "Location: %s://%s:%u%s\r\n", scheme,
                          host.c_str(), port, target.c_str());
    else
        n = std::snprintf(work->scratch, kScratchSize, "Location: %s://%u.%u.%u.%u:%u%s\r\n",
                          scheme, b[0], b[1], b[2], b[3], port, target.c_str());
    if (n <= 0 || n >= kScratchSize) return EOVERFLOW;
    return HttpAddResponseHeaderTags(work, work->scratch, n);
}

int LoginSucceeded(WorkObject *work, const std::string &token, const std::string &rawName,
                   const std::string &form) {
    HttpOpenResponseHeaderTag(work, 302);
    std::string cookie = std::string(kLoginCookie) + "=" + token + "; path=/";
    if (SSLAuthentication) cookie += "; secure";
    cookie += "; SameSite=Strict";  // no other site's page can send it along
    AddCookie(work, cookie);
    WipeCredentials(cookie.data(), cookie.size());
    AddUsernameCookie(work, rawName);
    std::string target;
    if (std::string referral; RequestCookie(work, kReferralCookie, referral)) {
        target = referral;
        AddCookie(work, kReferralCookieCleared);
    } else if (std::string url = FormField(form, "url"); !url.empty()) {
        target = FormDecode(url);
    }
    // Only a path on this server: a link must not turn the login into a
    // springboard to another site.
    if (!IsLocalPath(target)) target = "/";
    if (AddLocation(work, target) != 0) AddLocation(work, "/");
    HttpAddResponseHeaderContentLengthTag(work, 0, 0);
    HttpSendResponseHeader(work);
    return 302;
}

int LoginFailed(WorkObject *work, bool heldRecord, const std::string &rawName) {
    int prepared = ProcessAuthorizationFailure(work);
    // The redirect to the login page clears the login cookie itself.
    if (heldRecord && prepared != 302) AddCookie(work, kLoginCookieCleared);
    AddUsernameCookie(work, rawName);
    HttpSendResponseHeader(work);
    return 302;
}

int PostLogin(WorkObject *work) {
    std::string form = ReadForm(work);
    const std::string rawName = FormField(form, "usr");
    std::string rawPassword = FormField(form, "pwd");
    std::string credentials = FormDecode(rawName) + ":" + FormDecode(rawPassword);
    WipeCredentials(rawPassword.data(), rawPassword.size());
    char token[4 * 256 / 3 + 8] = "";
    int tokenLength = 0;
    if (credentials.size() <= 255)
        tokenLength = uuencode(reinterpret_cast<const unsigned char *>(credentials.data()),
                               static_cast<int>(credentials.size()), token);
    WipeCredentials(credentials.data(), credentials.size());

    const bool heldRecord = work->user != nullptr;
    DropUserReference(work);
    // The password is given afresh: a token logged out before may log in again.
    ForgetLoggedOutToken(token, tokenLength);
    int status = tokenLength > 0 ? DoKVSLocalLogin(work, token, tokenLength) : 401;
    std::string tokenText(token, static_cast<size_t>(tokenLength));
    WipeCredentials(token, sizeof token);
    int result = status == 200 ? LoginSucceeded(work, tokenText, rawName, form)
                               : LoginFailed(work, heldRecord, rawName);
    WipeCredentials(tokenText.data(), tokenText.size());
    WipeCredentials(form.data(), form.size());
    return result;
}

}  // namespace

int loginMethod(HWORK work, const char *, int, uint32_t rights) {
    if (rights & (LANTERN_NOTICE_REGISTERED | LANTERN_NOTICE_DEREGISTERED)) return 0;
    try {
        uint32_t method = 0;
        if (!HttpReturnRequestMethod(work, &method)) {
            HttpSendErrorResponse(work, 500);
            return 500;
        }
        if (SSLAuthentication && !(work->flags & kWorkTLS)) {
            HttpSendErrorResponse(work, 401);  // sends the browser to the TLS port
            return 401;
        }
        if (method == LANTERN_METHOD_GET) {
            if (rights & LANTERN_RIGHT_LOGIN) {
                HttpOpenResponseHeaderTag(work, 302);
                AddLocation(work, "/");
                HttpAddResponseHeaderContentLengthTag(work, 0, 0);
                HttpSendResponseHeader(work);
                return 302;
            }
            return SendLoginPage(work);
        }
        if (method != LANTERN_METHOD_POST) {
            HttpSendErrorResponse(work, 501);
            return 501;
        }
        return PostLogin(work);
    } catch (...) {
        return 500;
    }
}

int logoutMethod(HWORK work, const char *, int, uint32_t rights) {
    if (rights & (LANTERN_NOTICE_REGISTERED | LANTERN_NOTICE_DEREGISTERED)) return 0;
    // The record is not trusted again: the next use of the token checks the
    // password afresh.
    if (IsValidWork(work) && work->user) {
        // Nor is the token itself: a copy of the cookie must not log in again.
        RememberLoggedOutToken(work->user->token, static_cast<int>(work->user->tokenLength),
                               LoginClockSeconds());
        DeleteLoggedInUser(work->user, 1);
    }
    HttpSendErrorResponse(work, 401);
    return 401;
}

int InitializeLoginMethod() {
    ReadLoginSettings();
    struct Service {
        const char *keyword;
        LanternServiceHandler handler;
    };
    static const Service kServices[] = {{kLoginServiceTag, loginMethod},
                                        {kLoginService2Tag, loginMethod},
                                        {kLogoutServiceTag, logoutMethod}};
    for (const Service &s : kServices) {
        int error = 0;
        if (!RegisterServiceMethod("", s.keyword, static_cast<int>(std::strlen(s.keyword)),
                                   s.handler, httpexpServiceMethodTag, &error))
            return error;
    }
    return 0;
}

}  // namespace lantern
