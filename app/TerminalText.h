// Text for a terminal: a name may hold bytes a terminal acts on (escape sequences that erase or
// rewrite lines, carriage returns, line ends) rather than shows. Written to a terminal, such a
// name is shown quoted the way a shell reads it back, $'...' with the bytes escaped, as ls does.
// Written anywhere else, names stay byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace skorvane::app {

// Whether `text` holds a byte a terminal may act on: a C0 control, DEL, a C1 control (U+0080 to
// U+009F), or a byte that is not part of valid UTF-8 (an eight-bit terminal takes 0x9B for CSI).
bool needsQuoting(std::string_view text);

// `text` itself when it needs no quoting; otherwise $'...' with \a \b \t \n \v \f \r \e \\ \'
// for those bytes and \xHH for any other that needs it; valid UTF-8 text stays as it is.
std::string terminalText(std::string_view text);

}  // namespace skorvane::app
