// The signature databases: compiled from the patterns, or loaded from the image compiled when the
// program was built (for the build machine's processor), which spares a start the compiling.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "rules/Matcher.h"

namespace skorvane::rules {

// A stage's database (kFirstLook: the first look's) for HS_MODE_STREAM or HS_MODE_BLOCK: its
// patterns, and the gate while that is closed. Throws std::runtime_error when Vectorscan refuses
// it.
hs_database* compileStage(std::size_t stage, unsigned mode);
// Whether Vectorscan promises to report every match of the patterns (and the gate) in order of
// its end.
bool reportedInOrder();

// Every database compiled for this processor, with what reportedInOrder says, as one image; empty
// when Vectorscan cannot tell the processor or serialize.
std::string prebuildDatabases();
// Loads the databases of an image made by prebuildDatabases, into `stream` and `block`. False,
// with nothing loaded, for an image of another Vectorscan or another processor, or a damaged one.
bool loadDatabases(std::string_view image, Databases& stream, Databases& block, bool& ordered);
// The image compiled when the program was built (empty where none could be).
std::string_view prebuiltImage();

}  // namespace skorvane::rules
