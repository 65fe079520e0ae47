// Tree walk shared by the bench tools (floor, gen_corpus).
//
// Order is the one skorvane-scan reports in: inside each folder, its pages
// first (names sorted byte-wise), then its sub-folders (sorted byte-wise),
// each sub-folder walked completely before the next one. Symlinks are never
// followed, whether they point at a folder or a file.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace bench {

// A page is a regular file whose name ends in ".htm" or ".html", any case; as for the scanner's
// "*.htm" and "*.html", a name that is only the suffix (".htm", ".HTML") is a page too.
inline bool is_page_name(std::string_view name) {
    auto ends_with_ci = [&](std::string_view ext) {
        if (name.size() < ext.size()) return false;
        auto tail = name.substr(name.size() - ext.size());
        for (size_t i = 0; i < ext.size(); ++i) {
            char c = tail[i];
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
            if (c != ext[i]) return false;
        }
        return true;
    };
    return ends_with_ci(".htm") || ends_with_ci(".html");
}

struct WalkStats {
    size_t folders = 0;
    size_t errors = 0;
};

// Calls on_page(folder, name) for every page under `folder`, in report order.
template <class OnPage>
void walk_pages(const std::string& folder, OnPage&& on_page, WalkStats& st) {
    DIR* d = opendir(folder.c_str());
    if (!d) {
        std::perror(folder.c_str());
        ++st.errors;
        return;
    }
    ++st.folders;
    std::vector<std::string> files, dirs;
    while (dirent* e = readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat sb;
            std::string p = folder + "/" + e->d_name;
            if (lstat(p.c_str(), &sb) != 0) {
                ++st.errors;
                continue;
            }
            if (S_ISREG(sb.st_mode))
                type = DT_REG;
            else if (S_ISDIR(sb.st_mode))
                type = DT_DIR;
            else
                continue;
        }
        if (type == DT_DIR)
            dirs.emplace_back(n);
        else if (type == DT_REG && is_page_name(n))
            files.emplace_back(n);
    }
    closedir(d);
    // std::string compares through char_traits<char>, which orders bytes as
    // unsigned char: exactly byte-wise order.
    std::sort(files.begin(), files.end());
    std::sort(dirs.begin(), dirs.end());
    for (auto& f : files) on_page(folder, f);
    for (auto& sub : dirs) walk_pages(folder + "/" + sub, on_page, st);
}

// Root as given on the command line, without trailing slashes ("/" stays "/").
inline std::string trim_root(std::string root) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

}  // namespace bench
