#include "credential_token.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "lantern/lantern.h"
#include "paths.h"

namespace {

constexpr int kBlock = 16;
constexpr int kMaxText = 255;                                 // longest text a token carries
constexpr int kMaxCipher = (kMaxText / kBlock + 1) * kBlock;  // 256
constexpr int kTreeNameLine = 63;                             // characters of the line kept
constexpr char kKvsConf[] = "/etc/opt/tarvek/Cindrel/conf/kvs.conf";
constexpr char kTreeNameKey[] = "t9v.base.tree-name";

constexpr char kDefaultInitVec[] = "Q7w!r2#Lp9%z4&Km";
constexpr char kDefaultPadding[] = "Vq8#Tz3!Rm6$Hx1&";

// Written once by PrepForAuthentication before any worker or login runs.
char TreeName[64];
unsigned char CredKey[kBlock];
unsigned char InitVec[kBlock];
char Padding[kBlock + 1];

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};
struct BioFree {
    void operator()(BIO *b) const { BIO_free_all(b); }
};
struct FileClose {
    void operator()(FILE *f) const { fclose(f); }
};

// Standard base64 alphabet; every other character decodes as 0 so that a
// token is never refused here — a wrong token fails at decryption instead.
struct Pr2Six {
    unsigned char value[256] = {};
    constexpr Pr2Six() {
        const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
    }
};
constexpr Pr2Six pr2six;

// A setting of exactly 16 characters, or the default (with a syslog line).
void ReadKeySetting(const char *key, const char *fallback, unsigned char *out) {
    memcpy(out, fallback, kBlock);
    char line[512];
    char value[512];
    int length = sizeof value;
    int rc = lanternReadConfigureValue(line, key, value, &length, nullptr);
    if (rc == ENODATA || rc == ENOENT) return;  // not set: the default applies
    if (rc != 0 || strlen(value) != kBlock) {
        syslog(LOG_ERR, "%s must be exactly %d characters; the default is used", key, kBlock);
        return;
    }
    memcpy(out, value, kBlock);
}

void BuildCredKey() {
    const size_t treeLength = strnlen(TreeName, sizeof TreeName);
    for (int i = 0; i < kBlock; ++i)
        CredKey[i] = static_cast<unsigned char>(
            static_cast<size_t>(i) < treeLength ? TreeName[i] : Padding[i - treeLength]);
    for (int i = 0; i < 8; i += 2) std::swap(CredKey[i], CredKey[kBlock - 1 - i]);
}

}  // namespace

