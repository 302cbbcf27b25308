// Reads a whole database image the way jetdb does, for the fuzzer and its replay test.
//
// ReadEverything opens `image` as a Jet database from memory, lists every table (system ones
// too), reads each definition, the definitions its foreign keys point at and the relationships,
// then decodes every column of every row and prints each value as an export would. A sound or
// damaged image must give either a clean return or a jet::Error; anything else (another
// exception, a crash, a sanitizer report) is a bug in the engine.
//
// One thread at a time.
#pragma once

#include <string>

namespace jet::fuzz {

// Reads all of `image`; tries the corpus password "password" when the image asks for one. Throws
// jet::Error when the engine refuses the image. Returns the number of values read.
size_t ReadEverything(const std::string& image);

}  // namespace jet::fuzz
