/*
 * xml.h - the module's XML routines: a bounded output buffer with element and
 * attribute writers, a tolerant scanner over raw byte ranges, number
 * conversions and the "parm" entries of the storage vocabulary.
 *
 * Sibling modules call these by name, so they keep C linkage. Nothing here
 * allocates except XML_OutputInit, nothing throws, and no routine reads or
 * writes outside the range or buffer it is given. Ranges are given as their
 * first and their last byte (inclusive).
 */
#ifndef ZLK_FRAME_XML_H
#define ZLK_FRAME_XML_H

#include <lantern/lantern.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Results of the scanners. */
#define XML_FOUND 0
#define XML_NOT_FOUND (-2) /* no match before the range ends, or malformed */
#define XML_RANGE_ERROR 2  /* missing argument or an empty/inverted range */

/* The element names the parm writers use. */
#define XML_TAG_PARM "parm"
#define XML_TAG_NAME "name"
#define XML_TAG_VALUE "value"
#define XML_TAG_TYPE "type"

/* ------------------------------------------------------------------------ */
/* Output buffer                                                             */
/* ------------------------------------------------------------------------ */

typedef struct XML_OUTPUT {
    char *start;  /* the text area */
    char *last;   /* its last byte (start + size - 1); text never reaches it */
    char *cursor; /* where the next addition goes; always points at a zero byte */
    size_t size;
} XML_OUTPUT;

/* Allocates a text area of size bytes (at least 2) and its record.
 * 0, or 22 when an argument is missing or memory runs out. */
int XML_OutputInit(size_t size, char **text, XML_OUTPUT **record);
/* Frees what XML_OutputInit allocated; NULL is ignored. */
void XML_OutputFree(XML_OUTPUT *record);
/* Empties the text. */
void XML_OutputReset(XML_OUTPUT *record);
/* Bytes of text written so far (0 for NULL). */
size_t XML_OutputLength(const XML_OUTPUT *record);
/* 1 when length more bytes would not fit (or record is NULL), else 0. */
int XML_OutputCheck(const XML_OUTPUT *record, size_t length);

/*
 * Writers. Each returns 0, 22 for a missing argument, or 34 (ERANGE) when the
 * addition does not fit; the text is then left as it was. Values are written
 * as given: outside text goes through XML_AddEscapedText or an *Escaped
 * writer, or is wrapped in CDATA.
 */
int XML_AddResultData(XML_OUTPUT *record, const char *text);
/* "<name": an open start tag for attributes to follow. */
int XML_AddResultTagForAttribute(XML_OUTPUT *record, const char *name);
/* ' name="value"', then "/" if empty, ">" if close, "\n" if newline. */
int XML_AddAttribute(XML_OUTPUT *record, const char *name, const char *value, int close, int empty,
                     int newline);
/* "<name>" or, with end set, "</name>", then "\n" if newline. */
int XML_AddResultTag(XML_OUTPUT *record, const char *name, int end, int newline);
/* "<name>value</name>", or "<name/>" for a NULL value. */
int XML_AddResultElement(XML_OUTPUT *record, const char *name, const char *value, int newline);
/* "<name><![CDATA[value]]></name>", or "<name/>" for a NULL value. A "]]>"
 * inside value is split across two sections so the section cannot end early. */
int XML_AddResultCDataElement(XML_OUTPUT *record, const char *name, const char *value, int newline);
/* text with &, <, >, " and ' as entity references; control characters that
 * XML cannot carry (all below 0x20 except tab, LF and CR) are dropped. */
int XML_AddEscapedText(XML_OUTPUT *record, const char *text);
/* XML_AddResultElement with the value escaped. */
int XML_AddResultElementEscaped(XML_OUTPUT *record, const char *name, const char *value,
                                int newline);

/* ------------------------------------------------------------------------ */
/* Scanner                                                                   */
/* ------------------------------------------------------------------------ */

typedef struct XML_ELEMENT {
    char *tagName;     /* first byte of the name in the start tag */
    char *startTagEnd; /* the ">" that closes the start tag */
    char *end;         /* position after the ">" of the end tag (or of "<x/>") */
    char *content;     /* first content byte; NULL for an empty-element tag */
    char *contentEnd;  /* last content byte (content - 1 when the content is empty) */
    int contentLength; /* bytes of content, CDATA markers removed */
    char *value;       /* after XML_GetTagAttribute: first byte of the value */
    char *valueEnd;    /* its last byte */
    int valueLength;
} XML_ELEMENT;

int XML_isWhiteSpace(int c);
/* First byte in [p, last] that is not white space, or last + 1. */
char *XML_skipWhiteSpace(const char *p, const char *last);
/* Position after the run of non-white bytes that starts at p (at most last + 1). */
char *XML_findEndOfNonWhiteSpace(const char *p, const char *last);
/* The next "<![CDATA[" or "]]>" that lies wholly in [p, last], or NULL. */
char *XML_findStartCDATA(const char *p, const char *last);
char *XML_findEndCDATA(const char *p, const char *last);
/* For p at "<![CDATA[": the position after its "]]>", or NULL when it is not
 * closed in the range. Any other p is returned unchanged. */
char *XML_skipCDATA(const char *p, const char *last);

/*
 * The first start tag named exactly name (followed by white space, "/" or
 * ">") and its element. Scanning the element unwraps CDATA sections of its
 * content in place, so record->content is the plain text.
 */
