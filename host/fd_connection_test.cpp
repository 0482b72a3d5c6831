// Output to a caller who stops reading.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "host/connection.h"

namespace doorhost::testing {
namespace {

using namespace std::chrono_literals;

TEST(FdConnection, ACallerWhoStopsReadingIsAHangUpAfterTheWriteTimeout) {
    int input[2], output[2];
    ASSERT_EQ(::pipe(input), 0);
    ASSERT_EQ(::pipe(output), 0);  // nobody reads output[0]
    std::unique_ptr<Connection> connection = OpenStdio(input[0], output[1], {});
    connection->setWriteTimeout(200ms);
    auto start = std::chrono::steady_clock::now();
    try {
        connection->write(std::string(1 << 20, 'x'));
        ADD_FAILURE() << "the write returned";
    } catch (const ConnectionLost& e) {
        EXPECT_STREQ(e.what(), "the caller took no output for 200 ms");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
    // The descriptor is left blocking, as it was found.
    EXPECT_EQ(::fcntl(output[1], F_GETFL) & O_NONBLOCK, 0);
    for (int fd : {input[0], input[1], output[0], output[1]}) ::close(fd);
}

}  // namespace
}  // namespace doorhost::testing
