// The AI's workers: the jobs of different matches run at once, each worker on a pitch of its own;
// one match's answers come in the order it asked; what the AI plays does not depend on how many
// workers there are; every job is answered, also when the pool stops first.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "server/match/ai_pool.h"
#include "server/match/rules.h"

namespace brindle::server {
namespace {

using namespace std::chrono_literals;

const RuleSettings kRules;
// Long enough for any job here under the sanitizers on a busy machine: past it, an answer is
// taken as lost.
constexpr auto kLost = 60s;

// Answers as they arrive on the workers' threads, by the job's number.
template <class Answer>
class Answers {
 public:
  std::function<void(Answer)> For(size_t job) {
    return [this, job](Answer answer) {
      std::lock_guard lock(mutex_);
      got_.emplace(job, std::move(answer));
      order_.push_back(job);
      arrived_.notify_all();
    };
  }
  // False when fewer than `count` answers came.
  bool Wait(size_t count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, kLost, [&] { return got_.size() >= count; });
  }
  // After the pool is gone, or after Wait.
  const std::map<size_t, Answer>& Got() const { return got_; }
  const std::vector<size_t>& Order() const { return order_; }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<size_t, Answer> got_;
  std::vector<size_t> order_;
};

class AiPoolTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scene_ = LoadSceneData();
    ASSERT_TRUE(scene_);
    // Boards of a game: the kick-off, then where random shots left the bodies.
    ShotPlanner planner(*scene_, 9);
    std::mt19937 random(5);
    Board board = KickOffBoard(kRules, "h", "a");
    boards_ = {board};
    for (int i = 0; i < 3; ++i) {
      const size_t puk = std::uniform_int_distribution<size_t>(0, board.puks.size() - 1)(random);
      const float angle = std::uniform_real_distribution<float>(0, 6.2831853f)(random);
      const ShotOutcome outcome =
          planner.Simulate(board, puk, glm::vec2{std::cos(angle), std::sin(angle)} * 4.0f);
      board = outcome.goalOf ? KickOffBoard(kRules, "h", "a") : outcome.board;
      boards_.push_back(board);
    }
  }
  // A person's shot from `board`: its first puk of the side, towards the ball.
  static ShotToReplay ShotFrom(const Board& board, Side side, float power) {
    size_t puk = 0;
    while (board.puks[puk].side != side) ++puk;
    const glm::vec2 towards = board.ball - board.puks[puk].position;
    return {PukModels(board), board.ball, board.puks[puk].id,
            towards / std::sqrt(towards.x * towards.x + towards.y * towards.y) * power,
            std::nullopt};
  }
  static AiStrength Quick() {
    AiStrength strength;
    strength.candidates = 30;
    return strength;
  }
  static inline std::optional<SceneData> scene_;
  static inline std::vector<Board> boards_;
};

bool SameShot(const std::optional<AiShot>& a, const std::optional<AiShot>& b) {
  return a.has_value() == b.has_value() && (!a || (a->pukId == b->pukId && a->target == b->target));
}

// N jobs on N workers: each answer holds its worker until all N have come, which only workers
// running side by side can do; and each job's result is the one a planner alone gives, so no
// two of them played on the same pitch.
TEST_F(AiPoolTest, JobsOfDifferentMatchesRunAtOnceEachOnAPlannerOfItsOwn) {
  constexpr unsigned kWorkers = 4;
  std::vector<ShotToReplay> shots;
  for (unsigned i = 0; i < kWorkers; ++i)
    shots.push_back(
        ShotFrom(boards_[i % boards_.size()], i % 2 ? Side::Away : Side::Home, 2.0f + float(i)));
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::optional<SimulationResultModel>> results(kWorkers);
  std::set<std::thread::id> threads;
  unsigned answered = 0, together = 0;
  {
    AiPool pool(*scene_, Quick(), kWorkers);
    for (unsigned i = 0; i < kWorkers; ++i)
      pool.NewLane(i)->Replay(shots[i], [&, i](std::optional<SimulationResultModel> result) {
        std::unique_lock lock(mutex);
        results[i] = std::move(result);
        threads.insert(std::this_thread::get_id());
        ++answered;
        arrived.notify_all();
        if (arrived.wait_for(lock, kLost, [&] { return answered == kWorkers; })) ++together;
      });
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, 2 * kLost, [&] { return answered == kWorkers; });
  }
  EXPECT_EQ(together, kWorkers);
  EXPECT_EQ(threads.size(), kWorkers);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  ShotPlanner alone(*scene_, 1);
  for (unsigned i = 0; i < kWorkers; ++i) {
    SCOPED_TRACE("job " + std::to_string(i));
    const auto own = alone.Replay(shots[i]);
    ASSERT_TRUE(own);
    ASSERT_TRUE(results[i]);
    EXPECT_TRUE(SameResult(*results[i], *own));
  }
}

