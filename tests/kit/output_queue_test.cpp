#include <gtest/gtest.h>

#include "sim/kit/output_queue.h"

namespace pilotrix::kit {
namespace {

TEST(OutputQueueTest, KeepsOrderAndReleasesOnlyWhatIsDue) {
    OutputQueue q;
    q.push(100, "a");
    q.push(50, "b");  // made later, so it cannot overtake "a"
    q.push(300, "c", OutputQueue::Tag::Program);
    EXPECT_EQ(q.nextDue(), 100);
    EXPECT_TRUE(q.take(99).empty());
    EXPECT_EQ(q.take(100), (std::vector<Output>{{100, "a"}, {100, "b"}}));
    q.cancelProgram(200);
    EXPECT_TRUE(q.empty());
    EXPECT_EQ(q.nextDue(), std::nullopt);
}

TEST(OutputQueueTest, LineSpeedSerialisesWrites) {
    struct Case {
        int baud;
        Frame frame;
        std::size_t chars;
        std::int64_t firstDue, secondDue;
    };
    const Case cases[] = {
        {9600, {8, 'N', 2}, 96, 100, 200},  // 8N1, 10 bits a char: 100 ms for 96 chars
        {9600, {8, 'N', 4}, 96, 110, 220},  // 8N2, 11 bits
        {300, {7, 'E', 2}, 3, 100, 200},    // 7E1, 10 bits at 300 baud: 33.3 ms a char
        {38400, {8, 'N', 3}, 1, 1, 1},      // 10.5 bits: 0.27 ms, rounded up per write
    };
    for (const auto& c : cases) {
        OutputQueue q;
        q.setLineSpeed(c.baud, c.frame);
        const std::string text(c.chars, 'x');
        EXPECT_EQ(q.push(0, text), c.firstDue);
        EXPECT_EQ(q.push(0, text), c.secondDue);
    }
}

TEST(OutputQueueTest, CancelFreesTheLineForLaterAnswers) {
    OutputQueue q;
    q.setLineSpeed(9600, Frame{8, 'N', 2});
    q.push(0, std::string(960, 'p'), OutputQueue::Tag::Program);  // 1 s on the wire
    q.cancelProgram(5);
    EXPECT_EQ(q.push(10, std::string(96, 'a')), 110);
}

}  // namespace
}  // namespace pilotrix::kit
