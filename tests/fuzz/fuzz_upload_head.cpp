// The part header of an upload's first body buffer. What is accepted must be
// a file name that stays in the target directory and a data offset inside
// the buffer, after the opening boundary line the buffer starts with.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fs_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view first(reinterpret_cast<const char *>(data), size);
    zlk::fs::UploadHead head;
    if (zlk::fs::ParseUploadHead(first, head) != 0) return 0;
    const std::string &name = head.fileName;
    if (name.empty() || name.size() > 256 || name == "." || name == "..") std::abort();
    // The name reaches the file system as a C string: every byte of it must.
    if (std::strlen(name.c_str()) != name.size()) std::abort();
    if (name.find_first_of("/\\:") != std::string::npos) std::abort();
    if (head.dataOffset > size || head.dataOffset < 4 ||
        first.substr(head.dataOffset - 4, 4) != "\r\n\r\n")
        std::abort();
    if (head.boundaryLine.size() < 3 ||
        first.substr(0, head.boundaryLine.size()) != head.boundaryLine ||
        head.boundaryLine.find_first_of("\r\n") != std::string::npos)
        std::abort();
    return 0;
}
