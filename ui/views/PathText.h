// Paths as the user gets them out of the window: a text to copy that leads back to the same
// bytes, and the address of a folder to open, made from its exact bytes.
#pragma once

#include <QString>
#include <QUrl>
#include <string>
#include <string_view>

namespace skorvane::ui::views {

// Whether `bytes` is well-formed UTF-8 (no stray, overlong or surrogate sequences).
bool isUtf8(std::string_view bytes);

// The text to copy for `bytes`: the text itself when it is UTF-8; otherwise the shell's quoted
// form $'...', in which each byte that is not part of a UTF-8 character, and each control
// character, is written \xHH, and ' and \ are escaped, so that a shell turns it back into the
// very same bytes.
QString copyText(std::string_view bytes);

// The folder that holds the file at `path` (its text up to the last separator), with doubled
// separators made single: a run started at "/" reports "//web/a.htm", whose folder is "/web".
std::string folderOf(std::string_view path);

// A file: address of the folder at `path`, percent-encoded from its bytes (none is lost, whatever
// the encoding), with doubled separators made single so no part of it reads as a host name.
QUrl folderUrl(std::string_view path);

}  // namespace skorvane::ui::views
