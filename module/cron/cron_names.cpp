// Month and day names (monthTable, dayTable), translated once.
#include "cron/cron_internal.h"
#include "pagekit/page_pieces.h"

namespace zlk::cron {

const std::vector<std::string> &MonthNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n{"*"};
        for (const char *m : {"January", "February", "March", "April", "May", "June", "July",
                              "August", "September", "October", "November", "December"})
            n.emplace_back(T(m));
        return n;
    }();
    return names;
}

const std::vector<std::string> &DayNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> n;
        for (const char *d :
             {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"})
            n.emplace_back(T(d));
        n.emplace_back("*");
        return n;
    }();
    return names;
}

const char *getMonthString(int month) {
    return month >= 0 && month <= 12 ? MonthNames()[month].c_str() : "*";
}

const char *getDayString(int day) {
    return day >= 0 && day <= 7 ? DayNames()[day].c_str() : "*";
}

}  // namespace zlk::cron
