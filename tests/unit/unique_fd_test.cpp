// The owning descriptor closes exactly once, whoever ends up holding it.
#include "unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <utility>

namespace lantern {
namespace {

bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

TEST(UniqueFd, ClosesOnceAndFollowsItsOwner) {
    int raw = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(raw, 0);
    {
        unique_fd a(raw);
        unique_fd b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), raw);
        unique_fd c;
        c = std::move(b);
        EXPECT_TRUE(IsOpen(raw));
        const int other = open("/dev/null", O_RDONLY | O_CLOEXEC);
        c.reset(other);  // the first one closes now
        EXPECT_FALSE(IsOpen(raw));
        raw = other;
    }
    EXPECT_FALSE(IsOpen(raw));

    unique_fd kept(open("/dev/null", O_RDONLY | O_CLOEXEC));
    const int released = kept.release();
    EXPECT_FALSE(kept);
    EXPECT_TRUE(IsOpen(released));
    close(released);
}

}  // namespace
}  // namespace lantern
