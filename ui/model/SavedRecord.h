// The record of the last run that the window saves: its hits, what it scanned, its summary and
// what could not be read, as text or as CSV.
//
// Text: first the hit lines, byte for byte what the command line prints on its standard output
// for the same scan, one a line. Then one empty line and lines that begin with "# ": what was
// scanned ("# 扫描的文件夹：<path>", or "# 扫描的文件：<path>"), the summary as the window shows it
// whole, and each item that could not be read, folders first ("# 文件夹 <path>：<reason>；此文件夹
// 及其下的网页未扫描 [<system text>]"). The hits are the lines before the first empty one.
//
// CSV: the header "kind,rule,name,path,text", then one row per hit (kind "hit", with rule number,
// malware name and path), per target scanned ("scanned", path), the summary ("summary", text), and
// per item that could not be read ("folder", "page" or "item", with path and, as text, the reason
// as in the text form). Fields holding a comma, a quote or a line end are quoted, quotes doubled.
//
// Paths are written as the system's bytes, as the command line writes them; the window's own
// texts are UTF-8. Nothing after the hits is written before a first run.
#pragma once

#include <functional>
#include <string_view>

#include "ui/model/Form1.h"

namespace skorvane::ui {

enum class RecordFormat { Text, Csv };

// Writes the record of `form`'s last run to `write`, in pieces of some kilobytes each.
void writeRecord(const Form1& form, RecordFormat format,
                 const std::function<void(std::string_view)>& write);

// The kind column of a failure's CSV row: "folder", "page" or "item".
std::string_view csvKind(FailureKind kind);

}  // namespace skorvane::ui
