// Number texts.
//
// The programs turn numbers into text in two forms. The leading-blank form, used wherever a
// number becomes text without trimming (window texts, messages, settings keys such as
// "Last_Update 1", query criteria), is the decimal digits preceded by one blank, or by a minus
// sign for a negative number: " 125", "-5", " 0". The trimmed form has no blank: "125", "-5".
//
// Thread safety: pure functions.
#pragma once

#include <QString>
#include <cstdint>

namespace singara {

// " 125" for 125, "-5" for -5, " 0" for 0.
QString NumberText(int64_t n);

// "125" for 125, "-5" for -5, "0" for 0.
QString TrimmedNumberText(int64_t n);

}  // namespace singara
