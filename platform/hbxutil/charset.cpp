// Conversion between the local character set and UTF-8, through iconv.
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <string>

#include "hbxutil.h"

namespace {

constexpr char kUtf8[] = "UTF-8";

// The thread's codeset (nl_langinfo follows uselocale). Plain ASCII cannot
// carry the bytes above 0x7F that file names and files under the "C" locale
// still contain; ISO-8859-1 maps every byte, so they survive a round trip.
std::string LocalCharset() {
    const char *codeset = nl_langinfo(CODESET);
    if (codeset == nullptr || *codeset == '\0') return "ISO-8859-1";
    for (const char *ascii : {"ANSI_X3.4-1968", "ASCII", "US-ASCII"})
        if (strcasecmp(codeset, ascii) == 0) return "ISO-8859-1";
    return codeset;
}

class Converter {
  public:
    Converter(const char *from, const char *to) : cd_(iconv_open(to, from)) {}
    ~Converter() {
        if (valid()) iconv_close(cd_);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    bool valid() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts srcLength bytes into dst, keeping one byte for the terminator.
    int Run(const char *src, size_t srcLength, char *dst, size_t dstSize) {
        char *in = const_cast<char *>(src);  // iconv's historical prototype
        char *out = dst;
        size_t inLeft = srcLength, outLeft = dstSize - 1;
        if (iconv(cd_, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1))
            return Failure(errno);
        // Stateful target sets end with a shift back to the initial state.
        if (iconv(cd_, nullptr, nullptr, &out, &outLeft) == static_cast<size_t>(-1))
            return Failure(errno);
        *out = '\0';
        return 0;
    }

  private:
    // An incomplete sequence at the end of the text is as invalid as any other.
    static int Failure(int error) { return error == E2BIG ? E2BIG : EILSEQ; }
    iconv_t cd_;
};

int Convert(const char *from, const char *to, const char *src, size_t srcLength, char *dst,
            size_t dstSize) {
    if (from == nullptr || to == nullptr || src == nullptr || dst == nullptr) return EINVAL;
    if (dstSize == 0) return E2BIG;
    Converter converter(from, to);
    if (!converter.valid()) {
        *dst = '\0';
        return EINVAL;
    }
    const int rc = converter.Run(src, srcLength, dst, dstSize);
    if (rc != 0) *dst = '\0';
    return rc;
}

size_t UnitCount(const uint16_t *name) {
    size_t units = 0;
    while (name[units] != 0) ++units;
    return units;
}

}  // namespace

extern "C" int HbxConvertCharset(const char *fromSet, const char *toSet, const char *src, char *dst,
                                 size_t dstSize) {
    if (src == nullptr) return EINVAL;
    return Convert(fromSet, toSet, src, std::strlen(src), dst, dstSize);
}

extern "C" int ConvertLocalToUTF8(const char *src, char *dst, size_t dstSize) {
    if (src == nullptr) return EINVAL;
    try {
        return Convert(LocalCharset().c_str(), kUtf8, src, std::strlen(src), dst, dstSize);
    } catch (...) {
        return ENOMEM;
    }
}

extern "C" int ConvertUTF8ToLocal(const char *src, char *dst, size_t dstSize) {
    if (src == nullptr) return EINVAL;
    try {
        return Convert(kUtf8, LocalCharset().c_str(), src, std::strlen(src), dst, dstSize);
    } catch (...) {
        return ENOMEM;
    }
}

extern "C" int UniToLocal(unsigned long, unsigned long, unsigned long, unsigned long,
                          const uint16_t *name, size_t dstSize, char *dst) {
    if (name == nullptr) return EINVAL;
    // Named with its byte order: a bare "UTF-16" would expect a byte order mark.
    constexpr const char *kHostUtf16 =
        std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";
    try {
        return Convert(kHostUtf16, LocalCharset().c_str(), reinterpret_cast<const char *>(name),
                       UnitCount(name) * sizeof(uint16_t), dst, dstSize);
    } catch (...) {
        return ENOMEM;
    }
}
