// Mail services: settings, the queue and its mail threads, and the SMTP
// dialogue that delivers one message.
#pragma once

#include <netinet/in.h>

#include <cstdint>

namespace lantern {

inline constexpr int kMailRecipients = 8;
inline constexpr int kMailFieldSize = 128;
inline constexpr int kMailTextSize = 1024;
inline constexpr uint32_t kMailAttachment = 0x1;
inline constexpr uint32_t kMailHtml = 0x80000000u;

struct MailServer {
    char name[kMailFieldSize];  // as written in the configuration
    sockaddr_in address;
    bool active;
};

struct MailNode {
    MailNode *next;
    char signature[4];  // "mail" with a message, "list" in the free-node cache
    int recipientCount;
    uint32_t attachment;
    int fileDescriptor;
    int64_t fileSize;
    char recipients[kMailRecipients][kMailFieldSize];
    char from[kMailFieldSize];
    char sender[kMailFieldSize];
    char subject[kMailFieldSize];
    char message[kMailTextSize];  // also the read buffer of an attachment
};

// Start-up and shutdown. 0 or 1001; ShutdownMailServices returns 0.
int InitMailServices();
int ShutdownMailServices();
// Reads the "mailserver" lines. 0, or 14 when no server is usable.
int InitializeMailServerService();
void SetupMailToList();

// Delivers node through the primary (alternate false) or alternate server.
// 0, 77 (not a mail node), the failing reply code or an error number.
int ProcessMailNode(MailNode *node, bool alternate);
// The server to use, copied under the settings lock; false when it is not active.
bool MailServerFor(bool alternate, MailServer *out);
// True once shutdown has begun (dialogues stop waiting).
bool MailShuttingDown();

// "@path": opens the file. 0 or 22/errno.
int MailOpenFile(const char *name, int *descriptor, int64_t *size, bool *html);
// True when the path's extension is HTM or HTML (any case).
bool MailFileExtensionName(const char *path);

}  // namespace lantern
