// Line-by-line reading of small system files for pages that walk them.
#include <cstdio>

#include "page_helpers.h"

extern "C" int getNextLineFromFile(FILE **stream, const char *path, char *line, size_t lineSize) {
    if (!stream || !line || lineSize == 0) return 0;
    line[0] = '\0';
    if (!*stream) {
        if (!path || !(*stream = std::fopen(path, "re"))) return 0;
    }
    size_t length = 0;
    int c = EOF;
    while (length + 1 < lineSize && (c = std::getc(*stream)) != EOF && c != '\n')
        line[length++] = static_cast<char>(c);
    line[length] = '\0';
    if (c == EOF && length == 0) {
        std::fclose(*stream);
        *stream = nullptr;
        return 0;
    }
    return 1;
}
