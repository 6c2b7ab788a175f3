// Delivering one mail node to one SMTP server: the command dialogue, the
// message with its header lines, and attachments as multipart parts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "core/server_name.h"
#include "core/settings.h"
#include "lantern/lantern.h"
#include "mail/mail.h"
#include "net/connection_io.h"
#include "net/listeners.h"

namespace lantern {
namespace {

constexpr char kMailSignature[4] = {'m', 'a', 'i', 'l'};
constexpr int kReplyBufferSize = 1028;
constexpr int kFileBlock = 1024;
constexpr int kDefaultMailTimeout = 60;

#define MAIL_DEBUG(...)                        \
    do {                                       \
        if (mailDBGFlag) Dprintf(__VA_ARGS__); \
    } while (0)

int MailTimeout() {
    return SendTimeout > 0 ? SendTimeout : kDefaultMailTimeout;
}

int SendAll(int fd, const char *data, size_t length) {
    while (length > 0) {
        ssize_t n = send(fd, data, length, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno ? errno : EIO;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return 0;
}

// Everything between DATA and the final dot goes through here: a line that
// starts with "." gets a second one, so that no line of the text can end the
// message early (the server removes the extra dot again).
class MessageWriter {
  public:
    explicit MessageWriter(int fd) : fd_(fd) {}
    int write(std::string_view text) {
        std::string out;
        out.reserve(text.size() + 8);
        for (char c : text) {
            if (lineStart_ && c == '.') out.push_back('.');
            out.push_back(c);
            lineStart_ = c == '\n';
        }
        return SendAll(fd_, out.data(), out.size());
    }
    int printf(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        char line[1024];
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(line, sizeof line, format, args);
        va_end(args);
        if (n < 0) return EINVAL;
        return write(
            std::string_view(line, n < static_cast<int>(sizeof line) ? n : sizeof line - 1));
    }

  private:
    int fd_;
    bool lineStart_ = true;
};

// Reads one whole reply (the last line of a multi-line reply has a blank
// after its code). Its code, or a negative errno.
int ReadReply(int fd) {
    char buffer[kReplyBufferSize + 1];
    size_t used = 0;
    const long long deadline = NowMilliseconds() + MailTimeout() * 1000LL;
    for (;;) {
        // The last complete line decides.
        buffer[used] = '\0';
        const char *line = buffer;
        while (const char *end = std::strstr(line, "\r\n")) {
            if (end - line >= 3 && (end - line == 3 || line[3] == ' ')) {
                int code = 0;
                if (std::sscanf(line, "%3d", &code) == 1) return code;
                return -EPROTO;
            }
            line = end + 2;
        }
        if (used == kReplyBufferSize) {
            // Too long to be a reply we understand: keep only the tail.
            size_t keep = static_cast<size_t>(buffer + used - line);
            if (keep >= kReplyBufferSize) return -EPROTO;
            std::memmove(buffer, line, keep);
            used = keep;
        }
        long long left = deadline - NowMilliseconds();
        if (left <= 0) return -ETIMEDOUT;
        if (MailShuttingDown()) return -ESHUTDOWN;
        pollfd pfd{fd, POLLIN, 0};
        int rc = poll(&pfd, 1, static_cast<int>(left > 1000 ? 1000 : left));
        if (rc < 0 && errno != EINTR) return -errno;
        if (rc <= 0) continue;
        ssize_t n = recv(fd, buffer + used, kReplyBufferSize - used, 0);
        if (n == 0) return -ECONNRESET;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return -errno;
        }
        used += static_cast<size_t>(n);
    }
}

// One command line; the reply's code, or a positive errno (socket closed).
int MailSendResponse(int &fd, const char *command, const char *argument) {
    char line[kMailFieldSize * 2 + 32];
    int n = argument && *argument ? std::snprintf(line, sizeof line, "%s %s\r\n", command, argument)
                                  : std::snprintf(line, sizeof line, "%s\r\n", command);
    int rc = SendAll(fd, line, static_cast<size_t>(n));
    int code = rc == 0 ? ReadReply(fd) : -rc;
    if (code < 0) {
        close(fd);
        fd = -1;
        return -code;
    }
    return code;
}

void CloseWinSockMailSession(int &fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Connects and reads the greeting: 220, another reply code, or an errno.
int InitializeWinSockMailSession(int &fd, const MailServer &server) {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    timeval tv{MailTimeout(), 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    while (connect(fd, reinterpret_cast<const sockaddr *>(&server.address),
                   sizeof server.address) != 0) {
        if (errno == EINTR) continue;
        int err = errno;
        MAIL_DEBUG("Error connecting to mail server.");
        CloseWinSockMailSession(fd);
        return err;
    }
    int code = ReadReply(fd);
    if (code != 220) CloseWinSockMailSession(fd);
    return code < 0 ? -code : code;
}

// The daemon's first listening address, as four numbers.
void FirstAddress(unsigned (&octets)[4]) {
    uint32_t address = g_addresses.count > 0 ? g_addresses.addr[0] : htonl(INADDR_LOOPBACK);
    const auto *b = reinterpret_cast<const unsigned char *>(&address);
    for (int i = 0; i < 4; ++i) octets[i] = b[i];
}

// "Date: %a, %d %b %Y %T GMT" in English whatever the locale of the process.
void DateLine(char (&out)[64]) {
    static constexpr const char *kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char *kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = time(nullptr);
    struct tm tm {};
    gmtime_r(&now, &tm);
    std::snprintf(out, sizeof out, "Date: %s, %02d %s %04d %02d:%02d:%02d GMT\r\n",
                  kDays[tm.tm_wday % 7], tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
}

const char *BaseName(const char *path) {
    const char *name = path;
    for (const char *p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

// SMTP carries lines of at most 998 octets ended by CRLF. A file with a longer
// line or a bare line feed cannot travel as 8bit text: servers refuse the
// message or cut it. Such a file is sent quoted-printable instead.
constexpr size_t kMostLineOctets = 998;

bool NeedsQuotedPrintable(int fd) {
    const off_t start = lseek(fd, 0, SEEK_CUR);
    if (start < 0) return false;
    char buffer[8192];
    size_t line = 0;
    bool lastWasCR = false;
    for (off_t at = start;;) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        at += n;
        for (ssize_t i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == '\n') {
                if (!lastWasCR) return true;
                line = 0;
            } else if (c != '\r' && ++line > kMostLineOctets) {
                return true;
            }
            lastWasCR = c == '\r';
        }
    }
}

// Quoted-printable text lines (RFC 2045): line feeds become CRLF line ends,
// a carriage return before a line feed is dropped, "=", control bytes and
// blanks at a line's end are encoded, and lines are broken softly before 76.
class QuotedPrintable {
  public:
    explicit QuotedPrintable(MessageWriter &out) : out_(out) {}
    int add(const char *data, size_t length) {
        std::string text;
        for (size_t i = 0; i < length; ++i) {
            const auto c = static_cast<unsigned char>(data[i]);
            if (pendingCR_ && c != '\n') Token(text, "=0D");
            pendingCR_ = false;
            if (c == '\r') {
                pendingCR_ = true;
            } else if (c == '\n') {
                Blanks(text, true);
                text += "\r\n";
                column_ = 0;
            } else if (c == ' ') {
                ++blanks_;
            } else {
                Blanks(text, false);
                if (c < 32 || c == '=' || c >= 127) {
                    char code[4];
                    std::snprintf(code, sizeof code, "=%02X", c);
                    Token(text, code);
                } else {
                    Token(text, std::string_view(reinterpret_cast<const char *>(&data[i]), 1));
                }
            }
        }
        return out_.write(text);
    }
    // Ends the last line.
    int finish() {
        std::string text;
        if (pendingCR_) Token(text, "=0D");
        pendingCR_ = false;
        Blanks(text, true);
        if (column_ > 0) text += "\r\n";
        column_ = 0;
        return out_.write(text);
    }

  private:
    void Token(std::string &text, std::string_view token) {
        if (column_ + token.size() > 75) {
            text += "=\r\n";
            column_ = 0;
        }
        text += token;
        column_ += token.size();
    }
    void Blanks(std::string &text, bool atLineEnd) {
        for (; blanks_ > 0; --blanks_) Token(text, blanks_ == 1 && atLineEnd ? "=20" : " ");
    }
    MessageWriter &out_;
    size_t column_ = 0;
    size_t blanks_ = 0;
    bool pendingCR_ = false;
};

int MailSendFileAsAttachement(MessageWriter &out, MailNode *node) {
    int rc = out.write(
        "--=_Boundry_0\r\nContent-Type: text/plain;  charset=UTF-8\r\n"
        "Content-Transfer-Encoding: 8bit\r\nContent-Disposition: inline\r\n\r\n");
    if (rc == 0)
        rc = out.printf("%s, %s\r\n\r\n", node->subject, HttpLnxMSG("See attachment for details"));
    const char *name = BaseName(node->message + 1);
    const char *type = (node->attachment & kMailHtml) ? "text/html" : "text/plain";
    const bool quoted = NeedsQuotedPrintable(node->fileDescriptor);
    QuotedPrintable encoder(out);
    if (rc == 0)
        rc = out.printf(
            "--=_Boundry_0\r\nContent-Type: %s;charset=UTF-8; name=\"%s\"\r\n"
            "Content-Transfer-Encoding: %s\r\n"
            "Content-Disposition: attachment;filename=\"%s\"\r\n\r\n",
            type, name, quoted ? "quoted-printable" : "8bit", name);
    if (rc != 0) return rc;
    MAIL_DEBUG("Starting file data send.");
    // The node's text area is the read buffer from here on; the name was used above.
    char *block = node->message;
    int64_t sent = 0;
    for (;;) {
        ssize_t n = read(node->fileDescriptor, block, kFileBlock);
        if (n < 0) {
            if (errno == EINTR) continue;
            Eprintf("Error reading attachment");
            break;
        }
        MAIL_DEBUG("Bytes read: %lu", static_cast<unsigned long>(n));
        for (ssize_t i = 0; i < n; ++i) {
            const auto c = static_cast<signed char>(block[i]);
            if (c < 32 && c != '\r' && c != '\n' && c != '\b') block[i] = ' ';
        }
        if (n > 0 &&
            (rc = quoted ? encoder.add(block, static_cast<size_t>(n))
                         : out.write(std::string_view(block, static_cast<size_t>(n)))) != 0) {
            Eprintf("ERROR sending data.");
            return rc;
        }
        sent += n;
        if (n < kFileBlock) break;
    }
    MAIL_DEBUG("Ending file data send.");
    rc = quoted ? encoder.finish() : 0;
    if (rc == 0) rc = out.write("--=_Boundry_0--\r\n");
    MAIL_DEBUG("%d bytes of file data was sent.", static_cast<int>(sent));
    return rc;
}

// The message after DATA; the reply code of the final dot, or an errno.
int MailSendData(int &fd, MailNode *node) {
    MessageWriter out(fd);
    unsigned a[4];
    FirstAddress(a);
    char date[64];
    DateLine(date);
    int rc = out.write("X-Mailer: Zelkova By Tarvek\r\n");
    if (rc == 0)
        rc = out.printf("Message-Id: <%lld-%s@%u.%u.%u.%u>\r\n",
                        static_cast<long long>(time(nullptr)), ServerNodeName(), a[0], a[1], a[2],
                        a[3]);
    if (rc == 0) rc = out.write(date);
    if (rc == 0) rc = out.printf("From: <%s>\r\n", node->from);
    if (rc == 0) rc = out.write("To: ");
    for (int i = 0; rc == 0 && i < node->recipientCount; ++i) {
        MAIL_DEBUG("To: %s.", node->recipients[i]);
        rc = out.printf(i + 1 < node->recipientCount ? "<%s>, " : "<%s>\r\n", node->recipients[i]);
    }
    if (rc == 0 && node->sender[0]) rc = out.printf("Sender: %s\r\n", node->sender);
    if (rc == 0 && node->subject[0]) rc = out.printf("Subject: %s\r\n", node->subject);
    if (rc == 0) rc = out.write("Mime-Version: 1.0\r\n");
    if (rc == 0) {
        if (node->attachment & kMailAttachment) {
            rc = out.write("Content-Type: multipart/mixed; Boundary=\"=_Boundry_0\"\r\n\r\n");
            if (rc == 0) rc = MailSendFileAsAttachement(out, node);
        } else {
            rc = out.write(
                "Content-Type: text/plain;  charset=UTF-8\r\nContent-Transfer-Encoding: "
                "8bit\r\n\r\n");
            if (rc == 0) rc = out.write(node->message);
        }
    }
    if (rc == 0) rc = SendAll(fd, "\r\n.\r\n", 5);
    if (rc != 0) {
        CloseWinSockMailSession(fd);
        return rc;
    }
    int code = ReadReply(fd);
    return code < 0 ? -code : code;
}

int Dialogue(int &fd, MailNode *node) {
    int code = MailSendResponse(fd, "HELO", ServerNodeName()[0] ? ServerNodeName() : "localhost");
    if (code != 250) {
        MAIL_DEBUG("ERROR from HELO Command.");
        return code;
    }
    char argument[kMailFieldSize + 32];
    if (std::strchr(node->from, '@')) {
        std::snprintf(argument, sizeof argument, "<%s>", node->from);
    } else {
        unsigned a[4];
        FirstAddress(a);
        std::snprintf(argument, sizeof argument, "<%s@[%u.%u.%u.%u]>", node->from, a[0], a[1], a[2],
                      a[3]);
    }
    MAIL_DEBUG("Sending from:  (%s).", argument);
    code = MailSendResponse(fd, "MAIL FROM:", argument);
    if (code != 250) {
        MAIL_DEBUG("Error from MAIL FROM command.");
        return code;
    }
    for (int i = 0; i < node->recipientCount; ++i) {
        std::snprintf(argument, sizeof argument, "<%s>", node->recipients[i]);
        code = MailSendResponse(fd, "RCPT TO:", argument);
        if (fd < 0) return code;  // the connection is gone
        if (code != 250) {
            MAIL_DEBUG("Sending RCPT TO: %s.", node->recipients[i]);
            if (i == 0) {
                MAIL_DEBUG("Error sending RCPT TO command.");
                return code;
            }
        }
    }
    code = MailSendResponse(fd, "DATA", nullptr);
    if (code != 354) {
        MAIL_DEBUG("Error sending DATA command.");
        return code;
    }
    code = MailSendData(fd, node);
    if (code != 250) {
        MAIL_DEBUG("Error sending mail data.");
        return code;
    }
    code = MailSendResponse(fd, "QUIT", nullptr);
    if (code != 221) {
        MAIL_DEBUG("Error sending QUIT Command.");
        return code;
    }
    return 0;
}

}  // namespace

bool MailFileExtensionName(const char *path) {
    const char *dot = std::strrchr(path, '.');
    return dot && (strcasecmp(dot + 1, "HTM") == 0 || strcasecmp(dot + 1, "HTML") == 0);
}

int MailOpenFile(const char *name, int *descriptor, int64_t *size, bool *html) {
    if (!name || name[0] != '@' || !name[1]) return EINVAL;
    const char *path = name + 1;
    // The file's name goes into header lines.
    if (std::strpbrk(BaseName(path), "\r\n\"")) return EINVAL;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        int err = errno ? errno : EINVAL;
        close(fd);
        return err;
    }
    *descriptor = fd;
    *size = st.st_size;
    *html = MailFileExtensionName(path);
    return 0;
}

int ProcessMailNode(MailNode *node, bool alternate) {
    if (!node || std::memcmp(node->signature, kMailSignature, 4) != 0) return 77;
    MailServer server{};
    if (!MailServerFor(alternate, &server)) return 14;
    node->fileDescriptor = -1;
    if (node->attachment & kMailAttachment) {
        bool html = false;
        int rc = MailOpenFile(node->message, &node->fileDescriptor, &node->fileSize, &html);
        if (rc != 0) {
            Eprintf("Mail connection failed, err = %d.", rc);
            return rc;
        }
        if (html)
            node->attachment |= kMailHtml;
        else
            node->attachment &= ~kMailHtml;
    }
    MAIL_DEBUG("Connecting to mail server (%s).", server.name);
    int fd = -1;
    int code = InitializeWinSockMailSession(fd, server);
    if (code == 220) code = Dialogue(fd, node);
    CloseWinSockMailSession(fd);
    if (node->fileDescriptor >= 0) close(node->fileDescriptor);
    node->fileDescriptor = -1;
    if (code == 0) {
        MAIL_DEBUG("Mail successfully forwarded.");
        return 0;
    }
    Eprintf("Mail connection failed, err = %d.", code);
    return code;
}

}  // namespace lantern
