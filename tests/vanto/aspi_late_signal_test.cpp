// W9xExecute against a manager whose event signals arrive late.
#include <gtest/gtest.h>

#include <unistd.h>

#include "vanto.h"

namespace {

TEST(AspiLateSignal, AnEarlierRequestsSignalDoesNotEndTheWait) {
    ASSERT_TRUE(LoadASPI());
    ASSERT_EQ(FindCDDevice(), 1u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(W9xStop(), SS_COMP);  // completed within the call, signalled later
        EXPECT_EQ(W9xStop(), SS_COMP);  // pending: the earlier signal arrives first
    }
    usleep(50000);  // let the last signal land before the event is closed
}

}  // namespace
