// Plays scripted shots on the headless pitch and prints, one line per shot, where the bodies
// came to rest in the number texts the wire carries, with the contacts and the goal on the way.
// Built natively and for the web: the two tables must agree line for line
// (shot_table_test.cpp), because a browser's device and a native one must see the same shot.
//
// shot_table [COUNT]: COUNT shots (default 2000), each on a board of its own made from the
// shot's number, so any one line can be replayed alone.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <glm/geometric.hpp>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"
#include "sim/contacts.h"
#include "sim/pitch_simulation.h"
#include "wire/number_text.h"

namespace brindle {
namespace {

constexpr int kDefaultShots = 2000;
constexpr int kMaxShots = 1000000;

// SplitMix64: the same numbers from every standard library, which the distributions of
// <random> are not.
class Draw {
 public:
  explicit Draw(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1), exact: 24 random bits scaled by a power of two.
  float Unit() { return static_cast<float>(Next() >> 40) * 0x1p-24f; }
  float Between(float low, float high) { return low + (high - low) * Unit(); }
  int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }

 private:
  uint64_t state_;
};

// What a shot aims at; every kind of contact the pitch has, and the goals.
enum class Aim { Ball, Goal, Wall, Puk, Anywhere };
constexpr Aim kAims[] = {Aim::Ball, Aim::Goal, Aim::Wall, Aim::Puk, Aim::Anywhere};
constexpr std::string_view kAimNames[] = {"ball", "goal", "wall", "puk", "anywhere"};

struct Board {
  std::vector<PukPlacement> puks;
  std::vector<float> turns;  // each puk's turn about the pitch's normal, degrees
  glm::vec2 ball{0};
  size_t shooter = 0;
  glm::vec2 shot{0};
  Aim aim = Aim::Anywhere;
};

bool Free(const Board& board, glm::vec2 at, float clearance, float ballClearance) {
  for (const PukPlacement& puk : board.puks) {
    if (glm::distance(puk.position, at) < clearance) return false;
  }
  return glm::distance(board.ball, at) >= ballClearance;
}

// A board of five puks a side placed at random where they do not touch, the ball, and one shot.
Board MakeBoard(const SceneData& data, int number) {
  Draw draw(0x5eed0000ull + static_cast<uint64_t>(number));
  Board board;
  const Aim aim = kAims[number % std::size(kAims)];
  board.aim = aim;
  const float r = data.puk.radius;
  const float margin = r + 0.5f;
  const float halfWidth = data.pitch.halfWidth - margin;
  const float halfLength = data.pitch.halfLength - margin;
  const float end = draw.Unit() < 0.5f ? -1.0f : 1.0f;  // the goal a goal shot aims at
  if (aim == Aim::Goal) {
    // In front of a goal, within its mouth, so that a good share of these go in.
    const float g = data.pitch.goalHalfWidth;
    board.ball = {draw.Between(-g, g), end * draw.Between(halfLength - 10, halfLength - 2)};
  } else {
    board.ball = {draw.Between(-halfWidth, halfWidth), draw.Between(-halfLength, halfLength)};
  }
  const float ballClearance = r + data.ball.radius + 0.2f;
  if (aim == Aim::Goal) {
    // The shooter behind the ball, on the line from the goal's centre through the ball.
    const glm::vec2 goal{0, end * data.pitch.halfLength};
    const glm::vec2 from = board.ball + glm::normalize(board.ball - goal) * draw.Between(3, 8);
    if (Free(board, from, 2 * r + 0.2f, ballClearance)) board.puks.push_back({"h0", "home", from});
  }
  for (int tries = 0; board.puks.size() < 10 && tries < 1000; ++tries) {
    const glm::vec2 at{draw.Between(-halfWidth, halfWidth), draw.Between(-halfLength, halfLength)};
    if (!Free(board, at, 2 * r + 0.2f, ballClearance)) continue;
    const size_t n = board.puks.size();
    const bool home = n % 2 == 0;
    board.puks.push_back({(home ? "h" : "a") + std::to_string(n / 2), home ? "home" : "away", at});
  }
  for (size_t i = 0; i < board.puks.size(); ++i) board.turns.push_back(draw.Between(0, 360));
  board.shooter =
      aim == Aim::Goal ? 0 : static_cast<size_t>(draw.Below(static_cast<int>(board.puks.size())));
  const glm::vec2 from = board.puks[board.shooter].position;
  glm::vec2 target;
  switch (aim) {
    case Aim::Ball:
    case Aim::Goal:
      target = board.ball;
      break;
    case Aim::Wall: {
      // A point on a side wall or an end wall. Each draw is a statement of its own: the order
      // in which one call's arguments are evaluated is the compiler's choice.
      const bool side = draw.Unit() < 0.5f;
      const float sign = draw.Unit() < 0.5f ? -1.0f : 1.0f;
      const float along = draw.Between(-1, 1);
      target = (side ? glm::vec2(sign, along) : glm::vec2(along, sign)) *
               glm::vec2(data.pitch.halfWidth, data.pitch.halfLength);
      break;
    }
    case Aim::Puk: {
      const size_t other =
          (board.shooter + 1 +
           static_cast<size_t>(draw.Below(static_cast<int>(board.puks.size()) - 1))) %
          board.puks.size();
      target = board.puks[other].position;
      break;
    }
    case Aim::Anywhere:
      target = from + glm::vec2{draw.Between(-1, 1), draw.Between(-1, 1)};  // braces: in order
      break;
  }
  // Off the centre line by up to a tenth of the way, without a sine or cosine.
  glm::vec2 direction = glm::normalize(target - from);
  direction =
      glm::normalize(direction + glm::vec2(-direction.y, direction.x) * draw.Between(-0.1f, 0.1f));
  // A third of the shots at full power, the others anywhere from a tap upwards.
  const float power =
      number % 3 == 0 ? data.puk.maxShotPower : data.puk.maxShotPower * draw.Between(0.03f, 1.0f);
  board.shot = direction * power;
  return board;
}

// "Ball-Wall", "Puk-Puk", ...: the body whose handler raised the contact, and what it met.
using ContactCounts = std::map<std::string, int>;

std::string Line(const SceneData& data, int number) {
  const Board board = MakeBoard(data, number);
  PitchSimulation sim(data, static_cast<uint64_t>(number) + 1);
  // The board arrives as a device gets it, in records of number texts, so that reading them
  // is compared too.
  std::vector<PukModel> records;
  for (const PukPlacement& puk : board.puks) {
    PukModel& record = records.emplace_back();
    record.id = puk.id;
    record.player_id = puk.owner;
    record.x = FormatNumberText(puk.position.x);
    record.y = FormatNumberText(puk.position.y);
    record.xRot = record.yRot = "0";
    record.zRot = FormatNumberText(board.turns[records.size() - 1]);
  }
  if (!sim.SetBoard(records, board.ball)) return "shot " + std::to_string(number) + " no board";
  ContactCounts contacts;
  sim.GetScene().Service<ContactSignal>().AddListener([&contacts](const BodyContact& contact) {
    const char* body = contact.body == BodyContact::Body::Ball ? "Ball" : "Puk";
    contacts[std::string(body) + "-" +
             (contact.collision.other ? contact.collision.other->Tag() : "?")]++;
  });
  sim.Shoot(board.puks[board.shooter].id, board.shot);
  const int steps = sim.RunUntilRest();
  const SimulationResultModel result = sim.Result();

  std::string line = "shot " + std::to_string(number) + " aim " +
                     std::string(kAimNames[static_cast<size_t>(board.aim)]) + " power " +
                     FormatNumberText(glm::length(board.shot)) + " steps " + std::to_string(steps);
  line += " goal ";
  line += result.isHomeGoal ? "HomeGoal" : result.isAwayGoal ? "AwayGoal" : "none";
  line += " contacts";
  for (const auto& [kind, count] : contacts) line += " " + kind + "=" + std::to_string(count);
  line += " | ball " + result.ballX + " " + result.ballY;
  for (const PukModel& puk : result.puks) {
    line += " | " + puk.id + " " + puk.x + " " + puk.y + " " + puk.xRot + " " + puk.yRot + " " +
            puk.zRot + (puk.is_in_goal ? " in-goal" : "");
  }
  return line;
}

}  // namespace
}  // namespace brindle

int main(int argc, char** argv) {
  int shots = brindle::kDefaultShots;
  if (argc > 1) {
    const std::string_view text = argv[1];
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), shots);
    if (error != std::errc() || end != text.data() + text.size() || shots < 1 ||
        shots > brindle::kMaxShots) {
      std::fprintf(stderr, "usage: shot_table [COUNT], COUNT from 1 to %d\n", brindle::kMaxShots);
      return 2;
    }
  }
  const auto data = brindle::LoadSceneData();
  if (!data) {
    std::fprintf(stderr, "shot_table: no scene data\n");
    return 1;
  }
  brindle::SetLogSink([](brindle::LogLevel, std::string_view) {});
  for (int number = 0; number < shots; ++number) {
    std::printf("%s\n", brindle::Line(*data, number).c_str());
  }
  return 0;
}
