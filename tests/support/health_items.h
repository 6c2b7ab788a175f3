// Driving the health engine of a console the way its pages do: items posted
// to /HealthEngine/<type>/<name>, their answers and the item list read back.
#pragma once

#include <string>

#include "console_logins.h"

namespace lantern::test {

// Line n (from 0) of an item's answer: state, icon, seconds since the last
// change, credentials valid.
std::string AnswerLine(const std::string &body, int n);

// Posts the item again (path, form fields) until line n of its answer is
// expected, for up to tenths tenths of a second; the last line read.
std::string AnswerBecomes(const ConsoleClient &client, const std::string &cookie,
                          const std::string &path, const std::string &fields, int n,
                          const std::string &expected, int tenths = 300);

// Polls the item list until it holds text; the last page.
std::string ListShows(const ConsoleClient &client, const std::string &cookie,
                      const std::string &text);

}  // namespace lantern::test
