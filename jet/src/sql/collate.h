// Order of text in the engine's General sort order (Latin and Cyrillic).
//
// Text compares as Access compares it in a base of the General order: letter case is ignored;
// blanks and punctuation come before digits, digits before Latin letters, Latin before Cyrillic;
// Russian letters follow the alphabet with Ё directly beside Е (equal to it at the first level,
// after it at the second), and accented Latin letters beside their base letter the same way.
// ORDER BY, DISTINCT, "=" and the in-memory key maps all use this one order.
//
// Callable from any thread: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace jet::sql {

// The sort key of UTF-8 text: comparing two keys bytewise (memcmp, shorter first) gives the
// order of the texts. Equal keys mean texts that "=" finds equal.
std::string SortKey(std::string_view utf8);

// The same order without building keys: negative, zero or positive.
int CompareText(std::string_view a, std::string_view b);

// The lower-case form of UTF-8 text for Latin-1 and Cyrillic letters (others unchanged).
std::string LowerCase(std::string_view utf8);
std::string UpperCase(std::string_view utf8);

// Decodes one UTF-8 character at `*pos` and advances past it; a malformed byte reads as itself
// (U+0080..U+00FF range is never produced for it: it gives 0xDC00 + byte).
char32_t NextChar(std::string_view s, size_t* pos);
void AppendUtf8(std::string* out, char32_t c);

}  // namespace jet::sql
