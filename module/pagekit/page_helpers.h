// The helpers every console page is built with: the common page header and
// footer, the help and refresh headers, number and size texts, URL and HTML
// escaping, component paths and small extra-head script writers. Exported by
// libzlk so that sibling modules can build pages that look the same.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "escaping.h"
#include "lantern/lantern.h"

extern "C" {

/* Writes extra elements into a page's HEAD (scripts, styles). */
typedef void (*ZLKExtraHeadWriter)(HWORK work);

/* Texts shared by every page. */
extern const char *pzNoCacheHeader; /* "Cache-Control: no-cache\r\n" */
extern const char *pzSTRIPE_HEADER; /* header row of a table */
extern const char *pzSTRIPE_DARK;   /* odd rows */
extern const char *pzSTRIPE_LIGHT;  /* even rows */
extern const char *pzFRONT_PAGE_MENU_BGCOLOR;
extern const char *pzFRONT_PAGE_MENU_SELECT_COLOR;
extern const char *pzFRONT_PAGE_SUB_MENU_BGCOLOR;
extern const char *PORTAL_STYLE_SHEET; /* LINK elements of the style sheets */
extern const char *SIDE_STYLE_SHEET;
extern const char *TOP_STYLE_SHEET;
extern const char *pzHealthServiceHelp; /* "BWHealth/help" */
extern const char *pzHelpTag;           /* "HELP" */

/* The character-set META element of every page, ending in a line feed. */
const char *ZLKGetHTMLCharSetText(void);

/*
 * The common page head and the opening of its body. title and heading may be
 * null (translated defaults); they are escaped here. With refresh set, the page
 * reloads itself after refreshSeconds. Bit 1 of bodyOptions leaves out the
 * white background. extraHead, when given, writes into the HEAD. bodyAttributes
 * is trusted markup of the caller. helpURL, when given, adds the help icon.
 * Ends inside "<DIV CLASS=NORMAL>", which BuildAndSendFooter closes.
 * Returns 0 or the error of the send.
 */
int BuildAndSendHeader(HWORK work, const char *title, const char *heading, uint8_t refresh,
                       int refreshSeconds, uint8_t bodyOptions, ZLKExtraHeadWriter extraHead,
                       const char *bodyAttributes, const char *helpURL);

/* "</DIV></BODY></HTML>". */
int BuildAndSendFooter(HWORK work);

/* Head and white body of a help page, its title (escaped) as an H2 heading. */
int BuildAndSendHelpHeader(HWORK work, const char *title, uint8_t options);

/*
 * BuildAndSendHeader with a refresh control: "?noupdate" turns refresh off,
 * "?update=N" on with N seconds, anything else keeps the defaults. Forms post
 * to "/" + servicePath. A query over 256 bytes is answered with 400 (returned).
 * Otherwise 0.
 */
int BuildAndSendUpdateHeader(HWORK work, const char *query, int queryLength, const char *title,
                             const char *heading, uint8_t refreshOn, int refreshSeconds,
                             uint8_t bodyOptions, ZLKExtraHeadWriter extraHead,
                             const char *bodyAttributes, const char *servicePath,
                             const char *helpURL);

/* Formats value with format (printf) into out, then groups every run of
 * digits by thousands with ",". out needs room for the commas. */
char *CreateStringWithCommas(uint32_t value, char *out, const char *format);
char *CreateLargeNumberStringWithCommas(uint32_t low, uint32_t high, char *out, const char *format);

/* Human-readable size ("1023", "1 KB", "1.5 KB", "1 EB"); out needs 32 bytes. */
char *calculateSize(uint64_t bytes, char *out);

/* Escapes "%", "#" and blanks for a URL (and "'" in the Enh form); stops at NUL
 * or after maxLength input bytes; always terminates out (3 x input + 1). */
char *httpConvertName(const char *in, char *out, int maxLength);
char *httpConvertNameEnh(const char *in, char *out, int maxLength);

/* Replaces each "/" from path on by the length of the component after it;
 * stops at the end or at "?", "=" or "#". Returns the number of components. */
int ConvertToComponentPath(char *path);

/* Optional "-", then decimal digits; 0 when no digit follows. */
int AsciiToInt(const char *text);

size_t my_strftime(char *buffer, size_t size, const char *format, const struct tm *time);

/* Next line of path (without its line end) into line, which must hold
 * lineSize bytes (longer lines are continued on the next call). Opens the file
 * when *stream is null; closes it and nulls *stream at end of file. Returns 1
 * with a line, 0 at the end or when the file cannot be opened. */
int getNextLineFromFile(FILE **stream, const char *path, char *line, size_t lineSize);

/* Extra-head writers. */
void AddUnmountJavaScriptCode(HWORK work);
void AddBrowseSelectCode(HWORK work);

/* A script that starts applet with the pairs (names[i], values[i]) up to the
 * first null or empty name. Texts are escaped for script strings. 200. */
int ZLK_AppletHTMLMethod(HWORK work, const char *applet, const char *const *names,
                         const char *const *values);

/* Message-catalogue lookup of every text a user sees; never fails. */
const char *lnxMSG(const char *msgid);

}  // extern "C"

namespace zlk {

// The host's node name as recorded at load time.
const char *ServerName();

// "<HTML LANG=...>" with the language of the message catalogue in use ("en"
// when the texts are untranslated), so that screen readers speak it right.
std::string HtmlStartTag();

}  // namespace zlk
