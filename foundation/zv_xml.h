#pragma once
// Searches over XML text held in a buffer: element text, attribute values,
// integers and integer tuples, plus escaping of the five special characters.
// There is no parser and no tree; readers accept exactly what these searches
// find.
//
// Every search works on (buffer, length) and never reads at or beyond
// buffer + length, so the buffer need not be NUL-terminated. Names and
// patterns match ignoring ASCII case, stepping by UTF-8 characters. Attribute
// values are delimited by double quotes only. A found value is returned as a
// pointer into the buffer and a byte length.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/zv_base.h"
#include "foundation/zv_string.h"

// Finds pattern (typically name=" ); the value runs from right after it to
// the next double quote. Null when the pattern or the closing quote is
// missing, or the value is empty.
const char* ZvXml_FindValue(const char* buffer, int32_t length, const char* pattern,
                            int32_t patternLength, int32_t* outLength);

// The same search limited to the tag that starts at tag: the pattern must lie
// before the first '>' after the tag's first character. Null when there is
// no '>' or the pattern or the closing quote is missing; an empty value is
// returned with length 0.
const char* ZvXml_FindTagAttribute(const char* tag, int32_t length, const char* pattern,
                                   int32_t patternLength, int32_t* outLength);

// The first attribute="..." between "<element" and the following "</element"
// (nested elements included). Null when any part is missing or the value is
// empty. "<element" also matches longer names that begin the same way.
const char* ZvXml_GetAttribute(const char* buffer, int32_t length, const char* element,
                               const char* attribute, int32_t* outLength);

// Copies the text from "<element" through the following "</element>" into
// out and returns the offset of the opening '<'. -1 when there is no opening
// (out unchanged); when only the closing text is missing out is cleared and
// the offset is still returned.
int32_t ZvXml_ExtractElement(const char* buffer, int32_t length, const char* element,
                             ZvString* out);

// Finds openPattern, then the next closePattern after it; returns the start
// of the opening match with the length up to the end of the closing match.
// Null when either is missing.
const char* ZvXml_FindElementSpan(const char* buffer, int32_t length, const char* openPattern,
                                  const char* closePattern, int32_t* outLength);

// The integer value of attribute="..." read with ZvParseInt; def when the
// buffer is null or the attribute, its closing quote or its value is missing.
int32_t ZvXml_GetIntAttribute(const char* buffer, int32_t length, const char* attribute,
                              int32_t def);

// Reads the value after pattern (the caller's complete opening, e.g. pos=" )
// as tuples separated by ':' with tupleSize values separated by ',' each
// (decimal). Stores up to maxTuples tuples into out (maxTuples x tupleSize
// values) and their number into outCount. ZV_OK, or ZV_ERR_ARG with count 0
// when the pattern or value is missing, a tuple is short, or more tuples
// follow than fit.
ZvResult ZvXml_GetIntTuples(const char* buffer, int32_t length, const char* pattern,
                            int32_t* out, int32_t maxTuples, int32_t tupleSize,
                            int32_t* outCount);

// The same with every value read by ZvParseInt and appended to out. On
// failure out is left as it was.
ZvResult ZvXml_GetIntTupleVector(const char* buffer, int32_t length, const char* pattern,
                                 std::vector<int32_t>* out, int32_t tupleSize);

// "0x" or "0X" then hexadecimal digits (wrapping, no sign); otherwise
// optional blanks, an optional sign and decimal digits, saturated to the
// 32-bit range; 0 when there are none. Independent of the locale.
int32_t ZvParseInt(const char* text);

// A copy of text with <, >, ', " and & replaced by their entities.
ZvString ZvXml_Escape(const char* text);
// A copy of the first length bytes of text (ending early at a NUL) with each
// of the five entities, in any ASCII case, replaced by its character; other
// '&' stay. Empty for length 0 or below.
ZvString ZvXml_Unescape(const char* text, int32_t length);

// Whether text + length is one well-formed XML document: an optional
// declaration, comments and processing instructions, one root element whose
// start and end tags match (case counts), attributes name="value" or
// name='value' each named once per element, no '<' in a value, every '&' a
// named entity of the five or a character reference, comments and CDATA
// closed, and nothing but blanks, comments and processing instructions after
// the root. The text must be UTF-8 without control characters other than
// tab, line feed and carriage return. A document type declaration is
// accepted only without an internal subset. Never reads at or past
// text + length. nameComparisons, when given, receives how many times two
// attribute names were compared to find one named twice: the part of the
// work that grows with the attributes an element has.
bool ZvXml_IsWellFormed(const char* text, size_t length, uint64_t* nameComparisons = nullptr);
