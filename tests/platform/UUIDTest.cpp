#include "platform/UUID.h"

#include <gtest/gtest.h>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

namespace vellora {
namespace {

// A forked child and its parent draw different UUIDs: the folders they name are made side by
// side in the same temporary root.
TEST(UUIDTest, AForkedChildDrawsOtherUUIDsThanItsParent) {
    const std::string before = UUID::random(); // the parent's generator, if any, is under way
    EXPECT_TRUE(std::regex_match(
        before, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string drawn = UUID::random();
        (void)!::write(ends[1], drawn.data(), drawn.size());
        ::_exit(0);
    }
    ::close(ends[1]);
    char buffer[64];
    const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
    ::close(ends[0]);
    ::waitpid(child, nullptr, 0);
    ASSERT_EQ(n, 36);
    const std::string parent = UUID::random();
    EXPECT_NE(std::string(buffer, 36), parent);
    EXPECT_NE(parent, before);
}

} // namespace
} // namespace vellora
