// SPDX-License-Identifier: MIT
#include "corpus_files.h"

#include <algorithm>
#include <string>

std::vector<std::filesystem::path> corpus_module_files(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    // The directory iterator would throw on a missing folder.
    if (!std::filesystem::exists(folder)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string extension = entry.path().extension().string();
        // The comparison is case-sensitive: "notes.txt" is left out, "NOTES.TXT" is kept.
        if (!entry.is_regular_file() || extension == ".tsv" || extension == ".md" || extension == ".txt") continue;
        files.push_back(entry.path());
    }
    // Directory iteration has no specified order.
    std::sort(files.begin(), files.end());
    return files;
}
