// Building blocks every page uses: its start and end, failure blocks, the
// request's path and body, numbers and times as text, and sending a file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "lantern/lantern.h"
#include "page_helpers.h"

namespace zlk {

inline constexpr char kFileRightsSentence[] =
    "You may not have file system rights in this location.";

// Translated text.
const char *T(const char *msgid);
// " ARIA-LABEL=\"...\"" with the translated label, escaped: the name screen
// readers give a control that has no label element of its own.
std::string AriaLabel(const char *label);

// 200 (optionally no-cache) and the common header. 0 or the send error.
int StartPage(HWORK work, const std::string &title, const char *helpURL = nullptr,
              ZLKExtraHeadWriter extraHead = nullptr, bool noCache = false);
// "</DIV></BODY></HTML>".
void EndPage(HWORK work);
void SendRaw(HWORK work, std::string_view text);
// A whole page with a red failure block: sentence, the path (and " => target"),
// a second sentence (by default kFileRightsSentence) and the error number.
int SendOperationFailure(HWORK work, const std::string &path, const char *sentence,
                         const std::string &target = "", const char *rightsSentence = nullptr,
                         int error = 0);

// The decoded request path; false when it cannot be had.
bool RequestPath(HWORK work, std::string &path);
// The first body buffer as text; false (the caller answers 400) when there is none.
bool FirstBodyBuffer(HWORK work, std::string_view &body);

// Sends an open file: content type by extension, length, the bytes through the
// transmit area. Files outside the console's own directory go out sandboxed.
// 200, or the status sent.
int SendOpenFile(HWORK work, const std::string &path, int fd, const struct stat &st);
// Opens path (non-blocking, so that a FIFO cannot hold the worker) and sends it
// when it is a regular file. 403 when it cannot be opened or is not a file.
int SendRegularFile(HWORK work, const std::string &path);

// 1,234,567.
std::string WithCommas(uint64_t value);
// strftime "%c" in local time.
std::string LocalTimeText(time_t when);

}  // namespace zlk
