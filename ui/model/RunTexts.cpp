// Failures and summaries of a run in the window's words.
#include "ui/model/RunTexts.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_set>

#include "platform/Wildcards.h"
#include "scan/PageScanner.h"

namespace skorvane::ui {

namespace {

// One row of a table searched from the top by errno value; a number without a row falls back to
// the failure's own text.
struct ErrorWords {
    int number;
    std::string_view words;
};

// The errors a scan meets on local disks, network shares and FUSE mounts, and those of a save.
constexpr ErrorWords kErrorWords[] = {
    {EACCES, "没有权限"},
    {EPERM, "操作不允许"},
    {ENOENT, "不存在（已被移走或删除）"},
    {ENOTDIR, "路径中有一项不是文件夹"},
    {ENAMETOOLONG, "名称或路径太长"},
    {ELOOP, "符号链接太多（可能绕成了圈）"},
    {EIO, "读写出错（磁盘或设备故障）"},
    {EREMOTEIO, "远程读写出错"},
    {ETIMEDOUT, "等待应答超时"},
    {ESTALE, "已被移动或替换"},
    {ENXIO, "设备不存在或未就绪"},
    {ENODEV, "设备不存在"},
    {ENOMEDIUM, "没有介质"},
    {EMFILE, "打开的文件太多"},
    {ENFILE, "系统中打开的文件太多"},
    {ENOMEM, "内存不足"},
    {EOVERFLOW, "文件太大"},
    {EFBIG, "文件太大"},
    {EISDIR, "是文件夹，不是文件"},
    {EINVAL, "参数无效"},
    {EBADF, "文件描述符无效"},
    {EAGAIN, "暂时无法读取（被锁定或资源不足）"},
    {EINTR, "读取被中断"},
    {EBUSY, "设备或资源正忙"},
    {EUCLEAN, "文件系统结构损坏，需要修复"},
    {ENOTCONN, "连接已断开"},
    {ECONNABORTED, "连接已中止"},
    {ECONNRESET, "连接被对方重置"},
    {EHOSTDOWN, "主机已关闭"},
    {EHOSTUNREACH, "无法连接到主机"},
    {ENETDOWN, "网络不可用"},
    {ENETUNREACH, "网络不可达"},
    {EOPNOTSUPP, "文件系统不支持此操作"},
    {ENOSYS, "系统不支持此操作"},
    {ECANCELED, "操作已取消"},
    {EILSEQ, "名称含有无效的字节序列"},
    {ENOKEY, "缺少解密所需的密钥"},
    // Met by saving a run's record.
    {ENOSPC, "磁盘空间不足"},
    {EDQUOT, "超出磁盘配额"},
    {EROFS, "文件系统是只读的"},
};

// The text must equal the failure's reason exactly. Two rows share the scanner's own constants and
// so follow a rewording there; the row spelled out as a literal does not.
struct TextWords {
    std::string_view text;
    std::string_view words;
};

// Failures that are no system error, by the text the scan gives them.
constexpr TextWords kTextWords[] = {
    {"not a regular file", "不是普通文件"},
    {scan::PageScanner::kChanged, "读取时被改动"},
    {scan::PageScanner::kPseudoFileSystem, "在内核伪文件系统上，不是网页"},
};

// Gives a view into the argument, not a copy. "/a/b.htm" gives "b.htm", a path without a slash
// comes back whole, and one ending in a slash gives an empty name.
std::string_view nameOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string number(std::size_t value) { return std::to_string(value); }

}  // namespace

// Works in two passes: the first finds which walked folders are among the failed paths, the second
// labels each failure and splits folders from the rest.
std::vector<RunFailure> sortFailures(std::vector<scan::ScanFailure> failures,
                                     const platform::ListBox& folders,
                                     const platform::FileListBox& pages) {
    std::unordered_set<std::string_view> failed;
    for (const auto& failure : failures) failed.insert(failure.path);
    // Holds views of the folder list's texts, not of the failures' paths, because the loop below
    // moves those paths away.
    std::unordered_set<std::string_view> failedFolders;
    for (const auto& folder : folders.items())
        if (failed.count(folder)) failedFolders.insert(folder);

    // Built from the page list's own pattern and hidden setting, so a failed file counts as a page
    // by the same settings that list carries.
    const platform::Wildcards pageNames(pages.Pattern, pages.Hidden);
    std::vector<RunFailure> sorted;
    sorted.reserve(failures.size());
    std::vector<RunFailure> rest;
    for (auto& failure : failures) {
        // From here on the path is read through entry, since failure has been moved from.
        RunFailure entry{std::move(failure)};
        // Tested before the name, so a folder called "old.htm" is still reported as a folder even
        // where the pattern would match it.
        if (failedFolders.count(entry.path)) {
            entry.kind = FailureKind::Folder;
            sorted.push_back(std::move(entry));
            continue;
        }
        // The matcher takes a C string, while nameOf returns a view, hence the copy. An empty name
        // is not matched and the entry keeps its default kind, Item.
        const std::string name(nameOf(entry.path));
        if (!name.empty() && pageNames.matches(name.c_str())) entry.kind = FailureKind::Page;
        rest.push_back(std::move(entry));
    }
    // Pages and items stay mixed here in the order the run met them; only folders are moved to the
    // front.
    for (auto& entry : rest) sorted.push_back(std::move(entry));
    return sorted;
}

std::string_view kindWord(FailureKind kind) {
    switch (kind) {
        case FailureKind::Folder:
            return "文件夹";
        case FailureKind::Page:
            return "网页";
        case FailureKind::Item:
            break;
    }
    return "项目";
}

// The error number decides when there is one, and the reason text is consulted only when it is
// zero. Whatever neither table knows is returned as the scan worded it.
std::string failureReason(const scan::ScanFailure& failure) {
    if (failure.errorNumber != 0) {
        for (const auto& entry : kErrorWords)
            if (entry.number == failure.errorNumber) return std::string(entry.words);
    } else {
        for (const auto& entry : kTextWords)
            if (entry.text == failure.reason) return std::string(entry.words);
        // An allocation failure that arrives as the exception's text, without a number, gets the
        // same words as ENOMEM.
        if (failure.reason == std::bad_alloc().what()) return "内存不足";
    }
    return failure.reason;
}

std::string systemReason(const scan::ScanFailure& failure) {
    if (failure.errorNumber == 0) return failure.reason;
    // This glibc function returns null for a number it does not know; the text then starts with,
    // say, "errno 9999" instead of a name.
    const char* name = ::strerrorname_np(failure.errorNumber);
    std::string text = name ? name : "errno " + std::to_string(failure.errorNumber);
    if (!failure.reason.empty()) text += ": " + failure.reason;
    return text;
}

std::string failureText(const RunFailure& failure, bool withSystemText) {
    const std::string reason = failureReason(failure);
    std::string text = reason;
    if (failure.kind == FailureKind::Folder) text += "；" + std::string(kFolderNotScanned);
    if (withSystemText) {
        const std::string system = systemReason(failure);
        // The two are equal when a failure has no error number and no translation, since both
        // functions then return its reason unchanged; the brackets would only repeat it.
        if (!system.empty() && system != reason) text += " [" + system + "]";
    }
    return text;
}

// The path is passed apart from the failure so that a caller can hand in a display form. When it
// is empty the line runs straight from the kind to the colon, as in "项目：内存不足".
std::string failureLine(const RunFailure& failure, std::string_view path, bool withSystemText) {
    std::string line(kindWord(failure.kind));
    if (!path.empty()) {
        line += ' ';
        line += path;
    }
    return line + "：" + failureText(failure, withSystemText);
}

std::string failureHeading(const std::vector<RunFailure>& failures) {
    // Indexed by the enumerators' values 0, 1 and 2; a new FailureKind needs a larger array and a
    // place in the loop below.
    std::size_t counts[3] = {0, 0, 0};
    for (const auto& failure : failures) ++counts[static_cast<int>(failure.kind)];
    std::string text = "有 ";
    bool first = true;
    for (auto kind : {FailureKind::Folder, FailureKind::Page, FailureKind::Item}) {
        const std::size_t count = counts[static_cast<int>(kind)];
        if (count == 0) continue;
        if (!first) text += "、";
        text += number(count) + " 个" + std::string(kindWord(kind));
        first = false;
    }
    // Still true only when every count was zero, so an empty list reads "有 0 个项目无法读取：".
    if (first) text += "0 个项目";
    return text + "无法读取：";
}

std::string durationText(double seconds) {
    char text[64];
    // From 59.95 on, one decimal would round to "60.0 秒", so the minute form takes over: 59.94
    // gives "59.9 秒", 59.95 gives "1 分 00 秒".
    if (seconds < 59.95) {
        // Halves round up, as a reader does.
        std::snprintf(text, sizeof text, "%.1f 秒", std::round(seconds * 10) / 10);
    } else {
        // Rounded before it is split, so the seconds cannot show as 60: 119.6 becomes 120 and then
        // "2 分 00 秒", not "1 分 60 秒".
        const auto whole = static_cast<long long>(std::llround(seconds));
        std::snprintf(text, sizeof text, "%lld 分 %02lld 秒", whole / 60, whole % 60);
    }
    return text;
}

// Builds the parts once and joins them into five forms. Their order matters: a caller wanting the
// full wording takes the first, as the saved record does.
std::vector<std::string> summaryForms(const scan::ScanStats& stats, bool stopped, double seconds) {
    const std::string time = durationText(seconds);
    const std::string failures = number(stats.failures);
    // Only a run that finished without failures may claim there were no pages; after a stop or an
    // unreadable folder, some may simply not have been reached.
    const bool noPages = stats.files == 0 && stats.failures == 0 && !stopped;

    // What was read and found, in a long and a short wording.
    std::string found, foundShort;
    if (noPages) {
        found = foundShort = number(stats.folders) + " 个文件夹中没有网页";
    } else {
        found = number(stats.files) + " 个网页";
        foundShort = found;
        // With no hits, the words for "no virus found" need at least one page read. A run that
        // read none but had failures says just "0 个网页" and gives no verdict.
        if (stats.hits > 0) {
            found += "，发现病毒 " + number(stats.hits) + " 处（" + number(stats.filesWithHits) +
                     " 个网页）";
            foundShort +=
                "，病毒 " + number(stats.hits) + " 处/" + number(stats.filesWithHits) + " 个网页";
        } else if (stats.files > 0) {
            found += "，未发现病毒";
            foundShort += "，未发现病毒";
        }
    }

    // The shortest: figures after their words, without spaces, a stopped run still said.
    std::string tight = stopped ? "已停止：" : "";
    if (noPages) {
        tight += number(stats.folders) + "个文件夹中没有网页";
    } else {
        // This form mentions hits only when there are some. Three pages, two hits in two of them
        // and no failures give "网页3，病毒2处/2页，无法读取0".
        tight += "网页" + number(stats.files);
        if (stats.hits > 0)
            tight += "，病毒" + number(stats.hits) + "处/" + number(stats.filesWithHits) + "页";
    }
    tight += "，无法读取" + failures;

    const std::string head = stopped ? "扫描已停止：" : "扫描完成：";
    const std::string shortHead = stopped ? "已停止：" : "完成：";
    return {
        head + found + "，" + failures + " 项无法读取，用时 " + time,
        head + foundShort + "，" + failures + " 项无法读取，用时 " + time,
        head + foundShort + "，" + failures + " 项无法读取，" + time,
        shortHead + foundShort + "，" + failures + " 项无法读取",
        tight,
    };
}

}  // namespace skorvane::ui
