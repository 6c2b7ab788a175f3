// Dispatch of a page family by the word after "?" (GET or POST) or by the
// page name in the path: one table per family, searched in order, first match
// wins, so longer words stand before the words they begin with.
#pragma once

#include <cstdint>
#include <string_view>

#include "lantern/lantern.h"

namespace zlk {

// True when query ("?WORD...") starts with word.
bool QueryWordIs(const char *query, int queryLength, std::string_view word);

enum class Match {
    PostWord,   // "?WORD" on a POST
    QueryWord,  // "?WORD" on any method
    PageName,   // the path after its "/" equals the word
};

// What a family's handler needs to know of one request.
struct PageCall {
    HWORK work;
    const char *query;
    int queryLength;
    uint32_t rights;
    bool post;
    std::string_view page;  // the path without its leading "/"
};

struct WordRoute {
    const char *word;
    Match match;
    int (*run)(const PageCall &call);
};

// The first route of table that matches call, or null.
template <size_t N>
const WordRoute *FindRoute(const WordRoute (&table)[N], const PageCall &call) {
    for (const WordRoute &route : table) {
        switch (route.match) {
            case Match::PostWord:
                if (call.post && QueryWordIs(call.query, call.queryLength, route.word))
                    return &route;
                break;
            case Match::QueryWord:
                if (QueryWordIs(call.query, call.queryLength, route.word)) return &route;
                break;
            case Match::PageName:
                if (call.page == route.word) return &route;
                break;
        }
    }
    return nullptr;
}

}  // namespace zlk
