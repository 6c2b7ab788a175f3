#include "word_table.h"

#include <cstring>

namespace zlk {

bool QueryWordIs(const char *query, int queryLength, std::string_view word) {
    if (!query || queryLength < 1 || query[0] != '?') return false;
    const size_t available = static_cast<size_t>(queryLength) - 1;
    return available >= word.size() && std::memcmp(query + 1, word.data(), word.size()) == 0;
}

}  // namespace zlk
