#include "server/store/compact_turns.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "wire/records.h"

namespace brindle::server {
namespace {

// The first word of the stored form. A text kept as it came is kept so unless it begins with
// that word and a space, or with the escape, which is then put in front of it.
constexpr std::string_view kForm = "P1";
constexpr std::string_view kFormStart = "P1 ";
constexpr std::string_view kEscape = "=";

std::string AsItCame(const std::string& text) {
  if (text.starts_with(kFormStart) || text.starts_with(kEscape)) return std::string(kEscape) + text;
  return text;
}

// A text that can be a word: not empty, no space, no control character.
bool Word(std::string_view text) {
  return !text.empty() && std::none_of(text.begin(), text.end(), [](char c) {
    return static_cast<unsigned char>(c) <= ' ' || c == '\x7f';
  });
}

class Writer {
 public:
  void Put(std::string_view word) {
    if (!out_.empty()) out_ += ' ';
    out_ += word;
  }
  void Put(size_t number) { Put(std::to_string(number)); }
  std::string Take() { return std::move(out_); }

 private:
  std::string out_;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  std::optional<std::string_view> Next() {
    if (at_ > text_.size()) return std::nullopt;
    const size_t space = std::min(text_.find(' ', at_), text_.size());
    const std::string_view word = text_.substr(at_, space - at_);
    at_ = space + 1;
    if (word.empty()) return std::nullopt;
    return word;
  }
  bool Text(std::string& out) {
    const auto word = Next();
    if (word) out = std::string(*word);
    return word.has_value();
  }
  bool Number(size_t most, size_t& out) {
    const auto word = Next();
    if (!word) return false;
    const auto [end, error] = std::from_chars(word->data(), word->data() + word->size(), out);
    return error == std::errc() && end == word->data() + word->size() && out <= most;
  }
  bool AtEnd() const { return at_ > text_.size(); }

