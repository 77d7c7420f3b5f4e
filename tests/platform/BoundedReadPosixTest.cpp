// Reading a file named from outside where it is no regular file: a device is refused
// unread, and a pipe is read within its bound and its time, never waiting for a writer
// in open().

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "platform/FileIo.h"
#include "tests/support/ScratchFolder.h"

namespace {

class BoundedReadPosix : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        m_fifo = m_folder.Path() + "/image.fifo";
        ASSERT_EQ(mkfifo(m_fifo.c_str(), 0600), 0);
        // A reader that refuses the rest closes its end while the writer still writes.
        signal(SIGPIPE, SIG_IGN);
    }
    // The FIFO opened for writing once a reader has it open (a non-blocking open for
    // writing succeeds only then); -1 when no reader came.
    int OpenOnceRead() const {
        int fd = -1;
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (fd < 0 && std::chrono::steady_clock::now() < giveUp) {
            fd = open(m_fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        return fd;
    }
    platform::ReadBounds Bounds(std::size_t maxBytes, std::chrono::milliseconds pipeTime) {
        platform::ReadBounds bounds;
        bounds.maxBytes = maxBytes;
        bounds.pipeTime = pipeTime;
        return bounds;
    }
    // Writes the text into the FIFO from another thread once a reader has opened it, and
    // closes it.
    std::thread Writer(std::string text) {
        return std::thread([this, text] {
            const int fd = OpenOnceRead();
            ASSERT_GE(fd, 0);
            fcntl(fd, F_SETFL, 0);  // the rest written whole, waiting for the reader
            for (std::size_t put = 0; put < text.size();) {
                ssize_t n = write(fd, text.data() + put, text.size() - put);
                if (n <= 0) {
                    break;  // the reader gave up: too much
                }
                put += static_cast<std::size_t>(n);
            }
            close(fd);
        });
    }

    testsupport::ScratchFolder m_folder;
    std::string m_fifo;
};

TEST_F(BoundedReadPosix, ADeviceIsRefusedUnread) {
    for (const char* device : {"/dev/zero", "/dev/urandom", "/dev/null"}) {
        std::string contents;
        std::error_code error;
        EXPECT_FALSE(platform::ReadBoundedFile(device, Bounds(1 << 20, std::chrono::seconds(5)),
                                               contents, error))
            << device;
        EXPECT_EQ(error, std::errc::invalid_seek) << device << ": " << error.message();
        EXPECT_TRUE(contents.empty());
    }
}

// Nobody opens the other end: the open returns at once and the read ends at its time.
TEST_F(BoundedReadPosix, AFifoThatNobodyWritesEndsAtItsTime) {
    std::string contents;
    std::error_code error;
    EXPECT_FALSE(platform::ReadBoundedFile(m_fifo, Bounds(1 << 20, std::chrono::milliseconds(200)),
                                           contents, error));
    EXPECT_EQ(error, std::errc::timed_out) << error.message();
}

TEST_F(BoundedReadPosix, APipeIsReadWholeWithinItsBoundAndRefusedBeyondIt) {
    const std::string image(300000, ':');  // more than a pipe's buffer
    const struct {
        std::size_t bound;
        bool read;
    } cases[] = {{image.size(), true}, {image.size() - 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bound);
        std::thread writer = Writer(image);
        std::string contents;
        std::error_code error;
        const bool read = platform::ReadBoundedFile(
            m_fifo, Bounds(c.bound, std::chrono::seconds(30)), contents, error);
        writer.join();
        EXPECT_EQ(read, c.read) << error.message();
        if (c.read) {
            EXPECT_EQ(contents, image);
        } else {
            EXPECT_EQ(error, std::errc::file_too_large) << error.message();
        }
    }
}

// A request to stop, set from another thread while the pipe stays silent, is heard.
TEST_F(BoundedReadPosix, ASilentPipeHearsAStop) {
    std::atomic<bool> stop{false};
    platform::ReadBounds bounds = Bounds(1 << 20, std::chrono::minutes(5));
    bounds.stop = [&stop] { return stop.load(); };
    // The writer's end stays open, so the pipe neither ends nor says anything.
    int writeEnd = -1;
    std::thread stopper([this, &stop, &writeEnd] {
        writeEnd = OpenOnceRead();  // the sign that the reader waits in its read
        stop = true;
    });
    std::string contents;
    std::error_code error;
    EXPECT_FALSE(platform::ReadBoundedFile(m_fifo, bounds, contents, error));
    stopper.join();
    if (writeEnd >= 0) {
        close(writeEnd);
    }
    EXPECT_EQ(error, std::errc::operation_canceled) << error.message();
}

}  // namespace
