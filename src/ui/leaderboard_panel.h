#pragma once
// The leaderboard, opened from the start screen: the web API's top players (rank, name, level,
// experience) a page at a time, and the signed-in player's own rank and row below them. A
// leaderboard that cannot be fetched says so in the panel; the start screen stays as it was.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/component.h"
#include "wire/records.h"

namespace brindle {

class Entity;
class Text;

class LeaderboardPanel final : public Component {
 public:
  static constexpr size_t kRowsPerPage = 10;
  // A name is cut to this many characters, so it stays in its column.
  static constexpr size_t kLongestName = 16;
  static constexpr const char* kLoading = "LOADING...";
  static constexpr const char* kFailed = "THE LEADERBOARD COULD NOT BE LOADED";
  static constexpr const char* kEmpty = "NO PLAYER IS RANKED YET";
  static constexpr const char* kNotRanked = "NOT RANKED YET";

  struct Row {
    Entity* entity = nullptr;
    Text* rank = nullptr;
    Text* name = nullptr;
    Text* level = nullptr;
    Text* experience = nullptr;
  };
  std::vector<Row> Rows;  // kRowsPerPage of them, top to bottom
  Row Me;                 // the signed-in player's own
  Text* StatusText = nullptr;
  Text* PageText = nullptr;
  Entity* PreviousButton = nullptr;
  Entity* NextButton = nullptr;

  // Shows the panel and fetches the leaderboard anew.
  void Open();
  void Close();
  void NextPage();
  void PreviousPage();

  const std::optional<GetLeaderboardModel>& Board() const { return board_; }
  size_t Page() const { return page_; }
  size_t Pages() const;

 private:
  void Show();

  std::optional<GetLeaderboardModel> board_;
  size_t page_ = 0;
  int asked_ = 0;  // fetches started: an answer to an earlier one is not shown
};

// `name` cut to `longest` characters (UTF-8 sequences kept whole), ".." marking the cut.
std::string CutName(const std::string& name, size_t longest);

}  // namespace brindle