extern "C" {

void WipeCredentials(void *buffer, unsigned long length) {
    if (buffer && length) OPENSSL_cleanse(buffer, length);
}

int GetTreeName(void) {
    TreeName[0] = '\0';
    std::string path;
    try {
        path = lantern::SystemPath(kKvsConf);
    } catch (...) {  // nothing may leave the C interface as an exception
        syslog(LOG_ERR, "Failed to allocate memory to store Tree Name");
        return 1;
    }
    std::unique_ptr<FILE, FileClose> file(fopen(path.c_str(), "re"));
    if (!file) {
        syslog(LOG_ERR, "Failed to execute the command to get Tree Name with error: %d", errno);
        return 1;
    }
    char *line = nullptr;
    size_t capacity = 0;
    ssize_t n;
    errno = 0;
    while ((n = getline(&line, &capacity, file.get())) >= 0)
        if (strstr(line, kTreeNameKey)) break;
    if (n < 0) {
        if (!line && errno == ENOMEM)
            syslog(LOG_ERR, "Failed to allocate memory to store Tree Name");
        else
            syslog(LOG_ERR, "Failed to get Tree Name with error: %d", errno ? errno : ENODATA);
        free(line);
        return 1;
    }
    // Only the first 63 characters of the line count, up to its end.
    line[strnlen(line, kTreeNameLine)] = '\0';
    line[strcspn(line, "\r\n")] = '\0';
    const char *equals = strchr(line, '=');
    if (!equals) {
        syslog(LOG_ERR, "Failed to get Tree Name from kvs.conf file as file may be corrupted");
        free(line);
        return 1;
    }
    snprintf(TreeName, sizeof TreeName, "%s", equals + 1);
    free(line);
    return 0;
}

int SetCredentialKeyMaterial(const char *treeName, const char *initVector, const char *padding) {
    if (!treeName || !initVector || !padding) return EINVAL;
    if (strlen(initVector) != kBlock || strlen(padding) != kBlock ||
        strlen(treeName) >= sizeof TreeName)
        return EINVAL;
    snprintf(TreeName, sizeof TreeName, "%s", treeName);
    memcpy(InitVec, initVector, kBlock);
    memcpy(Padding, padding, kBlock);
    Padding[kBlock] = '\0';
    BuildCredKey();
    return 0;
}

int PrepForAuthentication(void) {
    ReadKeySetting("CredentialIV", kDefaultInitVec, InitVec);
    ReadKeySetting("CredentialPadding", kDefaultPadding,
                   reinterpret_cast<unsigned char *>(Padding));
    Padding[kBlock] = '\0';
    if (GetTreeName() != 0) return 1;
    BuildCredKey();
    return 0;
}

int encryptData(unsigned char *buffer, int length, int *outLength) {
    if (outLength) *outLength = 0;
    if (!buffer || !outLength || length < 0 || length > kMaxText) {
        syslog(LOG_ERR, "Error while encrypting the data");
        return -1;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        syslog(LOG_ERR, "Failed to initialise context for encryption");
        return -1;
    }
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, CredKey, InitVec) != 1) {
        syslog(LOG_ERR, "Failed to initialise encryption operation");
        return -1;
    }
    unsigned char cipher[kMaxCipher];
    int n = 0, tail = 0;
    if (EVP_EncryptUpdate(ctx.get(), cipher, &n, buffer, length) != 1) {
        syslog(LOG_ERR, "Error while encrypting the data");
        return -1;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), cipher + n, &tail) != 1) {
        syslog(LOG_ERR, "Error while finalising encryption");
        return -1;
    }
    memcpy(buffer, cipher, static_cast<size_t>(n + tail));
    *outLength = n + tail;
    return 0;
}

int decryptData(unsigned char *buffer, int length, int *outLength) {
    if (outLength) *outLength = 0;
    if (!buffer || !outLength || length <= 0 || length % kBlock != 0) {
        syslog(LOG_ERR, "Error while decrypting the data");
        return -1;
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        syslog(LOG_ERR, "Failed to initialise context for decryption");
        return -1;
    }
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, CredKey, InitVec) != 1) {
        syslog(LOG_ERR, "Failed to initialise decryption operation");
        return -1;
    }
    // One spare block: EVP may write up to a block more than it consumes.
    auto *plain = static_cast<unsigned char *>(malloc(static_cast<size_t>(length) + kBlock));
    if (!plain) {
        syslog(LOG_ERR, "Failed to allocate memory for storing decrypted data");
        return -1;
    }
    const size_t plainSize = static_cast<size_t>(length) + kBlock;
    int n = 0, tail = 0;
    int rc = -1;
    if (EVP_DecryptUpdate(ctx.get(), plain, &n, buffer, length) != 1)
        syslog(LOG_ERR, "Error while decrypting the data");
    else if (EVP_DecryptFinal_ex(ctx.get(), plain + n, &tail) != 1)
        syslog(LOG_ERR, "Error while finalising decryption");
    else if (memchr(plain, '\0', static_cast<size_t>(n + tail)))
        // A text with a NUL in it is no user name or password; callers treat
        // the result as a C string, so such a text would be cut silently.
        syslog(LOG_ERR, "Error while decrypting the data");
    else {
        // PKCS#7 always adds at least one byte, so the terminator fits.
        memcpy(buffer, plain, static_cast<size_t>(n + tail));
        buffer[n + tail] = '\0';
        *outLength = n + tail;
        rc = 0;
    }
    WipeCredentials(plain, plainSize);
    free(plain);
    return rc;
}

