/*
 * Loads a whole file into memory through stdio: its length comes from seeking to the end, the
 * bytes are read in one call, and the answer of check_module becomes the result.
 */
#include "module_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "module_loader.h"

const char* read_module_file(const char* path, std::vector<uint8_t>& block) {
    FILE* file = std::fopen(path, "rb");
    if (!file) return std::strerror(errno);
    // A directory opens and seeks like a file of no meaning.
    struct stat status;
    if (fstat(fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
        std::fclose(file);
        return "is a directory";
    }
    long length = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) length = std::ftell(file);
    if (length < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return "cannot take the file's length";
    }
    // Subtracting on this side keeps the sum from overflowing where long has 32 bits.
    if (length > 0x7FFFFFFF - long(IMAGE_PADDING)) {
        std::fclose(file);
        return "file too large";
    }
    // Zeroes everything, so the padding is zero even when the caller reuses a vector.
    block.assign(size_t(length) + IMAGE_PADDING, 0);
    const size_t read = std::fread(block.data(), 1, size_t(length), file);
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed || read != size_t(length)) return "read error";
    return check_module(block.data(), size_t(length));
}
