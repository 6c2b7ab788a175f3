#include "lang/thread_locale.h"

#include <locale.h>

#include <map>
#include <mutex>
#include <string>

namespace lantern {
namespace {

constexpr int kCategories = LC_MESSAGES_MASK | LC_CTYPE_MASK | LC_TIME_MASK | LC_NUMERIC_MASK;

// Locale objects are made once per name and kept: newlocale is costly and
// threads may still use an object that another thread selected.
locale_t LocaleFor(const std::string &name) {
    static std::mutex mutex;
    static std::map<std::string, locale_t> cache;
    std::lock_guard lock(mutex);
    auto it = cache.find(name);
    if (it != cache.end()) return it->second;
    locale_t loc = newlocale(kCategories, name.c_str(), static_cast<locale_t>(0));
    if (!loc && name != "C") {
        cache.emplace(name, static_cast<locale_t>(0));
        return static_cast<locale_t>(0);
    }
    cache.emplace(name, loc);
    return loc;
}

}  // namespace

void SelectThreadLocale(const char *name) {
    // Most requests on a thread ask for the locale it already has.
    thread_local std::string current;
    const char *wanted = name && *name ? name : "C";
    if (!current.empty() && current == wanted) return;
    current = wanted;
    locale_t loc = LocaleFor(wanted);
    if (!loc) loc = LocaleFor("C");
    if (loc) uselocale(loc);
}

}  // namespace lantern
