// Sends to many sockets at once, through io_uring and one by one: every socket gets its own
// bytes whatever the others do, and each result is the one of its own send.

#include "server/sio/send_batch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace brindle::sio {
namespace {

// A connected pair of stream sockets, closed with the test.
struct SocketPair {
  int sender = -1, receiver = -1;
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    sender = fds[0];
    receiver = fds[1];
  }
  ~SocketPair() {
    if (sender >= 0) ::close(sender);
    if (receiver >= 0) ::close(receiver);
  }
  SocketPair(const SocketPair&) = delete;
  SocketPair& operator=(const SocketPair&) = delete;

  std::string ReadAll() const {
    std::string text;
    char chunk[4096];
    ssize_t got;
    while ((got = ::recv(receiver, chunk, sizeof chunk, MSG_DONTWAIT)) > 0) text.append(chunk, got);
    return text;
  }
};

iovec Buffer(const std::string& text) {
  return {const_cast<char*>(text.data()), text.size()};
}

class SendBatchTest : public testing::TestWithParam<SendBatch::Path> {
 protected:
  void SetUp() override {
    if (GetParam() == SendBatch::Path::Ring && !batch_.UsesRing())
      GTEST_SKIP() << "io_uring is not available here";
  }
  SendBatch batch_{GetParam()};
};

TEST_P(SendBatchTest, EverySocketGetsItsOwnGatherInOneBatch) {
  // More sockets than one submission takes, so the batch goes in several.
  std::vector<std::unique_ptr<SocketPair>> pairs;
  std::vector<std::string> heads, bodies;
  for (int i = 0; i < 300; ++i) {
    pairs.push_back(std::make_unique<SocketPair>());
    heads.push_back("head " + std::to_string(i) + ":");
    bodies.push_back(std::string(size_t(i % 7) * 100, char('a' + i % 26)));
  }
  for (size_t i = 0; i < pairs.size(); ++i) {
    const iovec gather[] = {Buffer(heads[i]), Buffer(bodies[i])};
    batch_.Add(pairs[i]->sender, gather);
  }
  const auto results = batch_.Send();
  ASSERT_EQ(results.size(), pairs.size());
  for (size_t i = 0; i < pairs.size(); ++i) {
    EXPECT_EQ(results[i], ssize_t(heads[i].size() + bodies[i].size())) << i;
    EXPECT_EQ(pairs[i]->ReadAll(), heads[i] + bodies[i]) << i;
  }
  // The batch starts empty again.
  EXPECT_TRUE(batch_.Send().empty());
}

TEST_P(SendBatchTest, AFullOrBrokenSocketFailsOnlyItsOwnSend) {
  SocketPair healthy, full, broken;
  const int small = 4096;
  ASSERT_EQ(::setsockopt(full.sender, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  const std::string filler(1 << 20, 'f');
  ASSERT_GT(::send(full.sender, filler.data(), filler.size(), MSG_DONTWAIT), 0);
  ::close(broken.receiver);
  broken.receiver = -1;

  const std::string text = "still delivered";
  const iovec one[] = {Buffer(text)};
  batch_.Add(full.sender, one);
  batch_.Add(broken.sender, one);
  batch_.Add(healthy.sender, one);
  const auto results = batch_.Send();
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0], -EAGAIN);
  EXPECT_EQ(results[1], -EPIPE);  // and no SIGPIPE, or the test would not get here
  EXPECT_EQ(results[2], ssize_t(text.size()));
  EXPECT_EQ(healthy.ReadAll(), text);
}

TEST_P(SendBatchTest, ALongGatherSendsItsFirstBuffersAndSaysHowMuch) {
  SocketPair pair;
  std::vector<std::string> pieces;
  for (size_t i = 0; i < SendBatch::kMaxBuffers + 10; ++i)
    pieces.push_back(std::to_string(i) + ",");
  std::vector<iovec> gather;
  std::string expected;
  for (size_t i = 0; i < pieces.size(); ++i) {
    gather.push_back(Buffer(pieces[i]));
    if (i < SendBatch::kMaxBuffers) expected += pieces[i];
  }
  batch_.Add(pair.sender, gather);
  const auto results = batch_.Send();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0], ssize_t(expected.size()));
  EXPECT_EQ(pair.ReadAll(), expected);
}

INSTANTIATE_TEST_SUITE_P(Paths, SendBatchTest,
                         testing::Values(SendBatch::Path::Ring, SendBatch::Path::OneByOne),
                         [](const auto& test) {
                           return test.param == SendBatch::Path::Ring ? "Ring" : "OneByOne";
                         });

// A ring that cannot open (here for want of a descriptor) leaves the batch sending one by one,
// and the failed ring closes no descriptor: not even 0, which a zeroed ring names.
TEST(SendBatchWithoutRingTest, SendsOneByOneAndClosesNoDescriptor) {
  SocketPair pair;
  const int savedInput = ::dup(0);
  ASSERT_GE(savedInput, 0);
  ASSERT_EQ(::dup2(pair.sender, 0), 0);
  const int lowestFree = ::dup(0);
  ASSERT_GT(lowestFree, 0);
  ::close(lowestFree);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const rlimit noneLeft{rlim_t(lowestFree), limit.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &noneLeft), 0);
  SendBatch batch(SendBatch::Path::Ring);
  ::setrlimit(RLIMIT_NOFILE, &limit);

  EXPECT_FALSE(batch.UsesRing());
  EXPECT_NE(::fcntl(0, F_GETFD), -1) << "descriptor 0 was closed";
  const std::string text = "sent without a ring;";
  const iovec one[] = {Buffer(text)};
  batch.Add(0, one);
  batch.Add(pair.sender, one);
  const auto results = batch.Send();
  EXPECT_EQ(std::vector<ssize_t>(results.begin(), results.end()),
            std::vector<ssize_t>(2, ssize_t(text.size())));
  EXPECT_EQ(pair.ReadAll(), text + text);
  ::dup2(savedInput, 0);
  ::close(savedInput);
}

}  // namespace
}  // namespace brindle::sio
