// SPDX-License-Identifier: MIT
// The real module files of the corpus beside the checkout, read in place. The corpus
// also holds documents (its read-me, the tables of where each file comes from, the
// descriptions of the test cases), which are no modules and are left out.
#pragma once

#include <filesystem>
#include <vector>

// Every file under `folder` but the documents, in a fixed order; empty when the folder
// does not exist.
std::vector<std::filesystem::path> corpus_module_files(const std::filesystem::path& folder);
