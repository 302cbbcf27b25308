// Reading the recorder's command line: switches, numbers, the melody word, and values that do not
// fit their fields.
#include <gtest/gtest.h>

#include <cmath>

#include "Profile_Module.h"
#include "leading_number.h"

namespace singara {
namespace {

// One command line with the result expected of it. The rows of kCases fill these fields by
// position, so a new field has to be added in the same place in each row.
struct Case {
  const char* line;
  bool fits;
  int64_t user, song;
  int tempo, ton;
  bool melody;
  int volume, transposition, instrument;
};

// A number that does not fit is expected as 0, not as its wrapped value: "/U:-65535" would wrap to
// 1 in 16 bits, yet the row expects user 0 with fits false. The settings columns of such rows are
// plain zeros that the test does not compare.
const Case kCases[] = {
    {"/U:3 /S:125 /T:-2 /O:1 /M:off /V:80 /R:0 /I:5", true, 3, 125, -2, 1, false, 80, 0, 5},
    {"/S:125 /U:3 /M:on", true, 3, 125, 0, 0, true, 0, 0, 0},         // another order
    {"/U:3/S:125 /T:4", true, 3, 125, 4, 0, false, 0, 0, 0},          // the number ends at the slash
    {"  /u:3 /s:7 /m:On /v:90  ", true, 3, 7, 0, 0, true, 90, 0, 0},  // letter case, outer blanks
    {"/U:3 /U:4 /S:1 /S:2", true, 3, 1, 0, 0, false, 0, 0, 0},        // first occurrence wins
    {"/T:4/S:9 /U:2", true, 2, 9, 4, 0, false, 0, 0, 0},              // "/S:" found inside /T:'s value
    {"/U:3 /S:1 /M:ONX", true, 3, 1, 0, 0, false, 0, 0, 0},
    {"/U:3 /S:1 /M: ON", true, 3, 1, 0, 0, false, 0, 0, 0},  // the value ends at the blank
    {"/U:3 /S:1 /M:", true, 3, 1, 0, 0, false, 0, 0, 0},
    {"/U:0125 /S:12a /T:abc /O:", true, 125, 12, 0, 0, false, 0, 0, 0},
    {"/U:1 /S:1 /T:1.5 /O:2.5 /V:-2.5 /R:0.5", true, 1, 1, 2, 2, false, -2, 0, 0},  // halves to even
    {"/U:1 /S:1 /T:1e3 /O:1D2 /V:2E /R:+7", true, 1, 1, 1000, 100, false, 2, 7, 0},
    {"/U:1 /S:1 /T:.5 /O:-. /V:1e-999 /R:-", true, 1, 1, 0, 0, false, 0, 0, 0},
    {"/U:1 /S:1 /T:-32768 /O:32767.4 /I:255", true, 1, 1, -32768, 32767, false, 0, 0, 255},
    {"/ // /U:3 / /S:125 /", true, 3, 125, 0, 0, false, 0, 0, 0},  // stray slashes
    {"/U:３ /S:١٢ /T:ß /O:Ⅻ", true, 0, 0, 0, 0, false, 0, 0, 0},   // no ASCII digits, no number
    {"/U:3 /S:125 /T:Ёлка /Ö:1", true, 3, 125, 0, 0, false, 0, 0, 0},
    {"/U:99999999999999999999999 /S:1", false, 0, 1, 0, 0, false, 0, 0, 0},
    {"/U:3 /S:32768", false, 3, 0, 0, 0, false, 0, 0, 0},
    {"/U:3 /S:1 /T:32767.5", false, 3, 1, 0, 0, false, 0, 0, 0},  // rounds to 32768
    {"/U:3 /S:1 /I:256", false, 3, 1, 0, 0, false, 0, 0, 0},
    {"/U:3 /S:1 /I:-1", false, 3, 1, 0, 0, false, 0, 0, 0},
    {"/U:3 /S:1 /V:1e999", false, 3, 1, 0, 0, false, 0, 0, 0},
    {"/U:-65535 /S:1", false, 0, 1, 0, 0, false, 0, 0, 0},
};

// Parses each row from UTF-8, since some rows hold letters and digits outside ASCII, and compares
// it field by field.
TEST(ProfileCommandLine, SwitchesAreReadAsTheRecorderReadsThem) {
  for (const Case& c : kCases) {
    // Names the failing command line in the output, as the checks below would otherwise show bare
    // numbers.
    SCOPED_TRACE(c.line);
    const ProfileCommand command = ParseProfileCommandLine(QString::fromUtf8(c.line));
    EXPECT_FALSE(command.end);
    EXPECT_EQ(command.fits, c.fits);
    EXPECT_EQ(command.user, c.user);
    EXPECT_EQ(command.song, c.song);
    // User and song are checked even for a refused line; the settings count only when the whole
    // line fits.
    if (!c.fits) continue;
    EXPECT_EQ(command.settings.tempo, c.tempo);
    EXPECT_EQ(command.settings.ton, c.ton);
    EXPECT_EQ(command.settings.melody, c.melody);
    EXPECT_EQ(command.settings.volume, c.volume);
    EXPECT_EQ(command.settings.melody_transposition, c.transposition);
    EXPECT_EQ(command.settings.melody_instrument, c.instrument);
  }
}

// Case and outer blanks do not matter, but the switch must be the whole text: "  Reg  " ends the
// run, "REG /U:3" does not.
TEST(ProfileCommandLine, InstallationSwitchAndEmptyLineEnd) {
  for (const char* line : {"", "   ", "reg", "  Reg  ", "REG"}) {
    EXPECT_TRUE(ParseProfileCommandLine(QString::fromUtf8(line)).end) << line;
  }
  for (const char* line : {"REG /U:3", "regs", "/U:3"}) {
    EXPECT_FALSE(ParseProfileCommandLine(QString::fromUtf8(line)).end) << line;
  }
}

// Tests the number reader on its own, before any rounding or range check.
TEST(ProfileCommandLine, LeadingNumberOfATextEdgeCases) {
  EXPECT_EQ(Read_Leading_Number(QStringLiteral("  42x")), 42.0);
  // Minus zero compares equal to 0.0, so either sign of zero passes.
  EXPECT_EQ(Read_Leading_Number(QStringLiteral("-0")), 0.0);
  EXPECT_EQ(Read_Leading_Number(QStringLiteral("1.2.3")), 1.2);
  EXPECT_EQ(Read_Leading_Number(QStringLiteral("1e+2")), 100.0);
  // An exponent without digits before it is no number, hence 0 and not 100000.
  EXPECT_EQ(Read_Leading_Number(QStringLiteral("e5")), 0.0);
  // 400 nines lie beyond the largest double, about 1.8e308, so the result is infinite rather than
  // a parse failure.
  EXPECT_TRUE(std::isinf(Read_Leading_Number(QString(400, QLatin1Char('9')))));
  // Here the exponent itself is too long for a signed 64-bit integer; isinf accepts either sign of
  // infinity.
  EXPECT_TRUE(std::isinf(Read_Leading_Number(QStringLiteral("-1e99999999999999999999"))));
}

}  // namespace
}  // namespace singara