int uuencode(const unsigned char *bytes, int length, char *output) {
    if (!output) return 0;
    output[0] = '\0';
    if (!bytes || length < 0 || length > kMaxText) return 0;

    unsigned char cipher[kMaxCipher];
    memcpy(cipher, bytes, static_cast<size_t>(length));
    int cipherLength = 0;
    if (encryptData(cipher, length, &cipherLength) != 0) {
        WipeCredentials(cipher, sizeof cipher);
        return 0;
    }
    BIO *b64 = BIO_new(BIO_f_base64());
    if (!b64) {
        syslog(LOG_ERR, "Failed to create a new I/O abstraction for encoding");
        return 0;
    }
    BIO *mem = BIO_new(BIO_s_mem());
    if (!mem) {
        BIO_free(b64);
        syslog(LOG_ERR, "Creation of I/O abstraction for encoding failed");
        return 0;
    }
    std::unique_ptr<BIO, BioFree> chain(BIO_push(b64, mem));
    BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
    if (BIO_write(b64, cipher, cipherLength) != cipherLength) {
        syslog(LOG_ERR, "Failed to write data into I/O abstraction");
        return 0;
    }
    if (BIO_flush(b64) != 1) {
        syslog(LOG_ERR, "Failed to flush the I/O abstraction");
        return 0;
    }
    char *encoded = nullptr;
    long encodedLength = BIO_get_mem_data(mem, &encoded);
    // 256 bytes of cipher text are 344 characters; the caller's room is 345+.
    if (encodedLength <= 0 || encodedLength > (kMaxCipher + 2) / 3 * 4) {
        syslog(LOG_ERR, "Failed to write data into I/O abstraction");
        return 0;
    }
    memcpy(output, encoded, static_cast<size_t>(encodedLength));
    output[encodedLength] = '\0';
    return static_cast<int>(encodedLength);
}

int uudecode(const char *token, int length, char *output) {
    if (!output) return 0;
    output[0] = '\0';
    if (!token || length <= 0) return 0;

    int pos = 0;
    while (pos < length && (token[pos] == ' ' || token[pos] == '\t')) ++pos;
    int end = pos;
    while (end < length && token[end] != '=' && token[end] != '\0') ++end;
    const int chars = end - pos;
    // Cipher texts of our tokens are at most 256 bytes; anything longer was
    // not made by uuencode and is refused before any byte is written.
    const int decodedLength = chars / 4 * 3 + (chars % 4 > 1 ? chars % 4 - 1 : 0);
    if (decodedLength == 0 || decodedLength > kMaxCipher) return 0;

    unsigned char cipher[kMaxCipher + 3];
    int out = 0;
    for (int i = pos; i < end; i += 4) {
        const int group = end - i < 4 ? end - i : 4;
        unsigned char s[4] = {};
        for (int k = 0; k < group; ++k)
            s[k] = pr2six.value[static_cast<unsigned char>(token[i + k])];
        if (group > 1) cipher[out++] = static_cast<unsigned char>(s[0] << 2 | s[1] >> 4);
        if (group > 2) cipher[out++] = static_cast<unsigned char>(s[1] << 4 | s[2] >> 2);
        if (group > 3) cipher[out++] = static_cast<unsigned char>(s[2] << 6 | s[3]);
    }
    int textLength = 0;
    if (decryptData(cipher, out, &textLength) != 0 || textLength == 0) {
        WipeCredentials(cipher, sizeof cipher);
        return 0;
    }
    memcpy(output, cipher, static_cast<size_t>(textLength) + 1);
    WipeCredentials(cipher, sizeof cipher);
    return textLength;
}

int ConvertToDotFormat(const char *dn, char *output) {
    if (!dn || !output) return 0;
    char *out = output + strlen(output);
    const char *p = dn;
    while (*p) {
        // One component: up to an unescaped ",".
        const char *begin = p;
        while (*p && *p != ',') p += (*p == '\\' && p[1]) ? 2 : 1;
        const char *value = begin;
        for (const char *q = begin; q < p; ++q)
            if (*q == '=') {
                value = q + 1;
                break;
            }
        *out++ = '.';
        memcpy(out, value, static_cast<size_t>(p - value));
        out += p - value;
        if (*p == ',') ++p;
    }
    *out = '\0';
    return 0;
}

}  // extern "C"
