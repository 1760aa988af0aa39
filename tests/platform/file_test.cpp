// SPDX-License-Identifier: MIT
// Files opened for reading, as the front end's file load uses them: the open never waits, the
// handle says what the file is, and only disk files that are no directory have a size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "thread_state.h"
#include "win32_api.h"

namespace {

namespace fs = std::filesystem;

// OPEN_EXISTING makes a missing path fail instead of creating the file. `flags` goes in unchanged,
// so a test can ask for backup semantics. The caller owns the handle and must close it.
HANDLE open_for_reading(const std::string& path, DWORD flags = 0) {
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, flags, nullptr);
}

// Gives each test an empty directory of its own, so that several tests can use the same file
// names, such as socket.mod, without meeting each other's files.
class Files : public testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart, and the test name
        // keeps the tests of one process apart.
        dir = fs::temp_directory_path() / ("file_test_" + std::to_string(getpid()) + "_" +
                                           testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    // Runs after a failed ASSERT as well, and also removes the FIFOs and socket files, which stay
    // in the directory when their descriptors are closed.
    void TearDown() override { fs::remove_all(dir); }

    std::string path(const char* name) const { return (dir / name).string(); }
    // A Unix socket bound at `socket_path`, or -1.
    static int bound_socket(const std::string& socket_path) {
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        // The path must fit with its NUL. Where sun_path has 108 bytes, 107 characters are the
        // longest path accepted, so a very long temporary directory ends in -1 and the caller's
        // ASSERT.
        if (socket_path.size() >= sizeof address.sun_path) return -1;
        std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
        const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
        // It is bind that creates the socket file. If socket() failed, the -1 skips the bind and
        // is returned below as it is. On success the caller closes the descriptor.
        if (listening >= 0 && bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(listening);
            return -1;
        }
        return listening;
    }

    fs::path dir;
};

TEST_F(Files, ARegularFileIsADiskFileReadWholeToItsEnd) {
    std::vector<char> bytes(3000);
    // As 7 is odd, the pattern takes all 256 byte values before it repeats, so zeros, line ends
    // and control characters are among them. A read that stopped at one, translated one or shifted
    // the data would show.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is opened for reading.
    std::ofstream(path("song.mod"), std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));

    const HANDLE file = open_for_reading(path("song.mod"));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(file), DWORD(FILE_TYPE_DISK));
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(GetFileInformationByHandle(file, &info));
    EXPECT_EQ(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    EXPECT_EQ(info.nFileSizeHigh, 0u);
    EXPECT_EQ(info.nFileSizeLow, 3000u);
    EXPECT_EQ(info.nNumberOfLinks, 1u);

    // The buffer is 1000 bytes longer than the file, and its filling shows whether the read
    // touches anything past the data.
    std::vector<char> read(4000, 'X');
    // A value no read here can give, so the check below proves that ReadFile stored the count.
    DWORD count = 12345;
    ASSERT_TRUE(ReadFile(file, read.data(), 4000, &count, nullptr));
    EXPECT_EQ(count, 3000u);
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), read.begin()));
    EXPECT_EQ(read[3000], 'X');
    // At the end: success, and nothing read.
    ASSERT_TRUE(ReadFile(file, read.data(), 10, &count, nullptr));
    EXPECT_EQ(count, 0u);

    EXPECT_TRUE(CloseHandle(file));
    // A closed handle names no file any more.
    EXPECT_FALSE(CloseHandle(file));
    EXPECT_EQ(GetFileType(file), DWORD(FILE_TYPE_UNKNOWN));
}

TEST_F(Files, SizesAbove4GiBHaveAHighWord) {
    { std::ofstream(path("big.mod"), std::ios::binary); }
    // 5 GiB + 7 is 0x140000007: the high word is 1 and the low word 0x40000007. The shift needs
    // the 64-bit type, since 5 << 30 does not fit an int.
    fs::resize_file(path("big.mod"), (uint64_t(5) << 30) + 7);  // sparse: no disk space taken
    const HANDLE file = open_for_reading(path("big.mod"));
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(GetFileInformationByHandle(file, &info));
    EXPECT_EQ(info.nFileSizeHigh, 1u);
    EXPECT_EQ(info.nFileSizeLow, 0x40000007u);
    EXPECT_TRUE(CloseHandle(file));
}