// A whole turn's planning, then quick jobs, with workers to spare: were the quick ones not held
// behind it, they would answer first.
TEST_F(AiPoolTest, AMatchsAnswersComeInTheOrderItAsked) {
  Answers<std::string> answers;
  const ShotToReplay shot = ShotFrom(boards_[1], Side::Home, 3);
  auto result = [](size_t job, Answers<std::string>& to) {
    return [note = to.For(job)](std::optional<SimulationResultModel> r) {
      note(r ? "result" : "none");
    };
  };
  {
    AiPool pool(*scene_, AiStrength{}, 4);  // the server's strength: its slowest job
    const auto lane = pool.NewLane(3);
    lane->Choose(boards_[1], Side::Away, false,
                 [note = answers.For(0)](std::optional<AiShot> s) { note(s ? "shot" : "none"); });
    lane->Replay(shot, result(1, answers));
    lane->CheckAiShot(shot, {std::nullopt}, [note = answers.For(2)](AiShotCheck check) {
      note(check.reproduced.at(0) ? "reproduced" : "not reproduced");
    });
    lane->Replay(shot, result(3, answers));
    ASSERT_TRUE(answers.Wait(4));
  }
  EXPECT_EQ(answers.Order(), (std::vector<size_t>{0, 1, 2, 3}));
  EXPECT_EQ(answers.Got(), (std::map<size_t, std::string>{
                               {0, "shot"}, {1, "result"}, {2, "not reproduced"}, {3, "result"}}));
}

// Four matches, each asking for the AI's shots on the boards of a game, with replays between:
// with 1, 2 or 8 workers, every match gets the same shots and the same results; and the shots
// hang on the match's seed, so the same shots are not merely the same for any seed.
TEST_F(AiPoolTest, TheAiPlaysTheSameWithOneWorkerOrMany) {
  struct Run {
    std::map<size_t, std::optional<AiShot>> shots;
    std::map<size_t, std::optional<SimulationResultModel>> replays;
  };
  constexpr size_t kLanes = 4;
  auto play = [&](unsigned workers) {
    Answers<std::optional<AiShot>> shots;
    Answers<std::optional<SimulationResultModel>> replays;
    size_t jobs = 0;
    {
      AiPool pool(*scene_, Quick(), workers);
      std::vector<std::shared_ptr<AiLane>> lanes;
      for (size_t lane = 0; lane < kLanes; ++lane) lanes.push_back(pool.NewLane(100 + lane));
      for (size_t board = 0; board < boards_.size(); ++board) {
        const Side side = board % 2 ? Side::Away : Side::Home;
        for (const auto& lane : lanes) {
          lane->Choose(boards_[board], side, board == 0, shots.For(jobs));
          lane->Replay(ShotFrom(boards_[board], side, 3), replays.For(jobs));
          ++jobs;
        }
      }
      EXPECT_TRUE(shots.Wait(jobs));
      EXPECT_TRUE(replays.Wait(jobs));
    }
    return Run{shots.Got(), replays.Got()};
  };
  const Run one = play(1);
  ASSERT_EQ(one.shots.size(), boards_.size() * kLanes);
  for (const unsigned workers : {2u, 8u}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    const Run many = play(workers);
    ASSERT_EQ(many.shots.size(), one.shots.size());
    ASSERT_EQ(many.replays.size(), one.replays.size());
    for (const auto& [job, shot] : one.shots) {
      SCOPED_TRACE("job " + std::to_string(job));
      ASSERT_TRUE(shot);
      EXPECT_TRUE(SameShot(many.shots.at(job), shot));
      const auto& replay = one.replays.at(job);
      ASSERT_TRUE(replay);
      ASSERT_TRUE(many.replays.at(job));
      EXPECT_TRUE(SameResult(*many.replays.at(job), *replay));
    }
  }
  // The lanes' seeds differ, and so do their shots on the same board.
  size_t differing = 0;
  for (size_t job = 0; job < one.shots.size(); job += kLanes)
    for (size_t lane = 1; lane < kLanes; ++lane)
      if (!SameShot(one.shots.at(job), one.shots.at(job + lane))) ++differing;
  EXPECT_GT(differing, 0u);
}

// Stopped with jobs waiting, the pool answers each, unplayed, and joins; an answer that throws
// costs its worker nothing; a lane that outlives its pool answers at once.
TEST_F(AiPoolTest, EveryJobIsAnsweredWhenThePoolStopsFirst) {
  constexpr size_t kJobs = 20;
  Answers<std::optional<AiShot>> shots;
  Answers<std::optional<SimulationResultModel>> replays;
  std::shared_ptr<AiLane> lane;
  {
    AiPool pool(*scene_, AiStrength{}, 1);
    lane = pool.NewLane(1);
    lane->Replay(ShotFrom(boards_[0], Side::Home, 3),
                 [](std::optional<SimulationResultModel>) { throw std::runtime_error("lost"); });
    lane->Replay(ShotFrom(boards_[0], Side::Home, 3), replays.For(0));
    ASSERT_TRUE(replays.Wait(1));
    EXPECT_TRUE(replays.Got().at(0));
    for (size_t i = 0; i < kJobs; ++i)
      lane->Choose(boards_[i % boards_.size()], Side::Home, false, shots.For(i));
  }
  EXPECT_EQ(shots.Got().size(), kJobs);
  bool answered = false;
  lane->Choose(boards_[0], Side::Home, false, [&](std::optional<AiShot> shot) {
    answered = true;
    EXPECT_FALSE(shot);
  });
  EXPECT_TRUE(answered);
}

}  // namespace
}  // namespace brindle::server