 private:
  std::string_view text_;
  size_t at_ = 0;
};

// A record's player ids, each once, in the order they come.
std::vector<std::string> Players(const GamePositionsModel& record) {
  std::vector<std::string> players;
  for (const PukModel& puk : record.puks)
    if (std::find(players.begin(), players.end(), puk.player_id) == players.end())
      players.push_back(puk.player_id);
  return players;
}

// The stored form of `record`; with `roster` (the start), its puks must be the roster's.
// Nothing when the record does not fit the form.
std::optional<std::string> Compact(const GamePositionsModel& record,
                                   const GamePositionsModel* roster) {
  const std::vector<std::string> players = Players(roster ? *roster : record);
  auto indexOf = [&players](const std::string& player) {
    return size_t(std::find(players.begin(), players.end(), player) - players.begin());
  };
  const size_t scorer = record.goalBy.empty() ? players.size() + 1 : indexOf(record.goalBy);
  if (!Word(record.ballX) || !Word(record.ballY) || scorer == players.size() ||
      (roster && roster->puks.size() != record.puks.size()))
    return std::nullopt;
  Writer out;
  out.Put(kForm);
  out.Put(record.ballX);
  out.Put(record.ballY);
  out.Put(size_t(record.goalMade) + 2 * size_t(record.foulGoal));
  // The scorer's place among the players, or one past them for none.
  out.Put(record.goalBy.empty() ? players.size() : scorer);
  out.Put(record.puks.size());
  if (!roster) {
    out.Put(players.size());
    for (const std::string& player : players) {
      if (!Word(player)) return std::nullopt;
      out.Put(player);
    }
  }
  for (size_t i = 0; i < record.puks.size(); ++i) {
    const PukModel& puk = record.puks[i];
    if (puk.TestPuk || puk.start_x != puk.x || puk.start_y != puk.y) return std::nullopt;
    if (roster) {
      if (puk.id != roster->puks[i].id || puk.player_id != roster->puks[i].player_id)
        return std::nullopt;
    } else {
      if (!Word(puk.id)) return std::nullopt;
      out.Put(puk.id);
      out.Put(indexOf(puk.player_id));
    }
    for (const std::string* text : {&puk.x, &puk.y, &puk.xRot, &puk.yRot, &puk.zRot}) {
      if (!Word(*text)) return std::nullopt;
      out.Put(*text);
    }
    out.Put(size_t(puk.is_in_goal) + 2 * size_t(puk.was_in_goal));
  }
  return out.Take();
}

std::optional<GamePositionsModel> Expand(std::string_view stored,
                                         const GamePositionsModel* roster) {
  // A record takes at least one word a puk: this bounds what a damaged count can ask for.
  const size_t most = stored.size();
  Reader in(stored);
  GamePositionsModel record;
  size_t goals = 0, scorer = 0, puks = 0, count = 0;
  if (in.Next() != kForm || !in.Text(record.ballX) || !in.Text(record.ballY) ||
      !in.Number(3, goals) || !in.Number(most, scorer) || !in.Number(most, puks))
    return std::nullopt;
  record.goalMade = goals & 1;
  record.foulGoal = goals & 2;
  std::vector<std::string> players;
  if (roster) {
    if (roster->puks.size() != puks) return std::nullopt;
    players = Players(*roster);
  } else {
    if (!in.Number(most, count)) return std::nullopt;
    players.resize(count);
    for (std::string& player : players)
      if (!in.Text(player)) return std::nullopt;
  }
  if (scorer > players.size()) return std::nullopt;
  if (scorer < players.size()) record.goalBy = players[scorer];
  for (size_t i = 0; i < puks; ++i) {
    PukModel& puk = record.puks.emplace_back();
    size_t player = 0, marks = 0;
    if (roster) {
      puk.id = roster->puks[i].id;
      puk.player_id = roster->puks[i].player_id;
    } else if (!in.Text(puk.id) || !in.Number(most, player) || player >= players.size()) {
      return std::nullopt;
    } else {
      puk.player_id = players[player];
    }
    if (!in.Text(puk.x) || !in.Text(puk.y) || !in.Text(puk.xRot) || !in.Text(puk.yRot) ||
        !in.Text(puk.zRot) || !in.Number(3, marks))
      return std::nullopt;
    puk.start_x = puk.x;
    puk.start_y = puk.y;
    puk.is_in_goal = marks & 1;
    puk.was_in_goal = marks & 2;
  }
  if (!in.AtEnd()) return std::nullopt;
  return record;
}

// The stored form of a record's JSON text: compact when that reads back to the same text.
std::string StoredForm(const std::string& json, const std::optional<GamePositionsModel>& record,
                       const GamePositionsModel* roster) {
  if (!record) return AsItCame(json);
  const std::optional<std::string> compact = Compact(*record, roster);
  if (!compact) return AsItCame(json);
  const std::optional<GamePositionsModel> back = Expand(*compact, roster);
  return back && ToJson(*back) == json ? *compact : AsItCame(json);
}

std::string JsonForm(const std::string& stored, const GamePositionsModel* roster) {
  if (stored.starts_with(kEscape)) return stored.substr(kEscape.size());
  if (!stored.starts_with(kFormStart)) return stored;
  const std::optional<GamePositionsModel> record = Expand(stored, roster);
  return record ? ToJson(*record) : std::string();
}

}  // namespace

std::string CompactRecord(const GamePositionsModel& record, const GamePositionsModel* roster) {
  std::optional<std::string> compact = Compact(record, roster);
  return compact ? std::move(*compact) : AsItCame(ToJson(record));
}

MatchTurns CompactTurns(const MatchTurns& turns) {
  if (turns.compact) return turns;
  MatchTurns stored{std::string(), turns.physics, turns.turns, true};
  const std::optional<GamePositionsModel> start = FromJson<GamePositionsModel>(turns.start);
  stored.start = StoredForm(turns.start, start, nullptr);
  for (StoredTurn& turn : stored.turns)
    turn.verdict = StoredForm(turn.verdict, FromJson<GamePositionsModel>(turn.verdict),
                              start ? &*start : nullptr);
  return stored;
}

MatchTurns ExpandTurns(MatchTurns stored) {
  stored.compact = false;
  stored.start = JsonForm(stored.start, nullptr);
  // The roster the verdicts were written against: the start as it reads.
  const std::optional<GamePositionsModel> start = FromJson<GamePositionsModel>(stored.start);
  for (StoredTurn& turn : stored.turns)
    turn.verdict = JsonForm(turn.verdict, start ? &*start : nullptr);
  return stored;
}

}  // namespace brindle::server