TEST_F(Files, ADirectoryOpensOnlyWithBackupSemanticsAndSaysSo) {
    fs::create_directory(path("folder.mod"));
    EXPECT_EQ(open_for_reading(path("folder.mod")), INVALID_HANDLE_VALUE);

    const HANDLE folder = open_for_reading(path("folder.mod"), FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(folder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(folder), DWORD(FILE_TYPE_DISK));
    BY_HANDLE_FILE_INFORMATION info;
    ASSERT_TRUE(GetFileInformationByHandle(folder, &info));
    EXPECT_NE(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
    char byte;
    // Starts at 1 so that the failed read must be seen to set it to 0.
    DWORD count = 1;
    EXPECT_FALSE(ReadFile(folder, &byte, 1, &count, nullptr));
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(CloseHandle(folder));
}

TEST_F(Files, AFifoOpensAtOnceWithoutAWriterAndIsAPipe) {
    ASSERT_EQ(mkfifo(path("fifo.mod").c_str(), 0600), 0);
    // A plain blocking open of a FIFO for reading sleeps until a writer comes. On a thread of its
    // own it can be given a time limit instead of hanging the test.
    std::future<HANDLE> opening = std::async(std::launch::async, [&] { return open_for_reading(path("fifo.mod")); });
    if (opening.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Let the open go on, so that the test can end.
        close(open(path("fifo.mod").c_str(), O_WRONLY));
        // Leaving the function destroys the future, which waits for the thread of std::async. That
        // is why the writer's open has to come first.
        FAIL() << "the open waits for a writer";
    }
    const HANDLE fifo = opening.get();
    ASSERT_NE(fifo, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(fifo), DWORD(FILE_TYPE_PIPE));
    BY_HANDLE_FILE_INFORMATION info;
    EXPECT_FALSE(GetFileInformationByHandle(fifo, &info));

    // Read, it delivers what a writer gave it.
    const int writer = open(path("fifo.mod").c_str(), O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing fails while nobody has the FIFO open for reading, so success
    // also shows that the handle holds the reading end.
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "abc", 3), 3);
    char read[16] = {};
    DWORD count = 0;
    // Asks for 16 bytes and must return with the 3 that are there, though the writer is still open
    // and could send more.
    EXPECT_TRUE(ReadFile(fifo, read, sizeof read, &count, nullptr));
    EXPECT_EQ(count, 3u);
    EXPECT_STREQ(read, "abc");
    close(writer);
    EXPECT_TRUE(CloseHandle(fifo));
}

TEST_F(Files, DevicesAreCharacterFilesWithoutASize) {
    const HANDLE null_device = open_for_reading("/dev/null");
    ASSERT_NE(null_device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(null_device), DWORD(FILE_TYPE_CHAR));
    BY_HANDLE_FILE_INFORMATION info;
    EXPECT_FALSE(GetFileInformationByHandle(null_device, &info));
    char read[16];
    DWORD count = 99;
    EXPECT_TRUE(ReadFile(null_device, read, sizeof read, &count, nullptr));
    // Success with a count of 0 is the same answer a disk file gives at its end.
    EXPECT_EQ(count, 0u);
    EXPECT_TRUE(CloseHandle(null_device));

    const HANDLE zero_device = open_for_reading("/dev/zero");
    ASSERT_NE(zero_device, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(zero_device), DWORD(FILE_TYPE_CHAR));
    // Overwrites the buffer with a non-zero value, so that the zeros found afterwards must come
    // from the device.
    std::memset(read, 'X', sizeof read);
    EXPECT_TRUE(ReadFile(zero_device, read, sizeof read, &count, nullptr));
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(read[0], 0);
    EXPECT_EQ(read[15], 0);
    EXPECT_TRUE(CloseHandle(zero_device));
}

TEST_F(Files, WhatCannotBeOpenedGivesTheInvalidHandle) {
    const std::string socket_path = path("socket.mod");
    const int listening = bound_socket(socket_path);
    ASSERT_GE(listening, 0);

    EXPECT_EQ(open_for_reading(socket_path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(open_for_reading(path("missing.mod")), INVALID_HANDLE_VALUE);
    // A null path has to be turned down like a path that cannot be opened, not followed.
    EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    close(listening);

    // The invalid handle is no file.
    EXPECT_EQ(GetFileType(INVALID_HANDLE_VALUE), DWORD(FILE_TYPE_UNKNOWN));
    char byte;
    // Even with a handle that is no file, the failing read has to reset the count.
    DWORD count = 1;
    EXPECT_FALSE(ReadFile(INVALID_HANDLE_VALUE, &byte, 1, &count, nullptr));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}

// The reader tells a missing file from one it may not open, and from the rest.
TEST_F(Files, AFailedOpenLeavesItsReasonForGetLastError) {
    const std::string socket_path = path("socket.mod");
    const int listening = bound_socket(socket_path);
    ASSERT_GE(listening, 0);
    fs::create_directory(path("folder"));
    std::ofstream(path("file.mod")) << "x";

    // One open that must fail: the path, the flags it is tried with and the error code expected
    // afterwards.
    struct FailureCase {
        std::string path;
        DWORD flags;
        DWORD error;
    };
    // What decides is where the path breaks off. If only the last name is missing, the file is not
    // found; if a folder before it is missing, or is really a file, the path is not found. POSIX
    // open reports ENOENT for both a missing file and a missing folder, so that code alone cannot
    // separate them.
    const FailureCase cases[] = {
        {path("missing.mod"), 0, ERROR_FILE_NOT_FOUND},
        {path("folder/missing.mod"), 0, ERROR_FILE_NOT_FOUND},
        {path("no such folder/missing.mod"), 0, ERROR_PATH_NOT_FOUND},
        {path("file.mod/missing.mod"), 0, ERROR_PATH_NOT_FOUND},
        {path("folder"), 0, ERROR_ACCESS_DENIED},  // a directory needs backup semantics
        {socket_path, FILE_FLAG_BACKUP_SEMANTICS, ERROR_NO_SUCH_DEVICE},
    };
    for (const FailureCase& c : cases) {
        EXPECT_EQ(open_for_reading(c.path, c.flags), INVALID_HANDLE_VALUE) << c.path;
        // Read straight after the open, before another call can replace the thread's last error.
        EXPECT_EQ(GetLastError(), c.error) << c.path;
    }
    close(listening);
}

// Standard input left in non-blocking mode by a process that shares it: a read of what has not
// come yet waits for it, as the read of a Windows pipe does, instead of ending the input.
TEST(StandardInput, AReadInNonBlockingModeWaitsForTheData) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The flag belongs to the open pipe end, not to the descriptor number, so standard input has
    // it too once dup2 has made it a copy.
    ASSERT_EQ(fcntl(ends[0], F_SETFL, O_NONBLOCK), 0);
    // Keeps the real standard input so that it can be put back for the tests that follow in this
    // process.
    const int saved_input = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    std::atomic<pid_t> reader{0};
    std::atomic<bool> returned{false};
    std::future<std::string> reading = std::async(std::launch::async, [&] {
        // The kernel's id of this one thread, since it is this thread's sleep that has to be
        // noticed, not the whole process's. It is 0 until the thread has started.
        reader = gettid();
        char bytes[16] = {};
        DWORD count = 0;
        const BOOL read = ReadFile(GetStdHandle(STD_INPUT_HANDLE), bytes, sizeof bytes, &count, nullptr);
        // Set as soon as the read is over, so that a read that does not wait ends the wait below
        // too, instead of leaving it looking for a sleep that never comes.
        returned = true;
        // An input wrongly taken as ended gives an empty string and a failed read gives this text,
        // so the final comparison tells the two apart.
        return read ? std::string(bytes, count) : std::string("the read failed");
    });
    // The read has returned at once, or it sleeps waiting for data: only then the data comes.
    platform_test::wait_until_returned_or_waiting(reader, returned);
    ASSERT_EQ(write(ends[1], "abc", 3), 3);
    // Must come before standard input is restored, because the thread reads through that
    // descriptor until it is done.
    const std::string got = reading.get();
    dup2(saved_input, STDIN_FILENO);
    close(saved_input);
    close(ends[0]);
    close(ends[1]);
    EXPECT_EQ(got, "abc");
}

TEST(CodePages, TheProgramAndItsConsoleUseUtf8) {
    EXPECT_EQ(GetACP(), UINT(CP_UTF8));
    // The program's own code page is handed to the console, so text written in the one is shown in
    // the other; the next line reads the setting back.
    EXPECT_TRUE(SetConsoleOutputCP(GetACP()));
    EXPECT_EQ(GetConsoleOutputCP(), UINT(CP_UTF8));
}

}  // namespace