int XML_GetTagElement(const char *name, char *first, char *last, XML_ELEMENT *record);
/* The next start tag of any name and its element; *name points at the name. */
int XML_GetNextTag(char *first, char *last, XML_ELEMENT *record, char **name, int *nameLength);
/* From afterName (just past the name in a start tag): the end of the start
 * tag, the matching end tag (nested elements of the same name counted, CDATA
 * skipped), and the content, unwrapped. record->tagName is left as it is. */
int XML_FindEndOfElement(const char *name, int nameLength, char *afterName, char *last,
                         XML_ELEMENT *record);
/* The next "<name>" (no attributes) outside CDATA; *position is its "<". */
int XML_ForwardFindTag(const char *name, int nameLength, char *first, char *last, char **position);
/* The last "</name>" lying wholly in [first, last]; *position is its "<". */
int XML_BackwardFindEndTag(const char *name, char *last, char *first, char **position);
/* The value of attribute name in the start tag of a found element. */
int XML_GetTagAttribute(const char *name, XML_ELEMENT *record);
/* The content of the first element name in buffer, and its length; NULL when
 * there is none. The content is not terminated. */
char *XML_getdata(char *buffer, int length, const char *name, int *valueLength);

/* ------------------------------------------------------------------------ */
/* Flat token scanning of short reply texts                                  */
/* ------------------------------------------------------------------------ */

/*
 * From *offset in text[0, length): the next tag whose text between "<" and
 * ">" equals name. *offset moves past it. The copying forms copy (always
 * terminated, never more than outSize bytes) into out and return out; all
 * return NULL when there is no such tag or the copy would not fit.
 */
char *FindNextToken(const char *name, int *offset, int length, const char *text, char *out,
                    int outSize);
/* The text after the tag up to the next "<". */
char *FindNextTokenValue(const char *name, int *offset, int length, const char *text, char *out,
                         int outSize);
/* Like FindNextTokenValue, returning a pointer into text and the value's length. */
const char *FindNextTokenValuePtr(const char *name, int *offset, int length, const char *text,
                                  int *valueLength);
/* Like FindNextTokenValuePtr, searching only text[*offset, end). */
const char *FindNextTokenBetween(const char *name, int *offset, int end, const char *text,
                                 int *valueLength);
/*
 * Inside a tag, a quoted word equal to name: mode 1 copies the quoted value
 * that follows it into out, mode 2 copies nothing and returns the word's
 * position in text. *offset moves past what was found.
 */
const char *FindResultValue(const char *name, int mode, int *offset, int length, const char *text,
                            char *out, int outSize);
/*
 * Reads a storage reply: a "result value=" other than 0 gives that number and
 * "<number> <description text>" in message; a "writeResult" with an "error"
 * element gives 95 and the error text; otherwise 0. message is always
 * terminated within messageSize.
 */
int CheckForError(int length, const char *text, char *message, int messageSize);

/* ------------------------------------------------------------------------ */
/* Numbers                                                                   */
/* ------------------------------------------------------------------------ */

/*
 * Skip white space in [first, last], take the run of non-blank bytes that
 * follows and convert it whole (decimal, "0x" hex, leading "0" octal). *next,
 * when given, receives the position after the run. 0; 22 for an empty range
 * or a run that is not a number; 34 when it does not fit the type; 2 for a
 * run of 80 bytes or more.
 */
int XML_UTF8ToUlong(const char *first, const char *last, uint32_t *value, const char **next);
int XML_UTF8ToQUAD(const char *first, const char *last, uint64_t *value, const char **next);
int XML_UTF8ToSQUAD(const char *first, const char *last, int64_t *value, const char **next);

/* ------------------------------------------------------------------------ */
/* Parm entries                                                              */
/* ------------------------------------------------------------------------ */

/*
 * One line '<parm><name>N</name><value type="T">V</value></parm>\n' into
 * buffer (size bytes), name, type and value escaped. Returns the line's
 * length, or -1 when an argument is missing or the line does not fit (buffer
 * then holds an empty text).
 */
int XMLAddParmEntry(char *buffer, size_t size, const char *name, const char *type,
                    const char *value);
int XMLAddParmUINTEntry(char *buffer, size_t size, const char *name, uint32_t value);
int XMLAddParmUINTEntryEx(char *buffer, size_t size, const char *name, const char *type,
                          uint32_t value);
int XMLAddParmINTEntry(char *buffer, size_t size, const char *name, int32_t value);
int XMLAddParmBooleanEntry(char *buffer, size_t size, const char *name, int value);
int XMLAddParmULONGEntry(char *buffer, size_t size, const char *name, uint64_t value);
int XMLAddParmLONGEntry(char *buffer, size_t size, const char *name, int64_t value);
/* Multi-valued parms are not used by any reply we write or read. Returns 0. */
int XMLAddParmMVEntry(char *buffer, size_t size, const char *name);

/*
 * Reads one parm entry of text[0, length): the name's content into name
 * (nameSize), the value's content into value (maximum bytes, terminator
 * included) and its type attribute into type (typeSize; empty when absent),
 * each unescaped and terminated. 0; 22 when an argument is missing or there is
 * no name; 12 when a text does not fit its buffer. text is not changed.
 */
int XMLParseParmEntry(const char *text, int length, char *name, int nameSize, char *type,
                      int typeSize, char *value, int maximum);
int XMLParseParmMVEntry(const char *text, int length);

#ifdef __cplusplus
}
#endif

#endif
