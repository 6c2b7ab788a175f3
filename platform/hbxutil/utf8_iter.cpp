// UTF-8 character iteration: one well-formed character, or one stray byte.
#include "hbxutil.h"

namespace {

// Length of the sequence that lead byte starts, with the range its second byte
// must fall in (the narrower ranges exclude overlong forms, surrogates and
// values above U+10FFFF); 0 for a byte that starts nothing.
struct Lead {
    int length;
    unsigned char low, high;
};

Lead ClassifyLead(unsigned char b) {
    if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
    if (b == 0xE0) return {3, 0xA0, 0xBF};
    if (b == 0xED) return {3, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
    if (b == 0xF0) return {4, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
    if (b == 0xF4) return {4, 0x80, 0x8F};
    return {0, 0, 0};
}

}  // namespace

extern "C" uint32_t GetNextCharFromUTF8String(const char **cursor) {
    if (cursor == nullptr || *cursor == nullptr) return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(*cursor);
    if (p[0] == 0) return 0;
    uint32_t packed = p[0];
    int length = 1;
    if (p[0] >= 0x80) {
        const Lead lead = ClassifyLead(p[0]);
        // Each byte is checked before the next is looked at, and the
        // terminator is never a continuation byte, so a cut-short sequence
        // stops at the terminator.
        bool whole = lead.length > 0 && p[1] >= lead.low && p[1] <= lead.high;
        for (int i = 2; whole && i < lead.length; ++i) whole = p[i] >= 0x80 && p[i] <= 0xBF;
        if (whole) {
            length = lead.length;
            for (int i = 1; i < length; ++i) packed = packed << 8 | p[i];
        }
    }
    *cursor += length;
    return packed;
}
